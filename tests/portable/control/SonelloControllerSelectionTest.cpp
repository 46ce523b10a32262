// SONELLO_THREADED_TEST: each test starts the controller, which loads on its own thread.
#include "portable/control/SonelloController.h"

#include "keloCore/Dictionary.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloOptions.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace controllertest;

namespace {

// Library of 21 tracks: "Album 0" and "Album 1" with ten tracks each, then
// "Album 2" with track 21 alone.
class SelectionTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        startWithLibrary(21, 10);
        group = controller->selectedGroup();
        ASSERT_TRUE(group);
        // Tracks of an album together (new groups keep every track alone).
        group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        controller->tracksTableController()->reloadItems(true, false);
        albums = group->albums();
        ASSERT_EQ(albums.size(), 3u);
    }
    std::vector<std::string> displayedAlbumNames() {
        group->_privateUpdateAlbums();
        std::vector<std::string> names;
        for (const auto& album : group->displayedAlbums())
            names.push_back(album->album().stdString());
        return names;
    }
    std::vector<int32_t> criteria() {
        auto options = group->sortOptions();
        return options ? options->criteria() : std::vector<int32_t>{};
    }
    // A second group after the default group, holding track 21 (Album 2).
    std::shared_ptr<SonelloGroup> addSecondGroup() {
        auto groups = controller->model()->groups();
        auto second = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
        second->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        groups->insertGroupAtIndex(second, 1, false);
        second->addTrack(track(21));
        groups->_privateUpdateDefaultGroup();
        second->_privateUpdateAlbums();
        return second;
    }
    std::vector<std::shared_ptr<SonelloListItem>> scrolls() const { return controller->scrolledTo; }
    std::shared_ptr<SonelloListItem> albumItem(int index) {
        return SonelloListItem::itemForAlbum(albums.at(index));
    }

    std::shared_ptr<SonelloGroup> group;
    std::vector<std::shared_ptr<SonelloAlbum>> albums;
};

using Items = std::vector<std::shared_ptr<SonelloListItem>>;

}  // namespace

// -- sorting

