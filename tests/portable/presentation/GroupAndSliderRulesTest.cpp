// The rules behind the groups table, the options panel and the tracks
// table's slider that every front end shares: renaming, moving tracks, the
// album modes offered, what a slider row stands for and when it may move;
// with the loading-failure alert and the end of the application.
#include "portable/control/SonelloLoadingAlert.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloOptions.h"
#include "portable/presentation/SonelloGroupOptionsController.h"
#include "portable/presentation/SonelloGroupsTableController.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "../control/ControllerTestSupport.h"
#include "../support/FakePlayerControl.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace controllertest;

namespace {

// Seven tracks: "Album 0" with three, "Album 1" with three, track 7 alone.
class RulesTest : public ControllerTest {
protected:
    // Group 0 must be the default group. Its album mode is set, then its albums are marked dirty,
    // so albums are rebuilt under that mode before a test reads them.
    void SetUp() override {
        ControllerTest::SetUp();
        startWithLibrary(7, 3);
        defaultGroup = controller->model()->groups()->groupAtIndex(0);
        ASSERT_TRUE(defaultGroup && defaultGroup->isDefaultGroup());
        defaultGroup->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        defaultGroup->setAlbumsDirty();
    }
    SonelloGroupsTableController& groupsTable() { return *controller->groupsTableController(); }
    SonelloTracksTableController& tracksTable() { return *controller->tracksTableController(); }
    // New groups get the same album mode, so albumIn finds albums in them just as in the default
    // group.
    std::shared_ptr<SonelloGroup> addGroup() {
        auto group = groupsTable().addGroup();
        EXPECT_TRUE(group);
        if (group) {
            group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
            group->setAlbumsDirty();
        }
        return group;
    }

