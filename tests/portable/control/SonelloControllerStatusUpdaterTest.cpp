// SONELLO_THREADED_TEST: the status updater reads on its own workers.
// The controller's status updater: made when the library has loaded, fed
// with the rows the table is about to draw, told by the model about tracks
// to read again (also from other threads), and stopped at termination.
#include "portable/control/SonelloController.h"

#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloGroupOptionsController.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/processing/SonelloStatusUpdaterJobManager.h"
#include "../support/FakePlayerControl.h"
#include "ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace controllertest;
using S = SonelloStatus;

namespace {

// The library of 21 tracks: "Album 0" and "Album 1" with ten tracks each,
// then track 21 alone, shown as albums. No file exists, so a track that was
// read shows that its file was not found.
class StatusUpdaterControllerTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        player = std::make_unique<sonello_test::FakePlayerControl>();
        startWithLibrary(21, 10);
        group = controller->selectedGroup();
        ASSERT_TRUE(group);
        group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        controller->tracksTableController()->reloadItems(true, false);
    }
    void TearDown() override {
        ControllerTest::TearDown();
        player.reset();
    }
    std::shared_ptr<SonelloAlbum> albumOf(int i) { return albumIn(group, i); }
    bool wasRead(int i) {
        auto status = controller->model()->statusLibrary()->statusForTrack(track(i), false);
        return status && status->fileError() == S::FileErrorNotFound;
    }
    // How often the track's row was redrawn.
    size_t redraws(const std::shared_ptr<SonelloListItem>& row) const {
        return std::count(controller->reloaded.begin(), controller->reloaded.end(), row);
    }

    std::unique_ptr<sonello_test::FakePlayerControl> player;
    std::shared_ptr<SonelloGroup> group;
};

}  // namespace

// Loading made one updater; it reads the rows handed to it, keeps waiting for
// more, and ends when stopped. The next one reads everything afresh.
TEST_F(StatusUpdaterControllerTest, LoadingStartsOneUpdaterThatReadsRowsUntilStopped) {
    std::shared_ptr<SonelloStatusUpdaterJobManager> updater = controller->runningStatusUpdater();
    ASSERT_TRUE(updater);
    EXPECT_EQ(controller->statusUpdater(), updater);
    EXPECT_EQ(SonelloStatusUpdaterJobManager::instance(), updater.get());

    // A track row, then (after the workers went idle) a whole album.
    const auto trackRow = SonelloListItem::itemForTrack(track(3));
    controller->updateTrackIfNeeded(track(3));
    ASSERT_TRUE(serveUntil([&] { return wasRead(3) && redraws(trackRow) == 1; }));
    EXPECT_FALSE(wasRead(4));
    controller->updateTracksOfAlbumIfNeeded(albumOf(15));
    ASSERT_TRUE(serveUntil([&] {
        for (int i = 11; i <= 20; ++i)
            if (!wasRead(i)) return false;
        return true;
    }));
    EXPECT_EQ(updater->queuedTrackCount(), 11u);
    EXPECT_TRUE(controller->model()->hasPendingSave());

    std::weak_ptr<SonelloStatusUpdaterJobManager> stopped = updater;
    updater.reset();
    controller->stopStatusUpdater();
    EXPECT_EQ(controller->runningStatusUpdater(), nullptr);
    ASSERT_TRUE(serveUntil([&] { return stopped.expired(); }));

    auto fresh = controller->statusUpdater();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->queuedTrackCount(), 0u);
    controller->updateTrackIfNeeded(track(3));
    EXPECT_EQ(fresh->queuedTrackCount(), 1u);
}

// Only rows of the selected group are read: without a selected group a
// track is not queued.
TEST_F(StatusUpdaterControllerTest, WithoutSelectedGroupNothingIsQueued) {
    auto updater = controller->runningStatusUpdater();
    controller->setSelectedGroup(nullptr, false);
    controller->updateTrackIfNeeded(track(3));
    EXPECT_EQ(updater->queuedTrackCount(), 0u);
    controller->setSelectedGroup(group, false);
    controller->updateTrackIfNeeded(track(21));
    ASSERT_TRUE(serveUntil([&] { return wasRead(21); }));
    EXPECT_FALSE(wasRead(3));
}

// The model asks for a track to be read again (a track moved between groups,
// a command reset its record), also from a worker: the updater forgets it
// had read the track, so the next row drawn reads it again; other tracks
// stay read. After the updater stopped, the model's requests go nowhere.
TEST_F(StatusUpdaterControllerTest, TracksTheModelResetsAreReadAgainAlsoWhenAskedOnAWorker) {
    auto updater = controller->runningStatusUpdater();
    const auto row = SonelloListItem::itemForTrack(track(3));
    controller->updateTrackIfNeeded(track(3));
    controller->updateTrackIfNeeded(track(4));
    ASSERT_TRUE(serveUntil([&] { return wasRead(3) && wasRead(4) && redraws(row) == 1; }));
    ASSERT_EQ(updater->queuedTrackCount(), 2u);

    std::thread worker([this] { controller->model()->trackNeedsUpdate(track(3)); });
    worker.join();
    ASSERT_TRUE(serveUntil([&] { return updater->queuedTrackCount() == 1; }));
    controller->updateTrackIfNeeded(track(4));  // still read: no new job
    controller->updateTrackIfNeeded(track(3));
    EXPECT_EQ(updater->queuedTrackCount(), 2u);
    ASSERT_TRUE(serveUntil([&] { return redraws(row) == 2; }));

    controller->stopStatusUpdater();
    controller->model()->trackNeedsUpdate(track(4));
    EXPECT_EQ(updater->queuedTrackCount(), 2u);
}

// Changed group options make what the rows showed stale: the records of the
// group's tracks and albums are reset, and each track is read again when its
// row is drawn next.
TEST_F(StatusUpdaterControllerTest, ChangedGroupOptionsHaveTheGroupsTracksReadAgain) {
    auto updater = controller->runningStatusUpdater();
    controller->updateTrackIfNeeded(track(3));
    controller->updateTrackIfNeeded(track(21));
    ASSERT_TRUE(serveUntil([&] { return wasRead(3) && wasRead(21); }));
    auto records = controller->model()->statusLibrary();
    auto record = records->statusForTrack(track(3), false);
    ASSERT_EQ(record->state(), S::StateError);
    auto albumRecord = records->statusForAlbum(albumOf(3), true, false);
    albumRecord->setState(S::StateSuccess);

    controller->groupOptionsController()->changeOperationMode(SonelloOptions::OperationModeManual);
    EXPECT_EQ(record->state(), S::StateNone);
    EXPECT_EQ(records->statusForTrack(track(21), false)->state(), S::StateNone);
    EXPECT_EQ(albumRecord->state(), S::StateNone);
    EXPECT_EQ(updater->queuedTrackCount(), 0u);

    controller->updateTrackIfNeeded(track(3));
    ASSERT_TRUE(serveUntil([&] { return record->state() == S::StateError; }));
}
