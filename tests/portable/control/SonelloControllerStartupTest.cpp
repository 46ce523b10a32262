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

// Creating the controller is what prints the launch lines, so stdout is captured around the
// construction alone; `init()` runs only after the capture has ended.
TEST_F(StartupTest, LaunchLinesNameLinuxAndInitShowsAnIdleWindowWithoutGroup) {
    ::testing::internal::CaptureStdout();
    controller = std::make_shared<RecordingController>();
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The expected text is the version, a space and the build number in parentheses, so a version
    // of 4.1 with build 200 would read "4.1 (200)".
    const std::string version = std::string(SONELLO_VERSION) + " (" + SONELLO_BUILD_NUMBER + ")";
    EXPECT_EQ(SonelloController::appVersionAndBuildNumber().stdString(), version);
    // Each launch line starts with a bracketed prefix beginning "[Main". The checks below search
    // only for the text after the closing bracket, so the rest of the prefix may vary.
    EXPECT_NE(log.find("[Main "), std::string::npos) << log;
    EXPECT_NE(log.find("] Sonello for Linux Version " + version + " launched "), std::string::npos) << log;
    EXPECT_NE(log.find("] Linux Version " + kelo::System::systemVersionString().stdString()), std::string::npos) << log;
    // The core count comes from `kelo::System::cores()` at test time, so the expected line matches
    // whichever machine runs the test.
    EXPECT_NE(log.find("] " + std::to_string(kelo::System::cores()) + " active processor cores found"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] Preferred languages: "), std::string::npos) << log;
    // The Linux build must print no line mentioning Mac anywhere in its launch log.
    EXPECT_EQ(log.find("Mac"), std::string::npos) << log;

    // The expected idle screen is a default `Screen` with three fields set. The comparison covers
    // the whole screen, so any other field that `init()` changes makes the check fail.
    controller->init();
    // An idle window without a library: the welcome view, nothing to select,
    // search or start, the speedometer at rest.
    RecordingController::Screen idle;
    idle.welcomeShown = true;
    idle.needleRedraws = 1;
    idle.tachoLabel = "Speed";
    EXPECT_EQ(controller->screen, idle);
    EXPECT_TRUE(controller->popups.empty());
    // Here -1 means that no loading result exists yet and that no sort column is selected.
    EXPECT_EQ(controller->loadingResult(), -1);
    EXPECT_EQ(controller->selectedPrimarySortCriterium(), -1);
    EXPECT_FALSE(controller->isGroupSelected());
    EXPECT_FALSE(controller->canShowPreferences());
}

TEST_F(StartupTest, GoodLibraryShowsTheFirstGroupEnablesStartAndContinuesOneSecondLater) {
    // Writes a 25-track library file. The status text checked later shows these tracks fall into
    // 25 albums.
    modeltest::writeLibraryFile(libraryPath, 25, "12.9.5.5", "1A2B", 10);
    // The launch count is read before `start()` so that its increase by exactly one can be
    // checked.
    const int32_t launches = SonelloPreferences::sharedInstance()->launchedCount();
    start();
    // Preferences read and the main window open before loading ends.
    EXPECT_EQ(controller->popups, Calls{"main window"});
    EXPECT_FALSE(controller->screen.licenceShown);
    EXPECT_FALSE(controller->screen.debugMenu);
    EXPECT_FALSE(controller->screen.startAnimating);
    EXPECT_FALSE(controller->screen.startEnabled);
    EXPECT_EQ(SonelloPreferences::sharedInstance()->launchedCount(), launches + 1);
    EXPECT_TRUE(controller->canShowPreferences());
    EXPECT_EQ(controller->progress()->progress(), -1.0);  // indeterminate

    // `waitForLoading()` returns false if loading did not end. The assertion then stops the test
    // before the loaded screen is inspected.
    ASSERT_TRUE(waitForLoading());
    EXPECT_EQ(controller->loadingResult(), SonelloController::iTunesInitializationOK);
    EXPECT_TRUE(displayIsHidden(*controller));
    // After a successful load the controller's model becomes the current model. After a failed
    // load it stays null, as the failure test checks.
    EXPECT_EQ(SonelloModel::currentModel(), controller->model());
    const auto first = controller->model()->groups()->groupAtIndex(0);
    EXPECT_EQ(controller->selectedGroup(), first);
    EXPECT_TRUE(controller->isGroupSelected());
    // The first group is shown, with its tracks, and can be processed; the
    // default group can't be deleted.
    const RecordingController::Screen& loaded = controller->screen;
    EXPECT_EQ(loaded.groupsTableSelection, first->title().stdString());
    EXPECT_EQ(loaded.optionsGroup, first->title().stdString());
    EXPECT_TRUE(loaded.addGroupEnabled);
    EXPECT_FALSE(loaded.removeGroupEnabled);
    EXPECT_FALSE(loaded.welcomeShown);
    EXPECT_EQ(loaded.searchText, "");
    EXPECT_TRUE(loaded.searchEnabled);
    EXPECT_EQ(loaded.tableRows, controller->rowTexts());
    EXPECT_EQ(loaded.tableRows.size(), 25u);
    EXPECT_EQ(loaded.statusText, "25 tracks in 25 albums");
    EXPECT_EQ(loaded.sortColumn, controller->selectedPrimarySortCriterium());
    EXPECT_TRUE(loaded.startEnabled);
    EXPECT_FALSE(loaded.startAnimating);
    EXPECT_EQ(controller->popups, Calls{"main window"});

    // One second later the guide follows, and the statistics go.
    const RecordingController::Screen before = controller->screen;
    // The two steps add up to 1.0 seconds. Nothing follows at 0.9, so the guide and the statistics
    // are tied to the full second, not to any earlier moment.
    loop->advance(0.9);
    EXPECT_EQ(controller->popups, Calls{"main window"});
    EXPECT_EQ(controller->statisticsSent, 0);
    EXPECT_FALSE(controller->isMainWindowReady());
    loop->advance(0.1);
    EXPECT_TRUE(controller->isMainWindowReady());
    EXPECT_EQ(controller->popups, (Calls{"main window", "quick start guide"}));
    EXPECT_EQ(controller->statisticsSent, 1);
    EXPECT_EQ(controller->screen, before);
}

TEST_F(StartupTest, LicenceAgreementIsShownOnceForEachNewVersion) {
    modeltest::writeLibraryFile(libraryPath, 3);
    auto preferences = SonelloPreferences::sharedInstance();
    // The three accepted versions are none, "3.8" and "99.0". Each differs from the running
    // version, whether lower or higher, and the agreement is expected each time.
    for (const char* accepted : {"", "3.8", "99.0"}) {
        SCOPED_TRACE(accepted);
        // An empty literal becomes a default `kelo::String` rather than a string built from "".
        preferences->setAcceptedLicenseVersion(*accepted ? kelo::String(accepted) : kelo::String());
        start();
        EXPECT_EQ(controller->popups, Calls{"main window"});
        EXPECT_TRUE(controller->screen.licenceShown);
        EXPECT_EQ(preferences->acceptedLicenseVersion().stdString(), PlatformSpecific::appVersion().stdString());
        ASSERT_TRUE(waitForLoading());
    }
    // The accepted version is the running one now, also on disk.
    auto reread = SonelloPreferences::loadFromPath(preferences->path(), fs::path());
    EXPECT_EQ(reread->acceptedLicenseVersion().stdString(), PlatformSpecific::appVersion().stdString());
    // This start follows three acceptances, so the stored version now matches the running one and
    // no agreement appears.
    start();
    EXPECT_EQ(controller->popups, Calls{"main window"});
    EXPECT_FALSE(controller->screen.licenceShown);
    ASSERT_TRUE(waitForLoading());
}

TEST_F(StartupTest, UnusableLibrariesAreReportedOneSecondLaterAndNothingElseFollows) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        int result;
        const char* logLine;
    };
    // Two cases, the missing file and the empty file, expect the same `MemoryMappableException`
    // log line. A file that is not a property list logs `CantLoadiTunesXMLException` instead.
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
    // Marking the newsletter as not asked makes every start in the loop open the question, which
    // the held newsletter then keeps open.
    SonelloPreferences::sharedInstance()->setNewsletterAsked(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed first so that the "missing file" case, whose writer does nothing,
        // does not find the file left by the case before it.
        fs::remove(libraryPath);
        c.write(libraryPath);
        ::testing::internal::CaptureStdout();
        start(/*holdNewsletter=*/true);
        // The screen and popups are copied before loading ends. The equality checks after loading
        // then prove that a failed load changed nothing.
        const RecordingController::Screen beforeLoaded = controller->screen;
        const Calls popupsBefore = controller->popups;
        const bool loaded = waitForLoading();
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(controller->loadingResult(), c.result);
        EXPECT_NE(log.find(std::string("[Load ") ), std::string::npos) << log;
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        // Nothing is shown or enabled, and the model is not used.
        EXPECT_EQ(controller->screen, beforeLoaded);
        EXPECT_FALSE(controller->screen.startEnabled);
        EXPECT_TRUE(controller->screen.welcomeShown);
        EXPECT_EQ(controller->popups, popupsBefore);
        EXPECT_TRUE(displayIsHidden(*controller));
        EXPECT_EQ(SonelloModel::currentModel(), nullptr);
        EXPECT_EQ(controller->runningStatusUpdater(), nullptr);

        // The alert comes a second later, after the window and the newsletter question.
        Calls withAlert = popupsBefore;
        // The expected alert names the numeric result code of the case.
        withAlert.push_back("load failure " + std::to_string(c.result));
        loop->advance(0.9);
        EXPECT_EQ(controller->popups, popupsBefore);
        loop->advance(0.1);
        EXPECT_EQ(controller->popups, withAlert);
        // The newsletter question ending afterwards leads nowhere.
        controller->finishNewsletter();
        loop->advance(5.0);
        EXPECT_EQ(controller->popups, withAlert);
        EXPECT_EQ(controller->statisticsSent, 0);
        EXPECT_EQ(controller->screen, beforeLoaded);
        EXPECT_FALSE(controller->isMainWindowReady());
    }
}

