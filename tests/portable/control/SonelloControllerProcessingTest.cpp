// SONELLO_THREADED_TEST: runs go through the job engine's workers.
#include "portable/control/SonelloController.h"

#include "keloCore/Date.h"
#include "portable/jobs/Job.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/processing/SonelloManualAdjustmentJobManager.h"
#include "portable/processing/SonelloStatusUpdaterJobManager.h"
#include "ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace controllertest;
using Calls = std::vector<std::string>;
using Mode = SonelloAutomaticAdjustmentJobManager::SelectionMode;

namespace {

// Holds the workers' jobs until the test opens it.
class Gate {
public:
    // The flag is set and the waiters are notified under the lock, so every worker blocked in
    // pass() wakes and sees the gate open.
    void open() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    // Closing notifies no one. It only holds jobs that reach pass() afterwards, which is why tests
    // close the gate before starting a run.
    void close() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = false;
    }
    // The predicate is checked before any wait, so a job that is already asked to stop, or that
    // meets an open gate, passes at once. Otherwise the worker sleeps until open() notifies.
    void pass(const Job& job) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _open || job.stopRequested(); });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    // Open by default, so jobs run straight through unless a test closes the gate.
    bool _open = true;
};

// A stand-in for the analyze and adjustment jobs: counts itself and waits at the gate.
class CountingJob : public Job {
public:
    CountingJob(std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<int>> ran)
        : _gate(std::move(gate)), _ran(std::move(ran)) {}
    // A job counts itself only if it was not stopped while at the gate. This is why a run
    // cancelled with the gate closed leaves the counter below the number of jobs made.
    void work(std::shared_ptr<void>) override {
        _gate->pass(*this);
        if (!stopRequested())
            ++*_ran;
    }
    void jobHasFinishedMainThreadCallback() override {}

private:
    std::shared_ptr<Gate> _gate;
    std::shared_ptr<std::atomic<int>> _ran;
};

// The recording adapter with counting jobs in its runs.
class ProcessingController : public RecordingController {
public:
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // The counters are atomic because workers increment them on their own threads. Every job made
    // by the factories shares these same two counters.
    std::shared_ptr<std::atomic<int>> analyzed = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> adjusted = std::make_shared<std::atomic<int>>(0);
    // Filled by the analyze factory. The tests read it right after startAlbumProcessor returns, so
    // they expect every analyze job to have been made during that call.
    std::vector<int64_t> analyzeJobTracks;  // in the order the jobs were made

protected:
    // Replaces the run's manager so that its analyze and adjustment jobs are counting jobs sharing
    // one gate. The analyze factory records the track it was given as its fourth argument. The
    // adjustment factory ignores all of its arguments.
    std::shared_ptr<SonelloAutomaticAdjustmentJobManager> _privateMakeAlbumProcessor(SelectionMode mode) override {
        auto manager = std::make_shared<SonelloAutomaticAdjustmentJobManager>(
            std::static_pointer_cast<SonelloController>(shared_from_this()), mode);
        manager->setJobFactories(
            [this](const auto&, const auto&, const auto&, const std::shared_ptr<iTunesTrack>& track) -> std::shared_ptr<Job> {
                analyzeJobTracks.push_back(track->persistentID());
                return std::make_shared<CountingJob>(gate, analyzed);
            },
            [this](const auto&, const auto&, const auto&, const auto&) -> std::shared_ptr<Job> {
                return std::make_shared<CountingJob>(gate, adjusted);
            });
        return manager;
    }
};

