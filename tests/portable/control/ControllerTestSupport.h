#pragma once

// A controller started the way an adapter starts it, on a main loop whose
// clock the test moves: private XDG folders and preferences for the whole
// test program, a state folder and a library file per test.

#include "portable/control/DisplayMessageScheduler.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/processing/SonelloStatusUpdaterJobManager.h"
#include "../model/ModelTestSupport.h"
#include "RecordingController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace controllertest {

namespace fs = std::filesystem;

// One home for the test program: the preferences are process-wide and read
// once.
inline modeltest::TemporaryHome& home() {
    static modeltest::TemporaryHome* theHome = [] {
        auto* made = new modeltest::TemporaryHome();
        SonelloPreferences::setFolderOverride(made->preferencesFolder());
        return made;
    }();
    return *theHome;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = &modeltest::ManualMainLoop::installed();
        folder = home().root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "state");
        SonelloModel::setFolderOverride(folder / "state");
        libraryPath = folder / "iTunes Library.xml";
        PlatformSpecific::setExplicitLibraryPath(libraryPath);
        // Every start-up question answered, unless a test says otherwise.
        auto preferences = SonelloPreferences::sharedInstance();
        preferences->setNewsletterAsked(true);
        preferences->setDontShowQuickStartGuide(false);
        preferences->setAcceptedLicenseVersion(PlatformSpecific::appVersion());
    }
    void TearDown() override {
        if (controller) {
            stopStatusUpdater();
            EXPECT_FALSE(controller->calledOffTheMainThread);
        }
        DisplayMessageScheduler::sharedInstance()->setController(nullptr);
        SonelloModel::setCurrentModel(nullptr);
        loop->advance(1e6);  // lets the timers of this test run out
        controller.reset();
        PlatformSpecific::setExplicitLibraryPath(fs::path());
        SonelloModel::setFolderOverride(fs::path());
    }

    // Makes and initialises the controller, then loads the model.
    // The adapter under test; tests of subclasses may make their own.
    virtual std::shared_ptr<RecordingController> makeController() { return std::make_shared<RecordingController>(); }
    void start(bool holdNewsletter = false) {
        if (controller) stopStatusUpdater();
        controller = makeController();
        controller->holdNewsletter = holdNewsletter;
        controller->init();
        loadMark = controller->calls.size();
        controller->loadModel(nullptr);
    }
    // Serves the main loop until the loading thread has reported.
    bool waitForLoading() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (controller->loadingResult() < 0 && std::chrono::steady_clock::now() < deadline) {
            loop->runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loop->runPending();
        return controller->loadingResult() >= 0;
    }
    // Starts and loads a good library; the 1.0 s continuation has run.
    void startWithLibrary(int trackCount, int tracksPerAlbum) {
        modeltest::writeLibraryFile(libraryPath, trackCount, "12.9.5.5", "1A2B", tracksPerAlbum);
        start();
        ASSERT_TRUE(waitForLoading());
        ASSERT_EQ(controller->loadingResult(), SonelloController::iTunesInitializationOK);
        loop->advance(SonelloController::continueAfterLoadingSeconds);
    }
    size_t mark() const { return controller->calls.size(); }
    // Track i of the library written by startWithLibrary.
    std::shared_ptr<iTunesTrack> track(int i) {
        return controller->model()->library()->trackForPersistentID(modeltest::trackPersistentID(i));
    }
    // The album of track i in `group`, with the group's albums up to date.
    std::shared_ptr<SonelloAlbum> albumIn(const std::shared_ptr<SonelloGroup>& group, int i) {
        group->_privateUpdateAlbums();
        return group->albumForTrack(track(i)->persistentID());
    }
    // As the adapter does at termination; the updater's workers end before
    // the next controller starts.
    void stopStatusUpdater() {
        std::weak_ptr<SonelloStatusUpdaterJobManager> updater = controller->runningStatusUpdater();
        controller->stopStatusUpdater();
        EXPECT_TRUE(serveUntil([&updater] { return updater.expired(); }));
    }
    // Serves the main loop until `condition` holds (false if it still does
    // not after a minute, which only a hang explains).
    bool serveUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            loop->runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    modeltest::ManualMainLoop* loop = nullptr;
    fs::path folder;
    fs::path libraryPath;
    std::shared_ptr<RecordingController> controller;
    size_t loadMark = 0;
};

}  // namespace controllertest