TEST_F(StartupTest, LibraryWhoseTracksFitNoGroupStillLoads) {
    // Tracks that aren't audio files (here: streams) are counted as loaded
    // even though no group takes them.
    modeltest::writeLibraryFile(libraryPath, 4);
    std::string xml = modeltest::readFile(libraryPath);
    // The replacement, `<string>URL</string>` (20 characters), never contains the pattern.
    // Searching again from the same offset therefore finds only the next original occurrence.
    for (size_t at = xml.find("<string>File</string>"); at != std::string::npos;
         at = xml.find("<string>File</string>", at))
        xml.replace(at, 21, "<string>URL</string>");
    modeltest::writeFile(libraryPath, xml);
    start();
    ASSERT_TRUE(waitForLoading());
    EXPECT_EQ(controller->loadingResult(), SonelloController::iTunesInitializationOK);
    // The first group takes none of the stream tracks, yet loading still reports success.
    EXPECT_TRUE(controller->model()->groups()->groupAtIndex(0)->tracks().empty());
}

TEST_F(StartupTest, NewsletterAnsweredBeforeLoadingEndsLetsTheGuideFollowOneSecondAfterLoading) {
    SonelloPreferences::sharedInstance()->setNewsletterAsked(false);
    modeltest::writeLibraryFile(libraryPath, 3);
    start(/*holdNewsletter=*/true);
    // The question comes up over the open window.
    EXPECT_EQ(controller->popups, (Calls{"main window", "newsletter"}));
    controller->finishNewsletter();
    EXPECT_TRUE(controller->isNewsletterDone());
    ASSERT_TRUE(waitForLoading());
    // The question was answered before loading ended, so the guide waits for the second after
    // loading, not after the answer.
    loop->advance(0.9);
    EXPECT_EQ(controller->popups, (Calls{"main window", "newsletter"}));
    EXPECT_EQ(controller->statisticsSent, 0);
    loop->advance(0.1);
    EXPECT_EQ(controller->popups, (Calls{"main window", "newsletter", "quick start guide"}));
    EXPECT_EQ(controller->statisticsSent, 1);
}