// The library of 21 tracks: "Album 0" and "Album 1" with ten tracks each,
// then track 21 alone; the default group combines albums.
class ProcessingTest : public ControllerTest {
protected:
    // The base fixture builds its controller through this, so controller is a
    // ProcessingController. The static_pointer_cast in SetUp depends on that.
    std::shared_ptr<RecordingController> makeController() override {
        return std::make_shared<ProcessingController>();
    }
    void SetUp() override {
        ControllerTest::SetUp();
        // Turned on before the start, so the runs' sleep prevention shows up in
        // screen.sleepPrevented.
        SonelloPreferences::sharedInstance()->setPreventSleep(true);
        startWithLibrary(21, 10);
        processing = std::static_pointer_cast<ProcessingController>(controller);
        group = controller->selectedGroup();
        ASSERT_TRUE(group);
        // With album mode set and the table reloaded, the group shows three album rows: "Album 0",
        // "Album 1" and "Album 2".
        group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        controller->tracksTableController()->reloadItems(true, false);
        // Clearing the start-up windows means a test expecting no popups sees only what its own
        // calls opened.
        controller->popups.clear();  // the start-up's windows
    }
    void TearDown() override {
        // The gate is opened first, so no worker is left blocked when the run is stopped and the
        // fixture torn down.
        processing->gate->open();
        controller->stopAlbumProcessor();
        ControllerTest::TearDown();
    }
    // Serves the main loop until the run has ended.
    bool waitForRunToEnd() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (controller->albumProcessor() && std::chrono::steady_clock::now() < deadline) {
            loop->runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !controller->albumProcessor();
    }
    // Rebuilds the text that displayAlert records for an empty run. For key "All", it joins the
    // localized "ProcessorEmpty_All_Title", "ProcessorEmpty_All_Message" and the shared
    // "ProcessorEmpty_OK" with " | ".
    static std::string alert(const char* key) {
        const std::string prefix = std::string("ProcessorEmpty_") + key;
        return "alert " + kelo::String::localized((prefix + "_Title").c_str()).stdString() + " | " +
               kelo::String::localized((prefix + "_Message").c_str()).stdString() + " | " +
               kelo::String::localized("ProcessorEmpty_OK").stdString();
    }

    std::shared_ptr<ProcessingController> processing;
    std::shared_ptr<SonelloGroup> group;
};

}  // namespace

TEST_F(ProcessingTest, ARunOfEveryGroupProcessesEachTrackAndEndsWithTheFinishedSignals) {
    // With the gate closed, every job waits, so the running state can be checked before anything
    // finishes.
    processing->gate->close();
    controller->tracksTableController()->setSelectedItems({SonelloListItem::itemForTrack(track(3))}, false);
    EXPECT_TRUE(controller->canStartStopRemoveComments());
    // idle is a copy taken before the start. started and ended, further down, are references to
    // the live screen, so they always show the latest state.
    const RecordingController::Screen idle = controller->screen;
    EXPECT_TRUE(idle.addGroupEnabled);
    ASSERT_TRUE(controller->startAlbumProcessor(Mode::SelectionModeAll));
    // The preferences window closes, the computer stays awake, the button
    // works, and no alert comes up.
    const RecordingController::Screen& started = controller->screen;
    EXPECT_EQ(started.preferencesClosed, idle.preferencesClosed + 1);
    EXPECT_TRUE(started.sleepPrevented);
    EXPECT_TRUE(started.startAnimating);
    EXPECT_TRUE(started.startEnabled);
    EXPECT_TRUE(controller->popups.empty());
    // Busy: the same command stops, the others wait; no groups are added.
    EXPECT_TRUE(controller->isBusy());
    // During its own run, the same command stays available, because it now means stop.
    EXPECT_TRUE(controller->canStartStopProcessing(Mode::SelectionModeAll, true));
    EXPECT_FALSE(controller->canStartStopProcessing(Mode::SelectionModeGroup, false));
    EXPECT_FALSE(controller->canShowPreferences());
    EXPECT_FALSE(controller->canStartStopRemoveComments());
    EXPECT_EQ(controller->startStopProcessingMenuItemTitle().stdString(),
              kelo::String::localized("StopAdjustingMenuTitle").stdString());
    EXPECT_FALSE(started.addGroupEnabled);
    EXPECT_FALSE(started.removeGroupEnabled);
    // All 21 analyze jobs are made when the run starts, even though none has passed the gate yet.
    EXPECT_EQ(processing->analyzeJobTracks.size(), 21u);
    // Nothing is finished while the jobs wait.
    EXPECT_EQ(started.finishedSounds, 0);
    EXPECT_EQ(started.processingFinishedNotifications, 0);

    processing->gate->open();
    ASSERT_TRUE(waitForRunToEnd());
    // Each of the 21 tracks is analyzed once and adjusted once.
    EXPECT_EQ(processing->analyzed->load(), 21);
    EXPECT_EQ(processing->adjusted->load(), 21);
    // The end: one sound, one notification, the computer may sleep, the
    // button rests, groups can be added again.
    const RecordingController::Screen& ended = controller->screen;
    EXPECT_EQ(ended.finishedSounds, 1);
    EXPECT_EQ(ended.processingFinishedNotifications, 1);
    EXPECT_EQ(ended.removeCommentsFinishedNotifications, 0);
    EXPECT_FALSE(ended.sleepPrevented);
    EXPECT_FALSE(ended.startAnimating);
    EXPECT_TRUE(ended.startEnabled);
    EXPECT_TRUE(ended.addGroupEnabled);
    EXPECT_TRUE(controller->popups.empty());
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(controller->startStopProcessingMenuItemTitle().stdString(),
              kelo::String::localized("StartAdjustingMenuTitle").stdString());
}

