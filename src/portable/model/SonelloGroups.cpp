/*
 * Keeps the groups as dictionaries in the "Groups" array, with element 0 as the default group and
 * the others made by the user. A fast group reads one element without loading tracks; groupAtIndex
 * caches a loaded group per UUID so callers share one object. _trackGroups maps persistent IDs to
 * group UUIDs, filled as groups add and drop tracks, and findGroupForTrack reads it first. create
 * fills the default group with every library track in no other group.
 */
#include "portable/model/SonelloGroups.h"

#include "keloCore/Array.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/ModelLock.h"
#include "portable/model/SonelloModelBase.h"

#include <set>

namespace {

const kelo::String& groupsKey() {
    static const kelo::String key("Groups");
    return key;
}

}  // namespace

// The update needs shared_from_this, so it can only run once the new object is owned by a
// shared_ptr, never in the constructor.
std::shared_ptr<SonelloGroups> SonelloGroups::create(const kelo::MutableDictionary& dictionary,
                                                     const std::shared_ptr<SonelloModelBase>& model) {
    auto groups = std::make_shared<SonelloGroups>(dictionary, model);
    groups->_privateUpdateDefaultGroup();
    return groups;
}

SonelloGroups::SonelloGroups(const kelo::MutableDictionary& dictionary, const std::shared_ptr<SonelloModelBase>& model)
    : _model(model), _dictionary(dictionary) {}

SonelloGroups::~SonelloGroups() = default;

// A missing "Groups" becomes an empty mutable array, and an unchangeable one becomes a mutable
// copy, so inserts and removals reach the state file.
kelo::MutableArray SonelloGroups::_privateGroupsArray() {
    kelo::MutableArray array = _dictionary.mutableArrayForKey(groupsKey());
    if (array.isNull()) {
        kelo::Array stored = _dictionary.arrayForKey(groupsKey());
        array = stored.isNull() ? kelo::MutableArray(0) : kelo::MutableArray(kelo::asCopy, stored);
        _dictionary.add(groupsKey(), array);
    }
    return array;
}

kelo::MutableDictionary SonelloGroups::_privateGroupDictionaryAtIndex(const kelo::MutableArray& array,
                                                                     int64_t index) {
    kelo::MutableDictionary dictionary = array.at<kelo::MutableDictionary>(index);
    if (dictionary.isNull()) {
        // An element that is no dictionary (or can't be changed) becomes one
        // that can, keeping what it held.
        kelo::Dictionary stored = array.at<kelo::Dictionary>(index);
        dictionary = stored.isNull() ? kelo::MutableDictionary(0) : kelo::MutableDictionary(kelo::asCopy, stored);
        // Removing and inserting at the same index keeps every other group's position.
        kelo::MutableArray(array).remove(index);
        kelo::MutableArray(array).insert(index, dictionary);
    }
    return dictionary;
}

int64_t SonelloGroups::groupCount() {
    ModelLock lock;
    return _privateGroupsArray().count();
}

// Makes an uncached group on each call, only to read the element's dictionary; null when the index
// is outside 0 to count − 1.
std::shared_ptr<SonelloGroup> SonelloGroups::_privateFastGroupAtIndex(int64_t index) {
    kelo::MutableArray array = _privateGroupsArray();
    if (index < 0 || index >= array.count()) return nullptr;
    return std::make_shared<SonelloGroup>(_privateGroupDictionaryAtIndex(array, index), shared_from_this());
}

std::shared_ptr<SonelloGroup> SonelloGroups::groupAtIndex(int64_t index) {
    ModelLock lock;
    auto fast = _privateFastGroupAtIndex(index);
    if (!fast) return nullptr;
    // uuid() stores a new UUID when the element had none, so the cache key stays the same on later
    // calls.
    const kelo::String uuid = fast->uuid();
    auto cached = _groupCache.find(uuid);
    if (cached != _groupCache.end()) return cached->second;
    // On a cache miss the group loads its member tracks from the library before it is cached.
    auto group = SonelloGroup::create(fast->dictionary(), shared_from_this(), true);
    _groupCache.emplace(uuid, group);
    return group;
}