TEST_F(StartupTest, NewsletterStillOpenAfterLoadingLetsTheGuideFollowWhenItEnds) {
    SonelloPreferences::sharedInstance()->setNewsletterAsked(false);
    // With the guide turned off, only the statistics can follow the end of the question.
    SonelloPreferences::sharedInstance()->setDontShowQuickStartGuide(true);
    modeltest::writeLibraryFile(libraryPath, 3);
    start(/*holdNewsletter=*/true);
    ASSERT_TRUE(waitForLoading());
    const RecordingController::Screen loaded = controller->screen;
    // Thirty seconds pass with the window ready, but nothing follows while the question is still
    // open.
    loop->advance(30.0);
    EXPECT_TRUE(controller->isMainWindowReady());
    EXPECT_FALSE(controller->isNewsletterDone());
    EXPECT_EQ(controller->statisticsSent, 0);
    controller->finishNewsletter();
    // The guide was turned off; the statistics still go.
    EXPECT_EQ(controller->statisticsSent, 1);
    controller->finishNewsletter();  // a second report changes nothing
    EXPECT_EQ(controller->statisticsSent, 1);
    EXPECT_EQ(controller->popups, (Calls{"main window", "newsletter"}));
    EXPECT_EQ(controller->screen, loaded);
}

// The newsletter flag is not reset here, so the question never opens and counts as done at once
// even with the newsletter held.
TEST_F(StartupTest, NewsletterAskedBeforeIsNotHandedOver) {
    modeltest::writeLibraryFile(libraryPath, 3);
    start(/*holdNewsletter=*/true);
    EXPECT_TRUE(controller->isNewsletterDone());
    ASSERT_TRUE(waitForLoading());
    // A single step of exactly 1.0 second is enough for the guide and the statistics.
    loop->advance(1.0);
    EXPECT_EQ(controller->popups, (Calls{"main window", "quick start guide"}));
    EXPECT_EQ(controller->statisticsSent, 1);
    EXPECT_EQ(controller->screen.statusText, "3 tracks in 3 albums");
    EXPECT_TRUE(controller->screen.startEnabled);
}

TEST_F(StartupTest, DontShowQuickStartGuideAgainIsSavedAtOnce) {
    startWithLibrary(3, 10);
    // The preferences file is read right after the call with no loop advance, which shows the
    // setting is written immediately.
    controller->setDontShowQuickStartGuideAgain();
    auto reread = SonelloPreferences::loadFromPath(SonelloPreferences::sharedInstance()->path(), fs::path());
    EXPECT_TRUE(reread->dontShowQuickStartGuide());
}
