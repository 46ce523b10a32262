// SONELLO_THREADED_TEST: the removal runs on the job engine's workers.
// The comment-removal command on the controller, against the player double:
// which tracks it touches, what it does to their records, how it starts,
// ends and stops, and what it allows meanwhile.
#include "portable/control/SonelloController.h"

#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/processing/SonelloRemoveCommentsJobManager.h"
#include "../support/FakePlayerControl.h"
#include "ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace controllertest;
using sonello_test::FakePlayerControl;
using Mode = SonelloAutomaticAdjustmentJobManager::SelectionMode;
using Op = FakePlayerControl::Op;

namespace {

const char* const markedComment = "Adjusted by Sonello 03/14/2021 09:26:53\nLive";

// The library of 21 tracks: "Album 0" and "Album 1" with ten tracks each,
// then track 21 alone, shown as albums; every track's comment holds the
// marker.
class RemoveCommentsTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        player = std::make_unique<FakePlayerControl>();
        SonelloPreferences::sharedInstance()->setPreventSleep(true);
        startWithLibrary(21, 10);
        group = controller->selectedGroup();
        ASSERT_TRUE(group);
        group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        controller->tracksTableController()->reloadItems(true, false);
        controller->popups.clear();  // the start-up's windows
        for (int i = 1; i <= 21; ++i)
            player->setStoredComment(track(i)->persistentID(), kelo::String(markedComment));
    }
    void TearDown() override {
        // The player double must outlive every job that may call it.
        std::weak_ptr<SonelloRemoveCommentsJobManager> run = controller->commentRemoval();
        controller->stopRemoveComments();
        EXPECT_TRUE(serveUntil([&run] { return run.expired(); }));
        ControllerTest::TearDown();
        player.reset();
    }
    std::shared_ptr<SonelloAlbum> albumOf(int i) { return albumIn(group, i); }
    std::shared_ptr<SonelloTrackStatus> status(int i, bool create) {
        return controller->model()->statusLibrary()->statusForTrack(track(i), create);
    }
    void select(const std::vector<std::shared_ptr<SonelloListItem>>& items) {
        controller->tracksTableController()->setSelectedItems(items, false);
    }
    // Serves the main loop until the run has ended.
    bool waitForRunToEnd() {
        return serveUntil([this] { return !controller->commentRemoval(); });
    }
    // The tracks (by number) whose comment the player was asked to rewrite.
    std::set<int> rewritten() const {
        std::set<int> numbers;
        for (int i = 1; i <= 21; ++i)
            if (!player->requestsOf(Op::SetComments, modeltest::trackPersistentID(i)).empty())
                numbers.insert(i);
        return numbers;
    }

    std::unique_ptr<FakePlayerControl> player;
    std::shared_ptr<SonelloGroup> group;
};

}  // namespace

// Two track rows of a ten-track album and the row of a single: exactly those
// three tracks lose their marker; the album's other tracks are neither asked
// about nor reset. The run ends with the finished signals.
TEST_F(RemoveCommentsTest, PartOfAnAlbumTouchesOnlyTheSelectedTracksAndEndsWithTheFinishedSignals) {
    for (int i : {2, 7}) {
        auto record = status(i, true);
        record->setState(SonelloStatus::StateSuccess);
    }
    auto albumRecord = controller->model()->statusLibrary()->statusForAlbum(albumOf(2), true, false);
    albumRecord->setState(SonelloStatus::StateSuccess);
    select({SonelloListItem::itemForTrack(track(2)), SonelloListItem::itemForTrack(track(5)),
            SonelloListItem::itemForAlbum(albumOf(21))});

    controller->model()->setLibraryDirty(false);
    ASSERT_TRUE(controller->model()->hasPendingSave());
    const int preferencesClosed = controller->screen.preferencesClosed;
    ASSERT_TRUE(controller->startRemoveComments());
    // The preferences window closes, the computer stays awake, the button
    // works, no group can be added or deleted, and nothing is finished yet.
    const RecordingController::Screen started = controller->screen;
    EXPECT_EQ(started.preferencesClosed, preferencesClosed + 1);
    EXPECT_TRUE(started.sleepPrevented);
    EXPECT_TRUE(started.startAnimating);
    EXPECT_FALSE(started.addGroupEnabled);
    EXPECT_FALSE(started.removeGroupEnabled);
    EXPECT_EQ(started.removeCommentsFinishedNotifications, 0);

    ASSERT_TRUE(waitForRunToEnd());
    EXPECT_EQ(rewritten(), (std::set<int>{2, 5, 21}));
    for (int i : {2, 5, 21}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(player->storedComment(track(i)->persistentID()).stdString(), "Live");
        EXPECT_EQ(player->requestsOf(Op::Refresh, track(i)->persistentID()).size(), 1u);
        EXPECT_TRUE(status(i, false)->commentRemoved());
    }
    // Not selected: untouched, also its record.
    EXPECT_TRUE(player->requestsOf(Op::GetComments, track(7)->persistentID()).empty());
    EXPECT_EQ(player->storedComment(track(7)->persistentID()).stdString(), markedComment);
    EXPECT_EQ(status(7, false)->state(), SonelloStatus::StateSuccess);
    // Reset by the command: the state shown from the last run no longer holds.
    EXPECT_EQ(status(2, false)->state(), SonelloStatus::StateNone);
    EXPECT_EQ(albumRecord->state(), SonelloStatus::StateNone);
    EXPECT_TRUE(albumRecord->commentRemoved());

    // The end of the run: one sound, one notification of its own kind, the
    // computer may sleep, the button rests, groups can be added again.
    const RecordingController::Screen& ended = controller->screen;
    EXPECT_EQ(ended.finishedSounds, 1);
    EXPECT_EQ(ended.removeCommentsFinishedNotifications, 1);
    EXPECT_EQ(ended.processingFinishedNotifications, 0);
    EXPECT_FALSE(ended.sleepPrevented);
    EXPECT_FALSE(ended.startAnimating);
    EXPECT_TRUE(ended.addGroupEnabled);
    EXPECT_TRUE(controller->popups.empty());
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(controller->model()->hasPendingSave());
}

