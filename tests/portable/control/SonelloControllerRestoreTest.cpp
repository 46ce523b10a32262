// SONELLO_THREADED_TEST: the comment removal whose summary is kept runs on the job engine's workers.
// The restore command and the record of the last run on the controller:
// a restore goes file by file on the main loop, blocks the other commands
// meanwhile, stops between two files, and leaves its summary, as the other
// runs do when the adapter keeps summaries, for the report.
#include "portable/control/SonelloController.h"

#include "portable/control/SonelloRunSummary.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "../support/FakePlayerControl.h"
#include "ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace controllertest;
using sonello_test::FakePlayerControl;
using Mode = SonelloAutomaticAdjustmentJobManager::SelectionMode;
using Outcome = SonelloRunSummary::Outcome;

namespace {

// The library of 21 tracks: "Album 0" and "Album 1" with ten tracks each,
// then track 21 alone. Its files don't exist: a track with original values
// fails as missing, one without any is skipped, which is all the command's
// own rules need (the restorer's writes are tested on real files elsewhere).
class RestoreTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        player = std::make_unique<FakePlayerControl>();
        startWithLibrary(21, 10);
        group = controller->selectedGroup();
        ASSERT_TRUE(group);
        group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        controller->tracksTableController()->reloadItems(true, false);
    }
    void TearDown() override {
        std::weak_ptr<SonelloRemoveCommentsJobManager> run = controller->commentRemoval();
        controller->stopRemoveComments();
        EXPECT_TRUE(serveUntil([&run] { return run.expired(); }));
        ControllerTest::TearDown();
        player.reset();
    }
    void select(const std::vector<std::shared_ptr<SonelloListItem>>& items) {
        controller->tracksTableController()->setSelectedItems(items, false);
    }
    // The restore's steps are timers of the main loop.
    bool serveRestore() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (controller->isRestoring()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            loop->advance(0);
            loop->runPending();
        }
        return true;
    }
    static bool contains(const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::vector<std::string> lines(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::unique_ptr<FakePlayerControl> player;
    std::shared_ptr<SonelloGroup> group;
};

}  // namespace

// An album row stands for its tracks, in album order; every track gets its
// outcome with the reason; other commands wait for the end; the run's
// summary is the last run's and goes into the report.
TEST_F(RestoreTest, GoesFileByFileBlocksTheOtherCommandsAndKeepsItsSummary) {
    const int original[10] = {1000, 1000, 2500, 2500, 0, 0, 32767, 32767, 0, 0};
    controller->model()->statusLibrary()->statusForTrack(track(3), true)->setiTunNORMTagValuesBackup(original);
    controller->model()->statusLibrary()->statusForTrack(track(21), true);
    select({SonelloListItem::itemForAlbum(albumIn(group, 1)), SonelloListItem::itemForAlbum(albumIn(group, 21))});
    EXPECT_TRUE(controller->canRestore());
    EXPECT_EQ(controller->lastRunSummary(), nullptr);

    const size_t before = mark();
    ASSERT_TRUE(controller->startRestore());
    EXPECT_TRUE(contains(controller->callsSince(before), "startStopButton_animate true"));
    EXPECT_TRUE(controller->isRestoring());
    EXPECT_TRUE(controller->isBusy());
    EXPECT_FALSE(controller->canRestore());
    EXPECT_FALSE(controller->startRestore());
    for (Mode mode : {Mode::SelectionModeAll, Mode::SelectionModeGroup, Mode::SelectionModeSelection})
        EXPECT_FALSE(controller->canStartStopProcessing(mode, false));
    EXPECT_FALSE(controller->canStartStopRemoveComments());
    EXPECT_FALSE(controller->canShowPreferences());
    EXPECT_FALSE(controller->startManualAdjustment(nullptr, track(2), 1.0, true));
    EXPECT_EQ(controller->lastRunSummary(), nullptr);

    const size_t running = mark();
    ASSERT_TRUE(serveRestore());
    EXPECT_TRUE(contains(controller->callsSince(running), "startStopButton_animate false"));
    EXPECT_FALSE(controller->isBusy());
    auto summary = controller->lastRunSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->kind(), SonelloRunSummary::Kind::Restore);
    ASSERT_EQ(summary->entries().size(), 11u);
    for (int i = 1; i <= 11; ++i) {
        SCOPED_TRACE(i);
        const auto& entry = summary->entries()[static_cast<size_t>(i - 1)];
        const int number = i <= 10 ? i : 21;
        EXPECT_EQ(entry.track, track(number));
        const char* reason = number == 3    ? "Restore_FileMissing"
                             : number == 21 ? "Restore_NoOriginal"
                                            : "Restore_NeverSeen";
        EXPECT_EQ(entry.outcome, number == 3 ? Outcome::Failed : Outcome::Skipped);
        EXPECT_EQ(entry.reason.stdString(), kelo::String::localized(reason).stdString());
    }

    const fs::path report = folder / "restore.csv";
    std::string error;
    ASSERT_TRUE(controller->saveRunReport(report, error)) << error;
    const auto rows = lines(report);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_NE(rows[3].find(",failed,"), std::string::npos) << rows[3];
    EXPECT_NE(rows[1].find(",skipped,"), std::string::npos) << rows[1];
}

