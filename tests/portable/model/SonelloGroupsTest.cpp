/*
 * Tests SonelloGroups, the collection in which a default group at index 0 holds every eligible
 * library track that no other group claims. A collection is built from a stored dictionary and a
 * TestModel library. Creating it either makes the default group or loads the stored groups,
 * filling each group from its saved track IDs. Moving tracks between groups resets their status
 * records and notifies the model's update hook, and _privateUpdateDefaultGroup hands unclaimed
 * tracks back to the default group. The last test ties SonelloAlbum::stillUsed to the global
 * current model.
 */
#include "portable/model/SonelloGroups.h"

#include "ModelFixtures.h"
#include "keloCore/Array.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloTrackStatus.h"

#include <gtest/gtest.h>

namespace {

using kelo::String;
using modelfixtures::TestModel;
using modelfixtures::TrackRow;

// The IDs are sorted so that the checks do not depend on the order in which a group lists its
// members.
std::vector<int64_t> memberIDs(const std::shared_ptr<SonelloGroup>& group) {
    std::vector<int64_t> ids;
    for (const auto& track : group->tracks()) ids.push_back(track->persistentID());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A library of five audio tracks (one with a negative ID), a video and a stream.
std::shared_ptr<TestModel> smallLibrary() {
    auto model = std::make_shared<TestModel>();
    model->add(5, {"e", "B", 1, "", false, "Ann", "", false, 2});
    model->add(-7, {"m", "C"});
    model->add(1, {"a", "A", 1, "", false, "Ann", "", false, 1});
    model->add(2, {"b", "A", 1, "", false, "Ann", "", false, 2});
    model->add(3, {"c", "B", 1, "", false, "Ann", "", false, 1});
    model->add(8, {"video", "V"}, "File", true);
    model->add(9, {"stream", "S"}, "URL");
    return model;
}

TEST(SonelloGroups, StateWithoutGroupsHasTheDefaultGroup) {
    auto model = smallLibrary();
    kelo::MutableDictionary stored(0);
    // With no "Groups" key stored, a single default group is created and written into the stored
    // dictionary.
    auto groups = SonelloGroups::create(stored, model);
    ASSERT_EQ(groups->groupCount(), 1);
    auto defaultGroup = groups->groupAtIndex(0);
    EXPECT_TRUE(defaultGroup->isDefaultGroup());
    EXPECT_EQ(defaultGroup->title(), String::localized("DefaultGroupTitle"));
    EXPECT_EQ(memberIDs(defaultGroup), (std::vector<int64_t>{-7, 1, 2, 3, 5}));
    // Every library ID is recorded, in ascending signed order, the video and stream too.
    kelo::Array ids = defaultGroup->dictionary().arrayForKey(String("Tracks"));
    std::vector<int64_t> recorded;
    for (kelo::CFIndex i = 0; i < ids.count(); ++i) recorded.push_back(ids.int64AtIndex(i));
    EXPECT_EQ(recorded, (std::vector<int64_t>{-7, 1, 2, 3, 5, 8, 9}));
    // The collection dictionary is what the state file saves.
    EXPECT_EQ(stored.arrayForKey(String("Groups")).count(), 1);
    EXPECT_EQ(groups->groupAtIndex(0), defaultGroup);
    // An index past the end returns nullptr.
    EXPECT_EQ(groups->groupAtIndex(1), nullptr);
}

TEST(SonelloGroups, TracksMoveBetweenGroupsAndBack) {
    auto model = smallLibrary();
    auto groups = SonelloGroups::create(kelo::MutableDictionary(0), model);
    auto party = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
    party->setTitle(String("Party"));
    groups->insertGroupAtIndex(party, 1, false);
    party->addTrack(model->tracks[1]);
    party->addTrack(model->tracks[3]);
    // The tracks claimed by the party group leave the default group only when it is updated.
    groups->_privateUpdateDefaultGroup();

    auto defaultGroup = groups->groupAtIndex(0);
    EXPECT_EQ(memberIDs(defaultGroup), (std::vector<int64_t>{-7, 2, 5}));
    EXPECT_EQ(groups->groupAtIndex(1), party);
    EXPECT_FALSE(party->isDefaultGroup());
    EXPECT_EQ(groups->findGroupForTrack(1), party);
    EXPECT_EQ(groups->findGroupForTrack(2), defaultGroup);
    // The video belongs to no group, so there is nothing to find.
    EXPECT_EQ(groups->findGroupForTrack(8), nullptr);
    EXPECT_EQ(groups->indexOfGroupWithUUID(party->uuid()), 1);
    // An unknown UUID gives -1 from the index lookup and nullptr from groupWithUUID.
    EXPECT_EQ(groups->indexOfGroupWithUUID(String("00000000-0000-0000-0000-000000000000")), -1);
    EXPECT_EQ(groups->groupWithUUID(party->uuid()), party);

    // Index 0 is the default group's alone.
    auto intruder = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
    groups->insertGroupAtIndex(intruder, 0, true);
    groups->removeGroupAtIndex(0, true);
    EXPECT_EQ(groups->groupCount(), 2);
    // Whatever became of the inserted group, the default group is still at index 0 and the count
    // is back to two.
    EXPECT_EQ(groups->groupAtIndex(0), defaultGroup);

    groups->removeGroupAtIndex(1, true);
    EXPECT_EQ(groups->groupCount(), 1);
    // Removing the party group returns its tracks to the default group.
    EXPECT_EQ(memberIDs(defaultGroup), (std::vector<int64_t>{-7, 1, 2, 3, 5}));
    EXPECT_EQ(groups->groupWithUUID(party->uuid()), nullptr);
    EXPECT_EQ(groups->findGroupForTrack(1), defaultGroup);
}

// A track that enters a group starts over in the table: its run-time state
// is reset (the stored results stay) and the status updater reads it again.
TEST(SonelloGroups, AddedTrackHasItsRecordResetAndRefreshed) {
    auto model = smallLibrary();
    // The records exist before the collection, so loading already finds them.
    const auto& records = model->makeRecords();
    auto prepare = [&](int64_t id) {
        auto status = records->statusForTrack(id, true);
        // The analyzing result is a stored result that survives a reset; state, comment flag and
        // progress are run-time values that are reset.
        status->setAnalyzingResult(-4.5, 20000.0, kelo::Date(500.0));
        status->setState(SonelloStatus::StateSuccess);
        status->setCommentRemoved(true);
        status->addExpectedProgress(10.0);
        status->didMakeProgress(4.0);
        return status;
    };
    auto moved = prepare(1);
    auto video = prepare(8);
    auto stayed = prepare(2);

    auto groups = SonelloGroups::create(kelo::MutableDictionary(0), model);
    // Loading added every track to the default group: nothing was running yet.
    std::vector<int64_t> refreshed;
    model->setTrackNeedsUpdateHook([&](const std::shared_ptr<iTunesTrack>& track) {
        refreshed.push_back(track->persistentID());
    });
    // The run-time state is set again after loading, so that later resets can be seen.
    for (const auto& status : {moved, video, stayed}) {
        status->setState(SonelloStatus::StateSuccess);
        status->setCommentRemoved(true);
        status->addExpectedProgress(10.0);
        status->didMakeProgress(5.0);
    }

    auto party = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
    groups->insertGroupAtIndex(party, 1, false);
    // Track 1 is taken out of the default group before joining the party group.
    groups->groupAtIndex(0)->removeTrack(model->tracks[1]);
    party->addTrack(model->tracks[1]);
    party->addTrack(model->tracks[3]);  // no record: none is made
    party->addTrack(model->tracks[8]);  // a video never enters the list

    // Only track 1 is reported, because track 3 has no record and the video is not admitted.
    EXPECT_EQ(refreshed, (std::vector<int64_t>{1}));
    EXPECT_EQ(moved->state(), SonelloStatus::StateNone);
    EXPECT_FALSE(moved->commentRemoved());
    EXPECT_EQ(moved->progress(), 0.0);
    double gain = 0, peak = 0;
    // The stored gain of -4.5 survives the reset.
    EXPECT_TRUE(moved->analyzingResult(gain, peak));
    EXPECT_EQ(gain, -4.5);
    // Adding a track without a record does not create one.
    EXPECT_EQ(records->statusForTrack(3, false), nullptr);
    for (const auto& untouched : {video, stayed}) {
        EXPECT_EQ(untouched->state(), SonelloStatus::StateSuccess);
        EXPECT_TRUE(untouched->commentRemoved());
        EXPECT_GT(untouched->progress(), 0.0);
    }

    // The default-group update re-adds the tracks no other group holds.
    refreshed.clear();
    groups->_privateUpdateDefaultGroup();
    // Of the tracks the update re-adds, only 2 has a record, so only 2 is reported and reset.
    EXPECT_EQ(refreshed, (std::vector<int64_t>{2}));
    EXPECT_EQ(stayed->state(), SonelloStatus::StateNone);

    // Without an updater the record is still reset.
    model->setTrackNeedsUpdateHook(nullptr);
    refreshed.clear();
    moved->setState(SonelloStatus::StateError);
    party->removeTrack(model->tracks[1]);
    party->addTrack(model->tracks[1]);
    EXPECT_TRUE(refreshed.empty());
    EXPECT_EQ(moved->state(), SonelloStatus::StateNone);
}

TEST(SonelloGroups, StoredGroupsLoadTheirTracks) {
    auto model = smallLibrary();
    // As read from a state file: a second group holding two known IDs and
    // one the library no longer has; the default group's list is stale.
    kelo::MutableDictionary stored(0);
    kelo::MutableArray array(0);
    kelo::MutableDictionary first(0);
    first.add(String("UUID"), String("11111111-1111-1111-1111-111111111111"));
    // The first stored group has an empty track list, and it becomes the default group.
    first.add(String("Tracks"), kelo::MutableArray(0));
    kelo::MutableDictionary second(0);
    second.add(String("UUID"), String("22222222-2222-2222-2222-222222222222"));
    second.add(String("Title"), String("Kept"));
    kelo::MutableArray ids(0);
    // ID 404 is not in the library.
    for (int64_t id : {int64_t(5), int64_t(404), int64_t(-7)}) ids.add(kelo::Number(id));
    second.add(String("Tracks"), ids);
    array.add(first);
    array.add(second);
    stored.add(String("Groups"), array);

    auto groups = SonelloGroups::create(stored, model);
    auto kept = groups->groupAtIndex(1);
    EXPECT_EQ(kept->title(), String("Kept"));
    // The unknown ID is not a member, but all three IDs stay in the group's stored list.
    EXPECT_EQ(memberIDs(kept), (std::vector<int64_t>{-7, 5}));
    EXPECT_EQ(kept->dictionary().arrayForKey(String("Tracks")).count(), 3);
    // The default group keeps the first element's UUID and takes the eligible tracks that "Kept"
    // does not hold.
    EXPECT_EQ(memberIDs(groups->groupAtIndex(0)), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(groups->groupAtIndex(0)->uuid(), String("11111111-1111-1111-1111-111111111111"));
}

TEST(SonelloGroups, ElementsWithoutUUIDGetOne) {
    auto model = smallLibrary();
    kelo::MutableDictionary stored(0);
    kelo::MutableArray array(0);
    array.add(kelo::MutableDictionary(0));
    array.add(kelo::MutableDictionary(0));
    stored.add(String("Groups"), array);
    auto groups = SonelloGroups::create(stored, model);
    EXPECT_EQ(groups->indexOfGroupWithUUID(String("nope")), -1);
    // UUIDs are written into the stored dictionaries themselves, so they persist with the state.
    for (kelo::CFIndex i = 0; i < 2; ++i)
        EXPECT_EQ(array.at<kelo::Dictionary>(i).stringForKey(String("UUID")).length(), 36);
}

TEST(SonelloGroups, StillUsedFollowsTheCurrentModel) {
    auto model = smallLibrary();
    auto groups = SonelloGroups::create(kelo::MutableDictionary(0), model);
    auto defaultGroup = groups->groupAtIndex(0);
    defaultGroup->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
    defaultGroup->setAlbumsDirty();
    defaultGroup->_privateUpdateAlbums();
    auto album = defaultGroup->albumForTrack(1);
    ASSERT_TRUE(album);
    // Without a current model, stillUsed returns nullptr even for an album in use.
    EXPECT_EQ(album->stillUsed(), nullptr);  // no current model yet

    SonelloModelBase::setCurrentModel(model);
    // With a current model, an album in use returns that model.
    EXPECT_EQ(album->stillUsed(), model);

    auto party = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
    groups->insertGroupAtIndex(party, 1, false);
    party->addTrack(model->tracks[1]);
    party->addTrack(model->tracks[2]);
    party->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
    groups->_privateUpdateDefaultGroup();
    party->_privateUpdateAlbums();
    auto partyAlbum = party->albumForTrack(1);
    EXPECT_EQ(partyAlbum->stillUsed(), model);
    // Album A left the default group: its old object is no longer in use.
    defaultGroup->_privateUpdateAlbums();
    EXPECT_EQ(album->stillUsed(), nullptr);

    groups->removeGroupAtIndex(1, true);
    // Removing the group also retires its albums.
    EXPECT_EQ(partyAlbum->stillUsed(), nullptr);

    SonelloModelBase::setCurrentModel(std::make_shared<TestModel>());
    // A different current model makes even an album still in use report nullptr.
    EXPECT_EQ(defaultGroup->albumForTrack(3)->stillUsed(), nullptr);
    // The current model is global, so it is cleared to keep it from reaching other tests.
    SonelloModelBase::setCurrentModel(nullptr);
}

}  // namespace
