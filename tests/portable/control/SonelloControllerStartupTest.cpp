// SONELLO_THREADED_TEST: the library loads on the controller's own thread.
#include "portable/control/SonelloController.h"

#include "keloCore/System.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace controllertest;
using Calls = std::vector<std::string>;

namespace {

bool displayIsHidden(const RecordingController& c) {
    return c.messages.empty() || !c.messages.back().message;
}

}  // namespace

class StartupTest : public ControllerTest {};

TEST_F(StartupTest, LaunchLinesNameLinuxAndInitShowsAnIdleWindowWithoutGroup) {
    ::testing::internal::CaptureStdout();
    controller = std::make_shared<RecordingController>();
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string version = std::string(SONELLO_VERSION) + " (" + SONELLO_BUILD_NUMBER + ")";
    EXPECT_EQ(SonelloController::appVersionAndBuildNumber().stdString(), version);
    EXPECT_NE(log.find("[Main "), std::string::npos) << log;
    EXPECT_NE(log.find("] Sonello for Linux Version " + version + " launched "), std::string::npos) << log;
    EXPECT_NE(log.find("] Linux Version " + kelo::System::systemVersionString().stdString()), std::string::npos) << log;
    EXPECT_NE(log.find("] " + std::to_string(kelo::System::cores()) + " active processor cores found"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] Preferred languages: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Mac"), std::string::npos) << log;

    controller->init();
    EXPECT_EQ(controller->calls, (Calls{"tachoView_update", "tachoView_updateLabel Speed false",
                                        "startStopButton_setEnabled false", "groupsTable_select none",
                                        "groupButtons_setEnabled false false", "welcomeview_show true",
                                        "searchString_set  false", "groupOptions_update", "tracksTable_reload",
                                        "statusText_set ", "tracksTable_updateSortIndicator"}));
    EXPECT_EQ(controller->loadingResult(), -1);
    EXPECT_EQ(controller->selectedPrimarySortCriterium(), -1);
    EXPECT_FALSE(controller->isGroupSelected());
    EXPECT_FALSE(controller->canShowPreferences());
}

TEST_F(StartupTest, GoodLibraryShowsTheFirstGroupEnablesStartAndContinuesOneSecondLater) {
    modeltest::writeLibraryFile(libraryPath, 25, "12.9.5.5", "1A2B", 10);
    const int32_t launches = SonelloPreferences::sharedInstance()->launchedCount();
    start();
    // Preferences read and the main window open before loading ends.
    EXPECT_EQ(controller->callsSince(loadMark), (Calls{"startStopButton_animate false", "openMainWindow false false"}));
    EXPECT_EQ(SonelloPreferences::sharedInstance()->launchedCount(), launches + 1);
    EXPECT_TRUE(controller->canShowPreferences());
    EXPECT_EQ(controller->progress()->progress(), -1.0);  // indeterminate

    const size_t beforeLoaded = mark();
    ASSERT_TRUE(waitForLoading());
    EXPECT_EQ(controller->loadingResult(), SonelloController::iTunesInitializationOK);
    EXPECT_EQ(controller->callsSince(beforeLoaded),
              (Calls{"groupsTable_reload", "groupsTable_select group", "groupButtons_setEnabled true false",
                     "welcomeview_show false", "searchString_set  true", "groupOptions_update", "tracksTable_reload",
                     "statusText_set 25 tracks in 25 albums", "tracksTable_updateSortIndicator",
                     "startStopButton_setEnabled true"}));
    EXPECT_TRUE(displayIsHidden(*controller));
    EXPECT_EQ(SonelloModel::currentModel(), controller->model());
    EXPECT_EQ(controller->selectedGroup(), controller->model()->groups()->groupAtIndex(0));
    EXPECT_TRUE(controller->isGroupSelected());

    const size_t loaded = mark();
    loop->advance(0.9);
    EXPECT_EQ(controller->callsSince(loaded), Calls{});
    EXPECT_FALSE(controller->isMainWindowReady());
    loop->advance(0.1);
    EXPECT_TRUE(controller->isMainWindowReady());
    EXPECT_EQ(controller->callsSince(loaded), (Calls{"openQuickStartGuide", "statistics"}));
}

TEST_F(StartupTest, LicenceAgreementIsShownOnceForEachNewVersion) {
    modeltest::writeLibraryFile(libraryPath, 3);
    auto preferences = SonelloPreferences::sharedInstance();
    for (const char* accepted : {"", "3.8", "99.0"}) {
        SCOPED_TRACE(accepted);
        preferences->setAcceptedLicenseVersion(*accepted ? kelo::String(accepted) : kelo::String());
        start();
        EXPECT_EQ(controller->callsSince(loadMark),
                  (Calls{"startStopButton_animate false", "openMainWindow true false"}));
        EXPECT_EQ(preferences->acceptedLicenseVersion().stdString(), PlatformSpecific::appVersion().stdString());
        ASSERT_TRUE(waitForLoading());
    }
    // The accepted version is the running one now, also on disk.
    auto reread = SonelloPreferences::loadFromPath(preferences->path(), fs::path());
    EXPECT_EQ(reread->acceptedLicenseVersion().stdString(), PlatformSpecific::appVersion().stdString());
    start();
    EXPECT_EQ(controller->callsSince(loadMark), (Calls{"startStopButton_animate false", "openMainWindow false false"}));
    ASSERT_TRUE(waitForLoading());
}

TEST_F(StartupTest, UnusableLibrariesAreReportedOneSecondLaterAndNothingElseFollows) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        int result;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"missing file", [](const fs::path&) {}, SonelloController::iTunesXMLError,
         "] MemoryMappableException (probably iTunes XML file not existing)\n"},
        {"not a property list", [](const fs::path& p) { modeltest::writeFile(p, "this is not a library"); },
         SonelloController::iTunesXMLError, "] CantLoadiTunesXMLException\n"},
        {"empty file", [](const fs::path& p) { modeltest::writeFile(p, ""); }, SonelloController::iTunesXMLError,
         "] MemoryMappableException (probably iTunes XML file not existing)\n"},
        {"no tracks", [](const fs::path& p) { modeltest::writeLibraryFile(p, 0); },
         SonelloController::iTunesLibraryEmpty, "] iTunes Library Empty\n"},
        {"player 6.0.3", [](const fs::path& p) { modeltest::writeLibraryFile(p, 5, "6.0.3"); },
         SonelloController::iTunesTooOld, "] iTunesTooOldException\n"},
    };
    SonelloPreferences::sharedInstance()->setNewsletterAsked(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(libraryPath);
        c.write(libraryPath);
        ::testing::internal::CaptureStdout();
        start(/*holdNewsletter=*/true);
        const size_t beforeLoaded = mark();
        const bool loaded = waitForLoading();
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(controller->loadingResult(), c.result);
        EXPECT_NE(log.find(std::string("[Load ") ), std::string::npos) << log;
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        // Nothing is shown or enabled, and the model is not used.
        EXPECT_EQ(controller->callsSince(beforeLoaded), Calls{});
        EXPECT_TRUE(displayIsHidden(*controller));
        EXPECT_EQ(SonelloModel::currentModel(), nullptr);
        EXPECT_EQ(controller->runningStatusUpdater(), nullptr);

        loop->advance(0.9);
        EXPECT_EQ(controller->callsSince(beforeLoaded), Calls{});
        loop->advance(0.1);
        EXPECT_EQ(controller->callsSince(beforeLoaded),
                  Calls{"showiTunesInitializationFailed " + std::to_string(c.result)});
        // The newsletter question ending afterwards leads nowhere.
        controller->finishNewsletter();
        loop->advance(5.0);
        EXPECT_EQ(controller->callsSince(beforeLoaded),
                  Calls{"showiTunesInitializationFailed " + std::to_string(c.result)});
        EXPECT_FALSE(controller->isMainWindowReady());
    }
}