TEST_F(SelectionTest, ColumnClicksMoveTheCriterionToTheFrontOrFlipTheDirection) {
    EXPECT_EQ(controller->selectedPrimarySortCriterium(), iTunesTrackSortCriteriumAlbum);
    EXPECT_FALSE(controller->sortingDescending());
    EXPECT_EQ(group->sortOptions(), nullptr);

    struct Step {
        iTunesTrackSortCriterium click;
        std::vector<int32_t> criteria;
        bool descending;
        std::vector<std::string> albums;
    };
    const std::vector<Step> steps = {
        // The current primary criterion (album, without options) flips the direction.
        {iTunesTrackSortCriteriumAlbum, {3}, true, {"Album 2", "Album 1", "Album 0"}},
        // A new criterion goes to the front, ascending.
        {iTunesTrackSortCriteriumArtist, {2, 3}, false, {"Album 0", "Album 1", "Album 2"}},
        {iTunesTrackSortCriteriumArtist, {2, 3}, true, {"Album 2", "Album 1", "Album 0"}},
        // Equal genres: the artist decides.
        {iTunesTrackSortCriteriumGenre, {4, 2, 3}, false, {"Album 0", "Album 1", "Album 2"}},
        // An older criterion comes back to the front, ascending again.
        {iTunesTrackSortCriteriumAlbum, {3, 4, 2}, false, {"Album 0", "Album 1", "Album 2"}},
        {iTunesTrackSortCriteriumAlbum, {3, 4, 2}, true, {"Album 2", "Album 1", "Album 0"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.click);
        controller->setPrimarySortCriteriumOrToggleDirectionIfEqual(step.click);
        EXPECT_EQ(criteria(), step.criteria);
        EXPECT_EQ(controller->sortingDescending(), step.descending);
        EXPECT_EQ(controller->selectedPrimarySortCriterium(), step.criteria.front());
        EXPECT_EQ(displayedAlbumNames(), step.albums);
        // The table, the status line and the header follow.
        EXPECT_EQ(controller->screen.tableRows, step.albums);
        EXPECT_EQ(controller->screen.statusText, "21 tracks in 3 albums");
        EXPECT_EQ(controller->screen.sortColumn, step.criteria.front());
        EXPECT_EQ(controller->screen.sortDescending, step.descending);
    }
}

TEST_F(SelectionTest, SettingTheAlbumCriterionOnAGroupWithoutOptionsKeepsItAscending) {
    controller->setPrimarySortCriterium(iTunesTrackSortCriteriumAlbum);
    EXPECT_EQ(criteria(), (std::vector<int32_t>{3}));
    EXPECT_FALSE(controller->sortingDescending());
    controller->toggleSortDirection();
    controller->setPrimarySortCriterium(iTunesTrackSortCriteriumAlbum);  // the same criterion keeps the direction
    EXPECT_TRUE(controller->sortingDescending());
    // An empty criterion list counts as the album criterion.
    group->setSortOptions(std::make_shared<SortOptions>());
    EXPECT_EQ(controller->selectedPrimarySortCriterium(), iTunesTrackSortCriteriumAlbum);
}

TEST_F(SelectionTest, WithoutSelectedGroupSortingAndSearchingDoNothing) {
    controller->setSelectedGroup(nullptr, false);
    const RecordingController::Screen before = controller->screen;
    EXPECT_TRUE(before.tableRows.empty());
    EXPECT_EQ(before.statusText, "");
    EXPECT_EQ(before.sortColumn, -1);
    controller->setPrimarySortCriteriumOrToggleDirectionIfEqual(iTunesTrackSortCriteriumTitle);
    controller->toggleSortDirection();
    controller->setSearchString(kelo::String("Song"), true);
    EXPECT_EQ(controller->screen, before);
    EXPECT_EQ(controller->selectedPrimarySortCriterium(), -1);
    EXPECT_FALSE(controller->sortingDescending());
    EXPECT_EQ(group->sortOptions(), nullptr);
    EXPECT_TRUE(group->searchFilter().isNull());
    EXPECT_FALSE(controller->areItemsSelected());
    EXPECT_TRUE(controller->selectedItemsOfSelectedGroup().empty());
}

// -- selection and search

TEST_F(SelectionTest, SearchFiltersTheTableAndSelectingAnotherGroupStartsItAfresh) {
    controller->setSearchString(kelo::String("Song 21"), false);
    EXPECT_EQ(displayedAlbumNames(), (std::vector<std::string>{"Album 2"}));
    controller->setSearchString(kelo::String("Song 7"), true);  // Song 7 and Song 17
    EXPECT_EQ(displayedAlbumNames(), (std::vector<std::string>{"Album 0", "Album 1"}));
    // The window shows the group with the search text and the albums found;
    // the status line counts the whole group.
    const RecordingController::Screen& searched = controller->screen;
    EXPECT_EQ(searched.groupsTableSelection, group->title().stdString());
    EXPECT_EQ(searched.optionsGroup, group->title().stdString());
    EXPECT_TRUE(searched.addGroupEnabled);
    EXPECT_FALSE(searched.removeGroupEnabled);  // the default group
    EXPECT_FALSE(searched.welcomeShown);
    EXPECT_EQ(searched.searchText, "Song 7");
    EXPECT_TRUE(searched.searchEnabled);
    EXPECT_EQ(searched.tableRows, (std::vector<std::string>{"Album 0", "Album 1"}));
    EXPECT_EQ(searched.statusText, "21 tracks in 3 albums");
    controller->setPrimarySortCriterium(iTunesTrackSortCriteriumTitle);

    // Another group: its own search and order start empty; coming back
    // resets the first group's as well.
    auto second = addSecondGroup();
    controller->setSelectedGroup(second, false);
    const RecordingController::Screen& onSecond = controller->screen;
    EXPECT_EQ(onSecond.groupsTableSelection, second->title().stdString());
    EXPECT_EQ(onSecond.optionsGroup, second->title().stdString());
    EXPECT_TRUE(onSecond.removeGroupEnabled);  // not the default group: deletable
    EXPECT_EQ(onSecond.searchText, "");
    EXPECT_TRUE(onSecond.searchEnabled);
    EXPECT_EQ(onSecond.tableRows, (std::vector<std::string>{"Album 2"}));
    EXPECT_EQ(onSecond.statusText, "1 tracks in 1 albums");
    controller->setSelectedGroup(group, false);
    EXPECT_TRUE(group->searchFilter().isNull());
    EXPECT_EQ(group->sortOptions(), nullptr);

    // Reselecting without force changes nothing.
    const RecordingController::Screen again = controller->screen;
    EXPECT_EQ(again.tableRows, (std::vector<std::string>{"Album 0", "Album 1"}));
    controller->setSelectedGroup(group, false);
    EXPECT_EQ(controller->screen, again);

    controller->setSearchString(kelo::String("Song 21"), false);
    controller->clearSearchString(true);
    EXPECT_EQ(displayedAlbumNames(), (std::vector<std::string>{"Album 0", "Album 1"}));  // Album 2 moved away
}

TEST_F(SelectionTest, SelectedItemsAreTheTablesSelectionOfTheSelectedGroup) {
    auto tables = controller->tracksTableController();
    tables->setSelectedItems(Items{albumItem(1)}, true);  // asks the table
    EXPECT_EQ(controller->calls.back(), "tracksTable_select 1");
    EXPECT_FALSE(controller->areItemsSelected());
    tables->setSelectedItems(Items{albumItem(1)}, false);  // the table reports back
    EXPECT_TRUE(controller->areItemsSelected());
    EXPECT_EQ(controller->selectedItemsOfSelectedGroup(), Items{albumItem(1)});
    controller->setSelectedGroup(nullptr, false);
    EXPECT_FALSE(controller->areItemsSelected());
    EXPECT_TRUE(controller->selectedItemsOfSelectedGroup().empty());
}

// -- autoscroll

TEST_F(SelectionTest, AutoscrollMovesOnlyForwardAndMergesRequestsWithinATenthOfASecond) {
    controller->autoscrollToAlbum(albums[1]);
    controller->autoscrollToAlbum(albums[2]);
    controller->autoscrollToAlbum(albums[0]);  // earlier row: ignored
    EXPECT_TRUE(scrolls().empty());
    loop->advance(0.1);
    EXPECT_EQ(scrolls(), Items{albumItem(2)});

    controller->autoscrollToAlbum(albums[1]);
    loop->advance(1.0);
    EXPECT_EQ(scrolls(), Items{albumItem(2)});

    // Processing starts again: the target is forgotten, earlier rows count again.
    controller->resetAutoscroll();
    controller->autoscrollToAlbum(albums[0]);
    loop->advance(0.1);
    EXPECT_EQ(scrolls(), (Items{albumItem(2), albumItem(0)}));
}

TEST_F(SelectionTest, AutoscrollWaitsTenSecondsAfterTheUsersLastTouch) {
    controller->userInteractionOnTables();
    EXPECT_FALSE(controller->autoscrollAllowed());
    controller->autoscrollToAlbum(albums[1]);
    loop->advance(5.0);
    controller->userInteractionOnTables();  // a new touch restarts the ten seconds
    loop->advance(9.9);
    EXPECT_FALSE(controller->autoscrollAllowed());
    controller->autoscrollToAlbum(albums[1]);
    loop->advance(0.05);
    EXPECT_TRUE(scrolls().empty());
    loop->advance(0.1);
    EXPECT_TRUE(controller->autoscrollAllowed());
    controller->autoscrollToAlbum(albums[1]);
    loop->advance(0.1);
    EXPECT_EQ(scrolls(), Items{albumItem(1)});

    // A touch after the request but before the scroll holds it back.
    controller->autoscrollToAlbum(albums[2]);
    controller->userInteractionOnTables();
    loop->advance(0.1);
    EXPECT_EQ(scrolls(), Items{albumItem(1)});
    // resetAutoscroll forgets the touch.
    controller->resetAutoscroll();
    EXPECT_TRUE(controller->autoscrollAllowed());
}

TEST_F(SelectionTest, AutoscrollIsRefusedInManualGroupsAndUnderAnotherOrder) {
    struct Case {
        const char* name;
        int16_t mode;
        std::vector<int32_t> criteria;  // empty: no sort options
        bool descending;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"automatic, album order", SonelloOptions::OperationModeAutomatic, {}, false, true},
        {"automatic, album ascending", SonelloOptions::OperationModeAutomatic, {3, 1}, false, true},
        {"automatic, album descending", SonelloOptions::OperationModeAutomatic, {3}, true, false},
        {"automatic, by title", SonelloOptions::OperationModeAutomatic, {1, 3}, false, false},
        {"ignored group", SonelloOptions::OperationModeIgnore, {}, false, true},
        {"manual group", SonelloOptions::OperationModeManual, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        group->options()->setOperationMode(c.mode);
        std::shared_ptr<SortOptions> options;
        if (!c.criteria.empty()) {
            options = std::make_shared<SortOptions>();
            for (auto it = c.criteria.rbegin(); it != c.criteria.rend(); ++it)
                options->setPrimaryCriterium(*it);
            options->setDescending(c.descending);
        }
        group->setSortOptions(options);
        EXPECT_EQ(controller->autoscrollAllowed(), c.allowed);
        controller->resetAutoscroll();
        controller->scrolledTo.clear();
        controller->autoscrollToAlbum(albums[2]);
        loop->advance(0.1);
        EXPECT_EQ(scrolls().size(), c.allowed ? 1u : 0u);
    }
    // With no group selected nothing stands in the way.
    controller->setSelectedGroup(nullptr, false);
    EXPECT_TRUE(controller->autoscrollAllowed());
}

TEST_F(SelectionTest, AutoscrollToATrackUsesTheAlbumRowForSingleTracksAndTheTrackRowOtherwise) {
    // Album 1 expanded: rows are Album 0, Album 1, its ten tracks, Album 2.
    albumItem(1)->setExpanded(true);
    controller->autoscrollToTrack(track(15));
    loop->advance(0.1);
    ASSERT_EQ(scrolls().size(), 1u);
    EXPECT_EQ(scrolls()[0], SonelloListItem::itemForTrack(track(15)));
    EXPECT_EQ(controller->tracksTable_rowForItem(scrolls()[0]), 6);
    controller->autoscrollToTrack(track(12));  // an earlier row
    controller->autoscrollToTrack(track(21));  // alone in its album: the album's row
    loop->advance(0.1);
    EXPECT_EQ(scrolls(), (Items{SonelloListItem::itemForTrack(track(15)), albumItem(2)}));
}

TEST_F(SelectionTest, AutoscrollFollowsTheWorkIntoLaterGroupsButNotBack) {
    auto second = addSecondGroup();
    group->_privateUpdateAlbums();
    auto firstAlbums = group->albums();
    ASSERT_EQ(firstAlbums.size(), 2u);
    controller->autoscrollToAlbum(firstAlbums[1]);
    loop->advance(0.1);
    ASSERT_EQ(scrolls().size(), 1u);

    // Work reaches the second group: it is selected and scrolled to.
    auto secondAlbum = second->albums().at(0);
    controller->autoscrollToAlbum(secondAlbum);
    EXPECT_EQ(controller->selectedGroup(), second);
    loop->advance(0.1);
    EXPECT_EQ(scrolls().back(), SonelloListItem::itemForAlbum(secondAlbum));

    // A late report from the first group neither reselects it nor scrolls.
    controller->autoscrollToAlbum(firstAlbums[1]);
    loop->advance(0.1);
    EXPECT_EQ(controller->selectedGroup(), second);
    EXPECT_EQ(scrolls().size(), 2u);
}

// -- reports of the running jobs

TEST_F(SelectionTest, JobReportsRedrawTheRowsOfTheSelectedGroupOnly) {
    controller->reloaded.clear();
    controller->trackChanged(track(15));
    controller->trackChanged(track(21));  // alone in its album: the album's row
    EXPECT_EQ(controller->reloaded, (Items{SonelloListItem::itemForTrack(track(15)), albumItem(2)}));

    controller->reloaded.clear();
    ASSERT_EQ(albums[0]->listItem(), nullptr);
    controller->albumChanged(albums[0]);  // never shown: nothing to redraw
    EXPECT_TRUE(controller->reloaded.empty());
    controller->albumChanged(albums[1]);
    EXPECT_TRUE(controller->reloaded.empty());
    albumItem(1);
    controller->albumChanged(albums[1]);
    EXPECT_EQ(controller->reloaded, Items{albumItem(1)});

    // Another group selected: reports about this one redraw nothing.
    auto second = addSecondGroup();
    controller->setSelectedGroup(second, false);
    controller->reloaded.clear();
    controller->trackChanged(track(15));
    controller->albumChanged(albums[1]);
    EXPECT_TRUE(controller->reloaded.empty());
    controller->trackChanged(track(21));
    EXPECT_EQ(controller->reloaded, Items{SonelloListItem::itemForAlbum(second->albums().at(0))});
}