// A collapsed album row stands for all its tracks. While the run works, only
// its own command is possible; stopping it ends it at once, without the
// finished signals, and the tracks not yet reached keep their marker.
TEST_F(RemoveCommentsTest, AStoppedRunEndsAtOnceAndBlocksOtherCommandsWhileItWorks) {
    // The first comment read holds its worker until the run was stopped.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    player->setOnRequest([&](const FakePlayerControl::Request& r) {
        if (r.op != Op::GetComments) return;
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [&] { return gateOpen; });
    });
    auto openGate = [&] {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    };
    auto albumItem = SonelloListItem::itemForAlbum(albumOf(11));
    ASSERT_TRUE(albumItem->isMultipleTrackAlbum());
    ASSERT_FALSE(albumItem->expanded());
    select({albumItem});
    EXPECT_TRUE(controller->canStartStopRemoveComments());
    EXPECT_EQ(controller->startStopRemoveCommentsMenuItemTitle().stdString(),
              kelo::String::localized("StartRemoveCommentsMenuTitle").stdString());
    EXPECT_NE(kelo::String::localized("StartRemoveCommentsMenuTitle").stdString(), "StartRemoveCommentsMenuTitle");

    ASSERT_TRUE(controller->startRemoveComments());
    EXPECT_EQ(controller->screen.tableSelection, 1u);  // the album row stays selected
    auto run = controller->commentRemoval();
    EXPECT_TRUE(controller->isBusy());
    EXPECT_TRUE(controller->canStartStopRemoveComments());
    EXPECT_EQ(controller->startStopRemoveCommentsMenuItemTitle().stdString(),
              kelo::String::localized("StopRemoveCommentsMenuTitle").stdString());
    EXPECT_NE(kelo::String::localized("StopRemoveCommentsMenuTitle").stdString(), "StopRemoveCommentsMenuTitle");
    for (Mode mode : {Mode::SelectionModeAll, Mode::SelectionModeGroup, Mode::SelectionModeSelection})
        EXPECT_FALSE(controller->canStartStopProcessing(mode, false));
    EXPECT_FALSE(controller->canShowPreferences());

    controller->stopRemoveComments();
    EXPECT_EQ(controller->commentRemoval(), nullptr);
    EXPECT_TRUE(run->wasCancelled());
    // The workers wind down; their end report finds the run gone. The run is
    // gone once its last worker and every report of it have finished.
    std::weak_ptr<SonelloRemoveCommentsJobManager> ending = run;
    run.reset();
    openGate();
    ASSERT_TRUE(serveUntil([&] { return ending.expired(); }));
    const RecordingController::Screen& after = controller->screen;
    EXPECT_EQ(after.finishedSounds, 0);
    EXPECT_EQ(after.removeCommentsFinishedNotifications, 0);
    EXPECT_FALSE(after.sleepPrevented);
    EXPECT_FALSE(after.startAnimating);
    const std::set<int> done = rewritten();
    EXPECT_LT(done.size(), 10u);
    for (int i = 1; i <= 21; ++i)
        if (!done.count(i)) {
            SCOPED_TRACE(i);
            EXPECT_EQ(player->storedComment(track(i)->persistentID()).stdString(), markedComment);
        }
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(controller->startStopRemoveCommentsMenuItemTitle().stdString(),
              kelo::String::localized("StartRemoveCommentsMenuTitle").stdString());
}

// Without selected rows (or without a selected group) there is nothing to
// do: false, no alert, nothing left running, and the sleep prevention that
// the start asked for is ended again.
TEST_F(RemoveCommentsTest, NothingSelectedStartsNothingWithoutAnAlert) {
    for (bool withGroup : {true, false}) {
        SCOPED_TRACE(withGroup ? "group without selected rows" : "no group");
        controller->setSelectedGroup(withGroup ? group : nullptr, false);
        select({});
        EXPECT_FALSE(controller->canStartStopRemoveComments());
        EXPECT_FALSE(controller->startRemoveComments());
        EXPECT_FALSE(controller->screen.sleepPrevented);
        EXPECT_FALSE(controller->screen.startAnimating);
        EXPECT_TRUE(controller->popups.empty());
        EXPECT_EQ(controller->commentRemoval(), nullptr);
        EXPECT_FALSE(controller->isBusy());
    }
    EXPECT_TRUE(player->requests().empty()) << player->describe();
}