TEST_F(StartupTest, LibraryWhoseTracksFitNoGroupStillLoads) {
    // Tracks that aren't audio files (here: streams) are counted as loaded
    // even though no group takes them.
    modeltest::writeLibraryFile(libraryPath, 4);
    std::string xml = modeltest::readFile(libraryPath);
    for (size_t at = xml.find("<string>File</string>"); at != std::string::npos;
         at = xml.find("<string>File</string>", at))
        xml.replace(at, 21, "<string>URL</string>");
    modeltest::writeFile(libraryPath, xml);
    start();
    ASSERT_TRUE(waitForLoading());
    EXPECT_EQ(controller->loadingResult(), SonelloController::iTunesInitializationOK);
    EXPECT_TRUE(controller->model()->groups()->groupAtIndex(0)->tracks().empty());
}

TEST_F(StartupTest, NewsletterAnsweredBeforeLoadingEndsLetsTheGuideFollowOneSecondAfterLoading) {
    SonelloPreferences::sharedInstance()->setNewsletterAsked(false);
    modeltest::writeLibraryFile(libraryPath, 3);
    start(/*holdNewsletter=*/true);
    EXPECT_EQ(controller->callsSince(loadMark),
              (Calls{"startStopButton_animate false", "openMainWindow false false", "newsletter"}));
    controller->finishNewsletter();
    EXPECT_TRUE(controller->isNewsletterDone());
    ASSERT_TRUE(waitForLoading());
    const size_t loaded = mark();
    loop->advance(0.9);
    EXPECT_EQ(controller->callsSince(loaded), Calls{});
    loop->advance(0.1);
    EXPECT_EQ(controller->callsSince(loaded), (Calls{"openQuickStartGuide", "statistics"}));
}

