#pragma once

#include "keloCore/Dictionary.h"
#include "keloCore/String.h"

#include <cstdint>
#include <map>
#include <memory>

class SonelloGroup;
class SonelloModelBase;

// The ordered groups of the state file's "Groups" dictionary, one object
// per group. The first group, the default group, always holds every
// library track that no other group holds. All operations hold the model
// lock, which is recursive: groups and collection call each other.
class SonelloGroups : public std::enable_shared_from_this<SonelloGroups> {
public:
    // Keeps the dictionary and a weak reference to the model, then fills
    // the default group.
    static std::shared_ptr<SonelloGroups> create(const kelo::MutableDictionary& dictionary,
                                                 const std::shared_ptr<SonelloModelBase>& model);
    SonelloGroups(const kelo::MutableDictionary& dictionary, const std::shared_ptr<SonelloModelBase>& model);
    ~SonelloGroups();

    std::weak_ptr<SonelloModelBase> model() const { return _model; }
    const kelo::MutableDictionary& dictionary() const { return _dictionary; }

    int64_t groupCount();
    // The same object for the same group every time; null for an index out of range.
    std::shared_ptr<SonelloGroup> groupAtIndex(int64_t index);
    std::shared_ptr<SonelloGroup> groupWithUUID(const kelo::String& uuid);
    int64_t indexOfGroupWithUUID(const kelo::String& uuid);
    // Nothing goes before the default group (index 0 or below does
    // nothing), nor past the end.
    void insertGroupAtIndex(const std::shared_ptr<SonelloGroup>& group, int64_t index, bool updateDefaultGroup);
    // The default group (index 0) can't be removed.
    void removeGroupAtIndex(int64_t index, bool updateDefaultGroup);

    // The group holding the track, or null.
    std::shared_ptr<SonelloGroup> findGroupForTrack(int64_t persistentID);
    void trackMovedToGroup(int64_t persistentID, const kelo::String& uuid);
    void trackRemovedFromGroup(int64_t persistentID);

    // The default group: every library track that no other group holds.
    void _privateUpdateDefaultGroup();

private:
    // The "Groups" array, made (or made mutable) when needed.
    kelo::MutableArray _privateGroupsArray();
    // The element as a mutable dictionary (replacing anything else there).
    kelo::MutableDictionary _privateGroupDictionaryAtIndex(const kelo::MutableArray& array, int64_t index);
    // A short-lived group over the element, without its tracks, to read its UUID.
    std::shared_ptr<SonelloGroup> _privateFastGroupAtIndex(int64_t index);

    std::weak_ptr<SonelloModelBase> _model;
    kelo::MutableDictionary _dictionary;
    std::map<kelo::String, std::shared_ptr<SonelloGroup>> _groupCache;
    std::map<int64_t, kelo::String> _trackGroups;
};