TEST_F(ProcessingTest, AStoppedRunEndsAtOnceWithoutTheFinishedSignals) {
    processing->gate->close();
    ASSERT_TRUE(controller->startAlbumProcessor(Mode::SelectionModeGroup));
    auto run = controller->albumProcessor();
    EXPECT_TRUE(controller->screen.sleepPrevented);
    // Stopping clears the album processor at once and marks the run as cancelled, without waiting
    // for the workers.
    controller->stopAlbumProcessor();
    EXPECT_EQ(controller->albumProcessor(), nullptr);
    EXPECT_TRUE(run->wasCancelled());
    processing->gate->open();
    // Let the workers wind down; their end report finds the run gone.
    for (int i = 0; i < 200; ++i) {
        loop->runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const RecordingController::Screen& after = controller->screen;
    EXPECT_EQ(after.finishedSounds, 0);
    EXPECT_EQ(after.processingFinishedNotifications, 0);
    EXPECT_FALSE(after.sleepPrevented);
    EXPECT_FALSE(after.startAnimating);
    EXPECT_TRUE(after.addGroupEnabled);
    EXPECT_TRUE(controller->popups.empty());
    // The jobs were still held when the stop came, so at least some of them saw stopRequested()
    // and did not count themselves.
    EXPECT_LT(processing->analyzed->load(), 21);
}

TEST_F(ProcessingTest, RunsWithNothingToDoSayWhyAndLeaveNothingRunning) {
    // A case gives the run's mode, whether the group is selected, the operation mode set on the
    // group, and the suffix of the alert key it should show.
    struct Case {
        const char* name;
        Mode mode;
        bool selectGroup;
        int16_t operationMode;
        const char* alertKey;
    };
    const std::vector<Case> cases = {
        {"all, no automatic group", Mode::SelectionModeAll, true, SonelloOptions::OperationModeManual, "All"},
        {"group, none selected", Mode::SelectionModeGroup, false, SonelloOptions::OperationModeAutomatic, "NoGroup"},
        {"group, manual", Mode::SelectionModeGroup, true, SonelloOptions::OperationModeManual, "GroupNotAutomatic"},
        {"group, ignored", Mode::SelectionModeGroup, true, SonelloOptions::OperationModeIgnore, "GroupNotAutomatic"},
        {"selection, nothing selected", Mode::SelectionModeSelection, true, SonelloOptions::OperationModeAutomatic,
         "SelectionEmpty"},
        {"selection, manual group", Mode::SelectionModeSelection, true, SonelloOptions::OperationModeManual,
         "GroupNotAutomatic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        group->options()->setOperationMode(c.operationMode);
        controller->setSelectedGroup(c.selectGroup ? group : nullptr, false);
        // The non-strict check lets every case through. Only the start itself finds nothing to do
        // and explains why.
        EXPECT_EQ(controller->canStartStopProcessing(c.mode, false), true);
        // Cleared for each case, so exactly one alert is expected per case.
        controller->popups.clear();
        EXPECT_FALSE(controller->startAlbumProcessor(c.mode));
        // One alert says why; the computer may sleep and the button rests.
        EXPECT_EQ(controller->popups, Calls{alert(c.alertKey)});
        EXPECT_FALSE(controller->screen.sleepPrevented);
        EXPECT_FALSE(controller->screen.startAnimating);
        EXPECT_EQ(controller->albumProcessor(), nullptr);
        // Nothing clears analyzeJobTracks between cases, so it must stay empty across every case
        // in turn.
        EXPECT_TRUE(processing->analyzeJobTracks.empty());
    }
}

TEST_F(ProcessingTest, StrictChecksNeedAnAutomaticGroupAndSelectedRows) {
    // In strict checks, group mode needs an automatic group, and selection mode also needs
    // selected rows. None are selected yet.
    EXPECT_TRUE(controller->canStartStopProcessing(Mode::SelectionModeGroup, true));
    EXPECT_FALSE(controller->canStartStopProcessing(Mode::SelectionModeSelection, true));
    controller->tracksTableController()->setSelectedItems({SonelloListItem::itemForTrack(track(3))}, false);
    EXPECT_TRUE(controller->canStartStopProcessing(Mode::SelectionModeSelection, true));
    group->options()->setOperationMode(SonelloOptions::OperationModeManual);
    EXPECT_FALSE(controller->canStartStopProcessing(Mode::SelectionModeSelection, true));
    EXPECT_FALSE(controller->canStartStopProcessing(Mode::SelectionModeGroup, true));
    // A run of all groups is still allowed while the selected group is manual.
    EXPECT_TRUE(controller->canStartStopProcessing(Mode::SelectionModeAll, true));
}

TEST_F(ProcessingTest, ASelectedTrackRowProcessesItsWholeAlbumAndTheTableShowsIt) {
    // The search leaves only one visible track of Album 1.
    controller->setSearchString(kelo::String("Song 15"), true);  // one matching track of Album 1
    controller->tracksTableController()->setSelectedItems({SonelloListItem::itemForTrack(track(15))}, false);
    ASSERT_TRUE(controller->startAlbumProcessor(Mode::SelectionModeSelection));
    // Every track of the album, also those hidden by the search, in album order.
    std::vector<int64_t> expected;
    // Tracks 11 to 20 make up Album 1, after Album 0's tracks 1 to 10.
    for (int i = 11; i <= 20; ++i)
        expected.push_back(modeltest::trackPersistentID(i));
    EXPECT_EQ(processing->analyzeJobTracks, expected);
    // The table selects the album's row (collapsed, it stands for the
    // album's tracks, so it is asked for twice) and shows the group
    // unfiltered, in album order.
    EXPECT_EQ(controller->screen.tableSelection, 2u);
    EXPECT_TRUE(group->searchFilter().isNull() || group->searchFilter().length() == 0);
    EXPECT_EQ(controller->screen.searchText, "");
    EXPECT_EQ(controller->screen.tableRows,
              (std::vector<std::string>{"Album 0", "Album 1", "Album 2"}));
    ASSERT_TRUE(waitForRunToEnd());
    // One adjustment for each of Album 1's ten tracks.
    EXPECT_EQ(processing->adjusted->load(), 10);
}

TEST_F(ProcessingTest, ForgettingResultsClearsTheSelectionsTracksOrEveryRecord) {
    auto records = controller->model()->statusLibrary();
    // One track from each album: Album 0, Album 1 and the single-track Album 2.
    for (int i : {3, 12, 21}) {
        auto status = records->statusForTrack(track(i), true);
        status->setAnalyzingResult(-3.0, 20000.0, kelo::Date::now());
        ASSERT_TRUE(status->hasAnalyzingResult());
    }
    // The albums are rebuilt so that albumForTrack finds Album 1 for track 12.
    group->_privateUpdateAlbums();
    auto albumOne = group->albumForTrack(track(12)->persistentID());
    controller->tracksTableController()->setSelectedItems({SonelloListItem::itemForAlbum(albumOne)}, false);
    // true clears only the tracks of the selected rows, so only track 12 loses its result. false,
    // further down, clears every record.
    controller->clearAnalyzingResults(true);
    EXPECT_TRUE(records->statusForTrack(track(3), false)->hasAnalyzingResult());
    EXPECT_FALSE(records->statusForTrack(track(12), false)->hasAnalyzingResult());
    EXPECT_TRUE(records->statusForTrack(track(21), false)->hasAnalyzingResult());
    // Clearing results leaves the model with a save pending.
    EXPECT_TRUE(controller->model()->hasPendingSave());
    controller->clearAnalyzingResults(false);
    EXPECT_FALSE(records->statusForTrack(track(3), false)->hasAnalyzingResult());
    EXPECT_FALSE(records->statusForTrack(track(21), false)->hasAnalyzingResult());
}

// While a run works and the table follows it, the status checks wait: the
// updater is paused and no row is queued. Once the user touches a table the
// rows are read again. A track whose record the run reset is read afresh.
TEST_F(ProcessingTest, StatusChecksWaitWhileTheTableFollowsTheRun) {
    auto updater = controller->runningStatusUpdater();
    ASSERT_TRUE(updater);
    auto records = controller->model()->statusLibrary();
    auto wasRead = [&](int i) {
        // A track counts as read once its record holds FileErrorNotFound, which the status check
        // sets here for these tracks.
        auto status = records->statusForTrack(track(i), false);
        return status && status->fileError() == SonelloStatus::FileErrorNotFound;
    };
    controller->updateTrackIfNeeded(track(3));
    ASSERT_TRUE(serveUntil([&] { return wasRead(3); }));
    // The read track stays in the updater's queue until the run resets its record.
    ASSERT_EQ(updater->queuedTrackCount(), 1u);

    processing->gate->close();
    ASSERT_TRUE(controller->startAlbumProcessor(Mode::SelectionModeGroup));
    // Starting the run resets track 3's record, so the updater drops it from its queue.
    EXPECT_EQ(updater->queuedTrackCount(), 0u);  // track 3 was reset
    // While autoscroll is allowed, the table follows the run, and the controller's update requests
    // below queue nothing.
    ASSERT_TRUE(controller->autoscrollAllowed());
    controller->updateTrackIfNeeded(track(4));
    group->_privateUpdateAlbums();
    auto albumOne = group->albumForTrack(track(15)->persistentID());
    controller->updateTracksOfAlbumIfNeeded(albumOne);
    EXPECT_EQ(updater->queuedTrackCount(), 0u);
    // Paused: a check queued behind the controller's back waits.
    updater->updateTrackIfNeeded(group->albumForTrack(track(5)->persistentID()), track(5));
    EXPECT_EQ(updater->numberOfWaitingJobs(), 1);

    // Touching the tables ends the following. Track 4 is then queued, next to track 5, for a queue
    // of two, and the paused check runs.
    controller->userInteractionOnTables();
    controller->updateTrackIfNeeded(track(4));
    EXPECT_EQ(updater->queuedTrackCount(), 2u);
    ASSERT_TRUE(serveUntil([&] { return wasRead(4) && wasRead(5); }));
    EXPECT_EQ(updater->numberOfWaitingJobs(), 0);
}

// Slider moves: each preview replaces the running one; once the final value
// works, further moves are refused until it has finished. A manual
// adjustment keeps the other commands from starting and ends without the
// finished signals.
TEST_F(ProcessingTest, SliderPreviewsReplaceEachOtherAndTheFinalRunIsNotInterrupted) {
    auto song = track(3);
    controller->tracksTableController()->setSelectedItems({SonelloListItem::itemForTrack(song)}, false);
    // Each non-final value starts a preview that cancels the one running before it.
    ASSERT_TRUE(controller->startManualAdjustment(nullptr, song, -1.0, false));
    auto first = controller->manualAdjustment();
    ASSERT_TRUE(controller->startManualAdjustment(nullptr, song, -1.5, false));
    EXPECT_TRUE(first->wasCancelled());
    auto second = controller->manualAdjustment();
    ASSERT_NE(second, first);
    // The final value cancels the second preview and then owns the manual adjustment.
    ASSERT_TRUE(controller->startManualAdjustment(nullptr, song, -2.0, true));
    EXPECT_TRUE(second->wasCancelled());
    auto finalRun = controller->manualAdjustment();

    // While the final run works, every further move is refused, whether final or not, and the
    // final run is left uncancelled.
    EXPECT_FALSE(controller->startManualAdjustment(nullptr, song, -2.5, false));
    EXPECT_FALSE(controller->startManualAdjustment(nullptr, song, -2.5, true));
    EXPECT_EQ(controller->manualAdjustment(), finalRun);
    EXPECT_FALSE(finalRun->wasCancelled());
    EXPECT_FALSE(controller->canStartStopProcessing(Mode::SelectionModeAll, false));
    EXPECT_FALSE(controller->canStartStopRemoveComments());

    ASSERT_TRUE(serveUntil([&] { return !controller->manualAdjustment(); }));
    EXPECT_TRUE(controller->canStartStopRemoveComments());
    // Once the final run has finished, a new preview is accepted again.
    EXPECT_TRUE(controller->startManualAdjustment(nullptr, song, -2.5, false));
    ASSERT_TRUE(serveUntil([&] { return !controller->manualAdjustment(); }));
    // Manual adjustments end without the finished sound or the processing notification.
    EXPECT_EQ(controller->screen.finishedSounds, 0);
    EXPECT_EQ(controller->screen.processingFinishedNotifications, 0);
}