TEST_F(StartupTest, NewsletterStillOpenAfterLoadingLetsTheGuideFollowWhenItEnds) {
    SonelloPreferences::sharedInstance()->setNewsletterAsked(false);
    SonelloPreferences::sharedInstance()->setDontShowQuickStartGuide(true);
    modeltest::writeLibraryFile(libraryPath, 3);
    start(/*holdNewsletter=*/true);
    ASSERT_TRUE(waitForLoading());
    const size_t loaded = mark();
    loop->advance(30.0);
    EXPECT_TRUE(controller->isMainWindowReady());
    EXPECT_FALSE(controller->isNewsletterDone());
    EXPECT_EQ(controller->callsSince(loaded), Calls{});
    controller->finishNewsletter();
    // The guide was turned off; the statistics still go.
    EXPECT_EQ(controller->callsSince(loaded), Calls{"statistics"});
    controller->finishNewsletter();  // a second report changes nothing
    EXPECT_EQ(controller->callsSince(loaded), Calls{"statistics"});
}

TEST_F(StartupTest, NewsletterAskedBeforeIsNotHandedOver) {
    modeltest::writeLibraryFile(libraryPath, 3);
    start(/*holdNewsletter=*/true);
    EXPECT_TRUE(controller->isNewsletterDone());
    ASSERT_TRUE(waitForLoading());
    loop->advance(1.0);
    EXPECT_EQ(controller->callsSince(loadMark),
              (Calls{"startStopButton_animate false", "openMainWindow false false", "groupsTable_reload",
                     "groupsTable_select group", "groupButtons_setEnabled true false", "welcomeview_show false",
                     "searchString_set  true", "groupOptions_update", "tracksTable_reload",
                     "statusText_set 3 tracks in 3 albums", "tracksTable_updateSortIndicator",
                     "startStopButton_setEnabled true", "openQuickStartGuide", "statistics"}));
}

TEST_F(StartupTest, DontShowQuickStartGuideAgainIsSavedAtOnce) {
    startWithLibrary(3, 10);
    controller->setDontShowQuickStartGuideAgain();
    auto reread = SonelloPreferences::loadFromPath(SonelloPreferences::sharedInstance()->path(), fs::path());
    EXPECT_TRUE(reread->dontShowQuickStartGuide());
}