    std::shared_ptr<SonelloGroup> defaultGroup;
};

// The default group cannot be renamed, and an empty title is refused without marking anything for
// saving.
TEST_F(RulesTest, RenamingKeepsTheDefaultGroupsTitleAndIgnoresAnEmptyOne) {
    auto group = addGroup();
    const std::string before = defaultGroup->title().stdString();
    EXPECT_FALSE(SonelloGroupsTableController::canRenameGroup(defaultGroup));
    EXPECT_FALSE(groupsTable().renameGroup(defaultGroup, kelo::String("Mine")));
    EXPECT_EQ(defaultGroup->title().stdString(), before);

    // Saving first leaves nothing pending, so the pending save seen after the rename comes from
    // the rename alone.
    controller->model()->synchronizeLibraryToDisk();
    ASSERT_FALSE(controller->model()->hasPendingSave());
    EXPECT_FALSE(groupsTable().renameGroup(group, kelo::String("")));
    EXPECT_FALSE(controller->model()->hasPendingSave());
    EXPECT_TRUE(groupsTable().renameGroup(group, kelo::String("Jazz")));
    EXPECT_EQ(group->title().stdString(), "Jazz");
    // Marked for the state file.
    EXPECT_TRUE(controller->model()->hasPendingSave());
    // saveModelNow writes at once and clears the pending mark.
    EXPECT_TRUE(controller->saveModelNow());
    EXPECT_FALSE(controller->model()->hasPendingSave());
}

// moveTracksIntoGroup returns how many tracks actually changed group; a track already in the
// target is not counted.
TEST_F(RulesTest, MovingTracksTakesThemOutOfTheirGroupsAndRebuildsTheAlbums) {
    auto jazz = addGroup();
    auto rock = addGroup();
    ASSERT_TRUE(groupsTable().canMoveIntoSomeGroup());
    EXPECT_EQ(groupsTable().moveTracksIntoGroup({track(1), track(2)}, jazz), 2);
    // Track 2 is there already; track 3 comes from the default group, 1 from jazz.
    EXPECT_EQ(groupsTable().moveTracksIntoGroup({track(2), track(3)}, jazz), 1);
    // Track 1 leaves jazz for rock: one move.
    EXPECT_EQ(groupsTable().moveTracksIntoGroup({track(1)}, rock), 1);
    const auto& groups = controller->model()->groups();
    EXPECT_EQ(groups->findGroupForTrack(track(1)->persistentID()), rock);
    EXPECT_EQ(groups->findGroupForTrack(track(2)->persistentID()), jazz);
    EXPECT_EQ(groups->findGroupForTrack(track(4)->persistentID()), defaultGroup);
    // The albums readers see follow the move.
    EXPECT_EQ(albumIn(jazz, 2)->tracks().size(), 2u);
    EXPECT_EQ(albumIn(defaultGroup, 4)->tracks().size(), 3u);
    // A null track is skipped and counts nothing.
    EXPECT_EQ(groupsTable().moveTracksIntoGroup({nullptr}, jazz), 0);

    // Nothing moves without a selected group.
    controller->setSelectedGroup(nullptr, true);
    EXPECT_FALSE(groupsTable().canMoveIntoSomeGroup());
    EXPECT_EQ(groupsTable().moveTracksIntoGroup({track(5)}, jazz), 0);
}

// All album modes but Manual are offered for every group; Manual is offered only outside the
// default group; a null group is offered nothing.
TEST_F(RulesTest, TheWholeGroupAsOneAlbumIsNotOfferedForTheDefaultGroup) {
    using Options = SonelloOptions;
    auto group = addGroup();
    for (int16_t mode : {Options::AlbumModeTracks, Options::AlbumModeGrouping, Options::AlbumModeAlbums}) {
        EXPECT_TRUE(SonelloGroupOptionsController::isAlbumModeAvailable(defaultGroup, mode)) << mode;
        EXPECT_TRUE(SonelloGroupOptionsController::isAlbumModeAvailable(group, mode)) << mode;
    }
    EXPECT_FALSE(SonelloGroupOptionsController::isAlbumModeAvailable(defaultGroup, Options::AlbumModeManual));
    EXPECT_TRUE(SonelloGroupOptionsController::isAlbumModeAvailable(group, Options::AlbumModeManual));
    EXPECT_FALSE(SonelloGroupOptionsController::isAlbumModeAvailable(nullptr, Options::AlbumModeTracks));

    auto& panel = *controller->groupOptionsController();
    controller->setSelectedGroup(defaultGroup, true);
    // The panel refuses an unoffered mode and leaves the group's mode as it was.
    EXPECT_FALSE(panel.changeAlbumMode(Options::AlbumModeManual));
    EXPECT_EQ(defaultGroup->options()->albumMode(), Options::AlbumModeAlbums);
    // A state file may carry the mode already: it stays offered then.
    defaultGroup->options()->setAlbumMode(Options::AlbumModeManual);
    EXPECT_TRUE(SonelloGroupOptionsController::isAlbumModeAvailable(defaultGroup, Options::AlbumModeManual));

    controller->setSelectedGroup(group, true);
    EXPECT_TRUE(panel.changeAlbumMode(Options::AlbumModeManual));
    EXPECT_EQ(group->options()->albumMode(), Options::AlbumModeManual);
}

// A track row stands for its track, an album with a single track for that track, an album of
// several for the album, and no item for nothing.
TEST_F(RulesTest, WhatASliderRowStandsFor) {
    auto album0 = albumIn(defaultGroup, 1);
    auto single = albumIn(defaultGroup, 7);
    ASSERT_EQ(album0->tracks().size(), 3u);
    ASSERT_EQ(single->tracks().size(), 1u);
    using Target = SonelloTracksTableController::SliderTarget;
    const struct {
        const char* row;
        std::shared_ptr<SonelloListItem> item;
        Target expected;
    } cases[] = {
        {"track", SonelloListItem::itemForTrack(track(2)), {nullptr, track(2)}},
        {"single-track album", SonelloListItem::itemForAlbum(single), {nullptr, track(7)}},
        {"album", SonelloListItem::itemForAlbum(album0), {album0, nullptr}},
        {"none", nullptr, {nullptr, nullptr}},
    };
    for (const auto& c : cases) {
        const Target target = SonelloTracksTableController::sliderTargetForItem(c.item);
        EXPECT_EQ(target.album, c.expected.album) << c.row;
        EXPECT_EQ(target.track, c.expected.track) << c.row;
    }
}

// The fake player control lives for the whole test.
TEST_F(RulesTest, SlidersMoveInManualGroupsOnly) {
    sonello_test::FakePlayerControl player;
    controller->setSelectedGroup(defaultGroup, true);
    tracksTable().reloadItems(true, false);
    ASSERT_FALSE(controller->rows().empty());

    // Outside manual operation mode the slider is not editable, and a change is refused without
    // starting a manual adjustment.
    EXPECT_FALSE(SonelloTracksTableController::isSliderEditable(defaultGroup));
    EXPECT_FALSE(tracksTable().dBSliderChangedToValue(2.0, 0, true));
    EXPECT_FALSE(controller->manualAdjustment());

    defaultGroup->options()->setOperationMode(SonelloOptions::OperationModeManual);
    EXPECT_TRUE(SonelloTracksTableController::isSliderEditable(defaultGroup));
    // A row that isn't there does nothing.
    EXPECT_FALSE(tracksTable().dBSliderChangedToValue(2.0, 1000, true));
    EXPECT_FALSE(controller->manualAdjustment());
    EXPECT_TRUE(tracksTable().dBSliderChangedToValue(2.0, 0, true));
    EXPECT_TRUE(controller->manualAdjustment());
    // The manual adjustment clears by itself once the loop has been served for a while.
    EXPECT_TRUE(serveUntil([this] { return !controller->manualAdjustment(); }));
}

// beginTermination detaches the running status updater at once and returns a condition that
// serveUntil waits on; after that the updater object is freed.
TEST_F(RulesTest, TerminationStopsTheStatusUpdaterAndSaves) {
    ASSERT_TRUE(controller->statusUpdater());
    std::weak_ptr<SonelloStatusUpdaterJobManager> updater = controller->runningStatusUpdater();
    auto ended = controller->beginTermination();
    EXPECT_FALSE(controller->runningStatusUpdater());
    EXPECT_TRUE(serveUntil(ended));
    EXPECT_TRUE(updater.expired());
    // Marking the library dirty gives the save something to write, which shows that saving still
    // works after termination.
    controller->model()->setLibraryDirty(true);
    EXPECT_TRUE(controller->saveModelNow());
    EXPECT_FALSE(controller->model()->hasPendingSave());
}

// Uses the base fixture unchanged.
class LoadingAlertTest : public ControllerTest {};

// Each failing loading result maps to a title, message and button key, and only the first two
// results open the download page.
TEST_F(LoadingAlertTest, EveryResultHasItsTextsAndButton) {
    using C = SonelloController;
    const struct {
        int result;
        const char* title;
        const char* button;
        bool download;
    } cases[] = {
        {C::iTunesNotInstalled, "iTunesNotInstalled_Title", "iTunesNotInstalled_Download", true},
        {C::iTunesTooOld, "iTunesTooOld_Title", "iTunesTooOld_Download", true},
        {C::iTunesXMLError, "iTunesXMLError_Title", "iTunesXMLError_Quit", false},
        {C::iTunesLibraryEmpty, "iTunesLibraryEmpty_Title", "iTunesLibraryEmpty_Quit", false},
    };
    for (const auto& c : cases) {
        const SonelloLoadingAlert alert = SonelloLoadingAlert::forResult(c.result, nullptr);
        ASSERT_TRUE(alert.hasTexts()) << c.result;
        EXPECT_STREQ(alert.titleKey, c.title);
        EXPECT_STREQ(alert.buttonKey, c.button);
        // The message key is the title key with its six-character "_Title" suffix replaced, so
        // X_Title becomes X_Message.
        EXPECT_EQ(std::string(alert.messageKey), std::string(c.title, std::strlen(c.title) - 6) + "_Message");
        EXPECT_EQ(alert.opensDownloadPage, c.download);
        // Every key has an English text.
        for (const char* key : {alert.titleKey, alert.messageKey, alert.buttonKey})
            EXPECT_NE(kelo::String::localized(key).stdString(), key);
    }
    // The success result and an unknown value such as 77 have no alert texts.
    EXPECT_FALSE(SonelloLoadingAlert::forResult(C::iTunesInitializationOK, nullptr).hasTexts());
    EXPECT_FALSE(SonelloLoadingAlert::forResult(77, nullptr).hasTexts());
}

// Both library versions yield the too-old result, but when the library has no version the alert
// uses the no-version title instead; the library is passed so forResult can look at its version.
TEST_F(LoadingAlertTest, ALibraryWithoutAVersionIsNotCalledOld) {
    const struct {
        const char* version;
        const char* title;
    } cases[] = {{"6.0.3", "iTunesTooOld_Title"}, {"", "iTunesNoVersion_Title"}};
    for (const auto& c : cases) {
        // Each case writes a three-track library with its version and starts the controller
        // afresh.
        modeltest::writeLibraryFile(libraryPath, 3, c.version);
        start();
        ASSERT_TRUE(waitForLoading());
        ASSERT_EQ(controller->loadingResult(), SonelloController::iTunesTooOld);
        const auto alert = SonelloLoadingAlert::forResult(controller->loadingResult(), controller->model()->library());
        EXPECT_STREQ(alert.titleKey, c.title) << c.version;
        EXPECT_NE(kelo::String::localized(alert.messageKey).stdString(), alert.messageKey);
        // Advancing the loop by the post-loading delay lets the controller move past the failed
        // load before the next case starts.
        loop->advance(SonelloController::continueAfterLoadingSeconds);
    }
}

}  // namespace