std::shared_ptr<SonelloGroup> SonelloGroups::groupWithUUID(const kelo::String& uuid) {
    ModelLock lock;
    auto cached = _groupCache.find(uuid);
    if (cached != _groupCache.end()) return cached->second;
    // A group that isn't cached yet is found by scanning every element and then loaded through
    // groupAtIndex.
    const int64_t index = indexOfGroupWithUUID(uuid);
    return index < 0 ? nullptr : groupAtIndex(index);
}

int64_t SonelloGroups::indexOfGroupWithUUID(const kelo::String& uuid) {
    if (uuid.isNull()) return -1;
    ModelLock lock;
    const int64_t count = _privateGroupsArray().count();
    for (int64_t i = 0; i < count; ++i) {
        if (_privateFastGroupAtIndex(i)->uuid().view() == uuid.view()) return i;
    }
    return -1;
}

void SonelloGroups::insertGroupAtIndex(const std::shared_ptr<SonelloGroup>& group, int64_t index,
                                       bool updateDefaultGroup) {
    // Index 0 belongs to the default group, so nothing is inserted there; an index equal to the
    // count appends.
    if (!group || index <= 0) return;
    ModelLock lock;
    kelo::MutableArray array = _privateGroupsArray();
    if (index > array.count()) return;
    array.insert(index, group->dictionary());
    _groupCache[group->uuid()] = group;
    if (updateDefaultGroup) _privateUpdateDefaultGroup();
}

void SonelloGroups::removeGroupAtIndex(int64_t index, bool updateDefaultGroup) {
    // The default group at index 0 is never removed.
    if (index <= 0) return;
    ModelLock lock;
    kelo::MutableArray array = _privateGroupsArray();
    if (index >= array.count()) return;
    const kelo::String uuid = _privateFastGroupAtIndex(index)->uuid();
    array.remove(index);
    _groupCache.erase(uuid);
    if (updateDefaultGroup) _privateUpdateDefaultGroup();
}

std::shared_ptr<SonelloGroup> SonelloGroups::findGroupForTrack(int64_t persistentID) {
    ModelLock lock;
    auto known = _trackGroups.find(persistentID);
    if (known != _trackGroups.end()) {
        // A recorded UUID whose group is gone falls through to the scan below.
        if (auto group = groupWithUUID(known->second)) return group;
    }
    const int64_t count = groupCount();
    for (int64_t i = 0; i < count; ++i) {
        auto group = groupAtIndex(i);
        // albumForTrack rebuilds each group's albums when they are out of date, so this scan can
        // be slow.
        if (group->albumForTrack(persistentID)) return group;
    }
    return nullptr;
}

void SonelloGroups::trackMovedToGroup(int64_t persistentID, const kelo::String& uuid) {
    ModelLock lock;
    _trackGroups[persistentID] = uuid;
}

void SonelloGroups::trackRemovedFromGroup(int64_t persistentID) {
    ModelLock lock;
    _trackGroups.erase(persistentID);
}

void SonelloGroups::_privateUpdateDefaultGroup() {
    ModelLock lock;
    kelo::MutableArray array = _privateGroupsArray();
    // A collection without groups gets an empty dictionary as its default group.
    if (array.count() == 0) array.add(kelo::MutableDictionary(0));
    auto defaultGroup = groupAtIndex(0);
    defaultGroup->setTitle(kelo::String::localized("DefaultGroupTitle"));
    // The default group is refilled from scratch, after the title is reset.
    defaultGroup->removeAllTracks();

    auto model = _model.lock();
    if (!model) return;
    const SonelloModelBase::TrackMap& library = model->libraryTracks();
    std::set<int64_t> inOtherGroups;
    const int64_t count = array.count();
    // Starts at 1 to skip the default group; only eligible members appear in tracks().
    for (int64_t i = 1; i < count; ++i) {
        for (const auto& track : groupAtIndex(i)->tracks()) inOtherGroups.insert(track->persistentID());
    }
    // The library's map is in ascending signed order already.
    for (const auto& [id, track] : library) {
        // Example: library IDs 5, 7 and 9 with 7 in group 1 put 5 and then 9 into the default
        // group.
        if (!inOtherGroups.count(id)) defaultGroup->addTrack(track);
    }
}