// A stop between two files ends the run at once: the tracks not reached are
// not done. A step still queued from the stopped run does not drive the next
// run, which restores every track once.
TEST_F(RestoreTest, AStopLeavesTheRestNotDoneAndTheNextRunIsItsOwn) {
    select({SonelloListItem::itemForAlbum(albumIn(group, 1))});
    ASSERT_TRUE(controller->startRestore());
    controller->stopRestore();
    EXPECT_FALSE(controller->isRestoring());
    auto stopped = controller->lastRunSummary();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->count(Outcome::NotDone), 10);

    ASSERT_TRUE(controller->startRestore());
    ASSERT_TRUE(serveRestore());
    auto summary = controller->lastRunSummary();
    ASSERT_TRUE(summary);
    ASSERT_NE(summary, stopped);
    ASSERT_EQ(summary->entries().size(), 10u);
    EXPECT_EQ(summary->count(Outcome::Skipped), 10);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(summary->entries()[i].track, track(static_cast<int>(i) + 1));
}

// Nothing to report before a run has ended; a comment removal's summary is
// kept only when the adapter keeps summaries, and then reported.
TEST_F(RestoreTest, OtherRunsLeaveTheirSummaryWhenTheAdapterKeepsThem) {
    std::string error;
    EXPECT_FALSE(controller->saveRunReport(folder / "none.csv", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(folder / "none.csv"));

    for (int i : {2, 5}) player->setStoredComment(track(i)->persistentID(), kelo::String("Adjusted by Sonello 03/14/2021 09:26:53\nLive"));
    select({SonelloListItem::itemForTrack(track(2)), SonelloListItem::itemForTrack(track(5))});
    ASSERT_TRUE(controller->startRemoveComments());
    ASSERT_TRUE(serveUntil([this] { return !controller->commentRemoval(); }));
    EXPECT_EQ(controller->lastRunSummary(), nullptr);

    controller->setKeepsRunSummaries(true);
    for (int i : {2, 5}) player->setStoredComment(track(i)->persistentID(), kelo::String("Adjusted by Sonello 03/14/2021 09:26:53\nLive"));
    ASSERT_TRUE(controller->startRemoveComments());
    EXPECT_EQ(controller->lastRunSummary(), nullptr);
    ASSERT_TRUE(serveUntil([this] { return !controller->commentRemoval(); }));
    auto summary = controller->lastRunSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->kind(), SonelloRunSummary::Kind::CommentRemoval);
    EXPECT_EQ(summary->count(Outcome::MarkerRemoved), 2);

    const fs::path report = folder / "removal.jsonl";
    ASSERT_TRUE(controller->saveRunReport(report, error)) << error;
    const auto rows = lines(report);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_NE(row.find("\"action\":\"marker removed\""), std::string::npos) << row;
}
