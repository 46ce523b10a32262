#pragma once

#include "keloCore/Dictionary.h"
#include "keloCore/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class iTunesTrack;
class SonelloAlbum;
class SonelloGroups;
class SonelloOptions;
class SortOptions;

// A set of the library's tracks with its own options. The state file keeps
// only the group's dictionary ("UUID", "Title", "Options", "Tracks"); the
// albums are computed from the member tracks by the album options, and the
// displayed albums are those with tracks passing the search text, sorted
// for the tracks table.
//
// Everything here runs under the model lock, the album building included:
// the main thread and job threads both ask for albums, and the building
// replaces the vectors they read.
class SonelloGroup : public std::enable_shared_from_this<SonelloGroup> {
public:
    // Over a group dictionary of the collection; with `loadTracks` the
    // member tracks are looked up in the player's library.
    static std::shared_ptr<SonelloGroup> create(const kelo::MutableDictionary& dictionary,
                                                const std::shared_ptr<SonelloGroups>& groups, bool loadTracks);
    SonelloGroup(const kelo::MutableDictionary& dictionary, const std::shared_ptr<SonelloGroups>& groups);
    ~SonelloGroup();

    // Whether a track can belong to a group: an audio file track with a
    // persistent ID (no video, no stream or shared-library track).
    static bool isTrackEligible(const std::shared_ptr<iTunesTrack>& track);

    const kelo::MutableDictionary& dictionary() const { return _dictionary; }
    std::weak_ptr<SonelloGroups> collection() const { return _collection; }

    // Made and stored on first request.
    kelo::String uuid();
    kelo::String title() const;
    void setTitle(const kelo::String& title);
    // Over "Options", added empty when missing.
    std::shared_ptr<SonelloOptions> options();

    // Records the persistent ID in "Tracks" (eligible or not) and adds an
    // eligible track to the member list.
    void addTrack(const std::shared_ptr<iTunesTrack>& track);
    void removeTrack(const std::shared_ptr<iTunesTrack>& track);
    void removeAllTracks();

    // Rebuilds the albums and the displayed albums where they are out of
    // date; the readers of albums below do so themselves.
    void _privateUpdateAlbums();
    // The member tracks, in the order of the last album building.
    std::vector<std::shared_ptr<iTunesTrack>> tracks() const;
    std::vector<std::shared_ptr<SonelloAlbum>> albums() const;
    std::vector<std::shared_ptr<SonelloAlbum>> displayedAlbums() const;
    // The album of a member track, by the last album building; null when none.
    std::shared_ptr<SonelloAlbum> albumForTrack(int64_t persistentID) const;
    // The album's position in the albums, or -1.
    int64_t indexOfAlbum(const std::shared_ptr<SonelloAlbum>& album) const;

    // The tracks table sets it when it reloads after the album options changed.
    void setAlbumsDirty();
    bool isDefaultGroup();

    // Each marks the displayed albums for a rebuild when something changed.
    void setSearchFilter(const kelo::String& text);
    kelo::String searchFilter() const;
    void setSortOptions(const std::shared_ptr<SortOptions>& options);
    std::shared_ptr<SortOptions> sortOptions() const;
    // The caller changed the stored sort options in place.
    void sortOptionsWereChanged();

private:
    void _privateLoadTracks();
    void _privateAddTrackToList(const std::shared_ptr<iTunesTrack>& track);
    void _privateBuildAlbums();
    void _privateEnterAlbum(std::vector<std::shared_ptr<iTunesTrack>>&& tracks, uint32_t flags,
                            std::map<int64_t, std::shared_ptr<SonelloAlbum>>& oldTrackAlbums,
                            std::unordered_map<const SonelloAlbum*, bool>& reused);
    void _privateBuildDisplayedAlbums();
    void _privateSortAll();
    void _privateForgetSortedOrder();

    std::weak_ptr<SonelloGroups> _collection;
    kelo::MutableDictionary _dictionary;
    bool _albumsDirty = false;
    bool _displayedAlbumsDirty = false;
    std::vector<std::shared_ptr<iTunesTrack>> _tracks;
    std::vector<std::shared_ptr<SonelloAlbum>> _albums;
    std::vector<std::shared_ptr<SonelloAlbum>> _displayedAlbums;
    // Every album (and in each album of several tracks, every track: the
    // albums' _sortedTracks) in the order of the sort options below, as of
    // the last sorted build. A search filters it instead of sorting.
    std::vector<std::shared_ptr<SonelloAlbum>> _sortedAlbums;
    std::vector<int32_t> _sortedCriteria;
    bool _sortedDescending = false;
    bool _sortedValid = false;
    kelo::String _searchText;
    std::shared_ptr<SortOptions> _sortOptions;
    std::map<int64_t, std::shared_ptr<SonelloAlbum>> _trackAlbums;
    std::unordered_map<const SonelloAlbum*, int64_t> _albumIndexes;
};
