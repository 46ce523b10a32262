// SONELLO_THREADED_TEST: the last test runs a removal manager on its workers.
// Taking the adjustment marker out of track comments, against the player
// double: what is written back, what is refreshed, the progress steps, the
// records' flags, and a whole run with its status line and end report.
#include "portable/processing/SonelloRemoveCommentsJob.h"

#include "../control/RecordingController.h"
#include "../support/FakePlayerControl.h"
#include "AdjustmentFixtures.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/DebugLog.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/model/SonelloStatus.h"
#include "portable/processing/SonelloAlbumProgressJob.h"
#include "portable/processing/SonelloRemoveCommentsJobManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace adjustmentfixtures;
using sonello_test::FakePlayerControl;
using Op = FakePlayerControl::Op;

namespace {

class SonelloRemoveCommentsJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        testPreferences();
        env = std::make_unique<ProcessingEnvironment>();
        player = std::make_unique<FakePlayerControl>();
        // The files are never opened: the library only has to name them.
        env->loadModel({{0x11, "One", "Record", env->file("one.mp3")},
                        {0x12, "Two", "Record", env->file("two.mp3")},
                        {0x13, "Three", "Record", env->file("three.mp3")},
                        {0x21, "Single", "Single", env->file("single.mp3")}});
    }
    void TearDown() override {
        player.reset();
        env.reset();
    }

    std::shared_ptr<SonelloRemoveCommentsJob> makeJob(const std::shared_ptr<SonelloRemoveCommentsJobManager>& manager,
                                                      int64_t id) {
        return std::make_shared<SonelloRemoveCommentsJob>(manager, env->albumOf(id), env->track(id));
    }

    std::unique_ptr<ProcessingEnvironment> env;
    std::unique_ptr<FakePlayerControl> player;
};

// The marker goes, the rest stays; a comment without one is not written; an
// unreadable one is left alone. The track is refreshed in every case, and
// the progress reached at the refresh shows which steps ran.
TEST_F(SonelloRemoveCommentsJobTest, MarkerIsRemovedAndTheTrackRefreshedInEveryCase) {
    struct Case {
        const char* name;
        const char* before;
        bool readable;
        const char* after;  // null: not written
        double progressAtRefresh;
    };
    const Case cases[] = {
        {"marker and text", "Adjusted by Sonello 03/14/2021 09:26:53\nLive at the Roxy", true, "Live at the Roxy", 0.8},
        {"marker alone", "Adjusted by Sonello 01/02/2003 04:05:06\n", true, "", 0.8},
        {"text before the marker", "Notes Adjusted by Sonello 01/02/2003 04:05:06\r\nmore", true, "Notes more", 0.8},
        {"no marker", "Adjusted by sonello 01/02/2003 04:05:06\n", true, nullptr, 0.8},
        {"unreadable", "Adjusted by Sonello 01/02/2003 04:05:06\n", false, nullptr, 0.1},
    };
    auto manager = SonelloRemoveCommentsJobManager::create(nullptr);
    env->setAlbumMode(SonelloOptions::AlbumModeTracks);
    auto status = env->status(0x21);
    status->setError(SonelloStatus::ErrorSilent);
    status->setState(SonelloStatus::StateError);
    std::vector<int> values = valuesForChange(-2.0);
    status->setiTunNORMTagValues(values.data(), kelo::Date::now());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player->clearRequests();
        player->setStoredComment(0x21, kelo::String(c.before));
        player->setFailing(Op::GetComments, !c.readable);
        status->setCommentRemoved(false);
        double progressAtRefresh = -1;
        std::string threadAtRefresh;
        player->setOnRequest([&](const FakePlayerControl::Request& r) {
            if (r.op != Op::Refresh) return;
            progressAtRefresh = status->progress();
            threadAtRefresh = kelo::Logger::currentThreadsNameUTF8();
        });

        auto job = makeJob(manager, 0x21);
        job->_privateStart(nullptr, 0);

        EXPECT_EQ(player->count(Op::SetComments), c.after ? 1u : 0u) << player->describe();
        EXPECT_EQ(player->storedComment(0x21).stdString(), c.after ? c.after : c.before);
        EXPECT_EQ(player->count(Op::Refresh), 1u);
        EXPECT_NEAR(progressAtRefresh, c.progressAtRefresh, 1e-9);
        EXPECT_EQ(threadAtRefresh, "Rem0");
        EXPECT_DOUBLE_EQ(job->reportedProgress(), 1.0);
        EXPECT_DOUBLE_EQ(status->progress(), 1.0);
        EXPECT_FALSE(status->isProcessing());
        EXPECT_TRUE(status->commentRemoved());
        // Nothing else of the record changes.
        EXPECT_EQ(status->state(), SonelloStatus::StateError);
        EXPECT_EQ(status->error(), SonelloStatus::ErrorSilent);
        EXPECT_EQ(storedValues(status), values);
    }
    player->setFailing(Op::GetComments, false);
    EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);
}

// A whole run on two workers: two of the three album tracks and the single.
// The album's record counts a unit per job; the status line shows the run's
// message while it works; the controller hears of the end once.
TEST_F(SonelloRemoveCommentsJobTest, RunOnWorkersShowsItsMessageAndReportsTheEnd) {
    class Controller : public RecordingController {
    public:
        void removeCommentsDidFinish(std::shared_ptr<SonelloRemoveCommentsJobManager> manager) override {
            finishedWith = manager;
            ++finishedCount;
            messageAtEnd = manager->mainMessage();
        }
        std::shared_ptr<SonelloRemoveCommentsJobManager> finishedWith;
        std::shared_ptr<DisplayMessage> messageAtEnd;
        int finishedCount = 0;
    };
    auto controller = std::make_shared<Controller>();
    env->setAlbumMode(SonelloOptions::AlbumModeAlbums);
    auto album = env->albumOf(0x11);
    ASSERT_EQ(album->trackCount(), 3u);
    for (int64_t id : {0x11, 0x12, 0x13, 0x21})
        player->setStoredComment(id, kelo::String("Adjusted by Sonello 03/14/2021 09:26:53\nTrack " + std::to_string(id)));

    std::mutex seenMutex;
    std::set<std::string> threads;
    std::shared_ptr<DisplayMessage> messageDuringRun;
    bool foreground = false;
    auto manager = SonelloRemoveCommentsJobManager::create(controller);
    // The manager keeps itself alive while its workers run.
    SonelloRemoveCommentsJobManager* running = manager.get();
    player->setOnRequest([&, running](const FakePlayerControl::Request& r) {
        if (r.op != Op::Refresh) return;
        std::lock_guard<std::mutex> lock(seenMutex);
        threads.insert(kelo::Logger::currentThreadsNameUTF8());
        messageDuringRun = running->mainMessage();
        foreground = running->progress()->isForegroundProcess();
    });
    // Records from an earlier run: reset, and their tracks checked again.
    env->status(0x11)->setState(SonelloStatus::StateSuccess);
    env->status(0x12)->setState(SonelloStatus::StateSuccess);
    std::vector<int64_t> needUpdate;
    auto trackNeedsUpdate = [&](const std::shared_ptr<iTunesTrack>& t) { needUpdate.push_back(t->persistentID()); };
    auto albumJobs = manager->addJobsForAlbum(album, {env->track(0x13), env->track(0x11)}, trackNeedsUpdate);
    ASSERT_EQ(albumJobs.size(), 4u) << "opening, two removals, closing";
    EXPECT_TRUE(std::dynamic_pointer_cast<SonelloAlbumProgressJob>(albumJobs[0]));
    EXPECT_EQ(std::dynamic_pointer_cast<SonelloRemoveCommentsJob>(albumJobs[1])->track(), env->track(0x11));
    EXPECT_EQ(std::dynamic_pointer_cast<SonelloRemoveCommentsJob>(albumJobs[2])->track(), env->track(0x13));
    EXPECT_TRUE(std::dynamic_pointer_cast<SonelloAlbumProgressJob>(albumJobs[3]));
    EXPECT_EQ(albumJobs[3]->unfinishedDependencies(), 2);
    EXPECT_EQ(needUpdate, (std::vector<int64_t>{0x11}));
    EXPECT_EQ(env->status(0x11)->state(), SonelloStatus::StateNone);
    EXPECT_EQ(env->status(0x12)->state(), SonelloStatus::StateSuccess) << "not selected";
    auto singleJobs = manager->addJobsForAlbum(env->albumOf(0x21), {env->track(0x21)}, nullptr);
    ASSERT_EQ(singleJobs.size(), 1u) << "a single track has no progress jobs";
    EXPECT_EQ(manager->numberOfWaitingJobs(), 5);
    manager->setThreadCountLimit(2);
    std::weak_ptr<SonelloRemoveCommentsJobManager> weakManager = manager;
    manager->startWorking();
    manager.reset();
    ASSERT_TRUE(kelo::CoreMainLoop::instance().runUntil([&] { return controller->finishedCount > 0; }));
    player->setOnRequest(nullptr);

    EXPECT_EQ(controller->finishedCount, 1);
    ASSERT_TRUE(controller->finishedWith);
    EXPECT_FALSE(controller->finishedWith->wasCancelled());
    EXPECT_FALSE(controller->messageAtEnd) << "the message is gone before the controller hears of the end";
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        ASSERT_TRUE(messageDuringRun);
        EXPECT_EQ(messageDuringRun->priority(), SonelloRemoveCommentsJobManager::messagePriority);
        EXPECT_TRUE(foreground);
        for (const std::string& name : threads) EXPECT_TRUE(name == "Rem0" || name == "Rem1") << name;
    }
    EXPECT_DOUBLE_EQ(controller->finishedWith->progress()->progress(), 1.0);
    for (int64_t id : {0x11, 0x13, 0x21}) {
        EXPECT_EQ(player->storedComment(id).stdString(), "Track " + std::to_string(id));
        EXPECT_TRUE(env->status(id)->commentRemoved());
    }
    EXPECT_EQ(player->storedComment(0x12).stdString(), "Adjusted by Sonello 03/14/2021 09:26:53\nTrack 18")
        << "not selected, not touched";
    auto albumStatus = env->model()->statusLibrary()->statusForAlbum(album, false, false);
    ASSERT_TRUE(albumStatus);
    EXPECT_DOUBLE_EQ(albumStatus->progress(), 1.0);
    EXPECT_FALSE(albumStatus->isProcessing());
    EXPECT_TRUE(albumStatus->commentRemoved());
    // Nothing keeps the finished run alive once its jobs are let go.
    controller->finishedWith.reset();
    albumJobs.clear();
    singleJobs.clear();
    EXPECT_TRUE(kelo::CoreMainLoop::instance().runUntil([&] { return weakManager.expired(); }));
}

}  // namespace
