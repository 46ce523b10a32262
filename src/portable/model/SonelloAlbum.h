#pragma once

#include "keloCore/String.h"
#include "portable/presentation/FilterAndSortable.h"

#include <cstdint>
#include <memory>
#include <vector>

class iTunesTrack;
class SonelloGroup;
class SonelloListItem;
class SonelloModelBase;

// One album of a group: the tracks that are analysed and adjusted together
// and share one status record (keyed by persistentIDsKey). Albums are made
// and changed only by their group's album building, which reuses the same
// objects across rebuilds so that whoever holds an album keeps a valid one.
class SonelloAlbum : public FilterAndSortable, public std::enable_shared_from_this<SonelloAlbum> {
public:
    enum Flags : uint32_t {
        FlagCompilation = 1,  // built from compilation tracks
        FlagGrouping = 2,     // split from a neighbour by a different grouping
        FlagMultipleCDs = 4,  // spans different disc numbers
        FlagGapless = 8,      // part of a gapless album
        FlagManual = 16,      // the whole group is one album
    };

    explicit SonelloAlbum(const std::shared_ptr<SonelloGroup>& group);
    ~SonelloAlbum() override;

    // Albums are found through their tracks.
    bool matchesSearchStringWord(const kelo::String& word) const override;
    using FilterAndSortable::compare;
    // One sort criterion; `other` is an album. Two albums of one track each
    // compare like their tracks.
    int compare(const FilterAndSortable& other, int32_t criterium) const override;
    bool statusSortValue(int32_t criterium, StatusSortValue& value) const override;

    // Copies, taken under the model lock: the album building may replace
    // them on another thread.
    std::vector<std::shared_ptr<iTunesTrack>> tracks() const;
    std::vector<std::shared_ptr<iTunesTrack>> displayedTracks() const;
    size_t trackCount() const;
    uint32_t flags() const;
    std::weak_ptr<SonelloGroup> group() const { return _group; }

    // The status key: the distinct persistent IDs of the tracks in ascending
    // signed order, upper-case hexadecimal without leading zeros, joined
    // with ":"; empty for an album without tracks.
    kelo::String persistentIDsKey() const;
    // The track's name for an album of one track, else the localised name
    // of its kind (by the flags).
    kelo::String nameForGUI() const;
    // The key nameForGUI looks up for an album of several tracks.
    static const char* nameKeyForFlags(uint32_t flags);
    // The value all tracks agree on: the first non-empty one; the empty
    // text when another track has a different non-empty value; null when
    // no track has one.
    kelo::String artist() const;
    kelo::String album() const;
    kelo::String genre() const;

    // The current model when this album is still one of its group's albums
    // and the group still belongs to the current model's collection;
    // otherwise empty. Jobs ask it whether their album is still valid.
    std::shared_ptr<SonelloModelBase> stillUsed() const;

    // The album's row object in the tracks table (main thread only); made by
    // SonelloListItem::itemForAlbum on first request.
    const std::shared_ptr<SonelloListItem>& listItem() const { return _listItem; }
    void setListItem(std::shared_ptr<SonelloListItem> item) { _listItem = std::move(item); }

private:
    friend class SonelloGroup;

    // The state and adjustment criteria, by the albums' records.
    int compareByStatus(const SonelloAlbum& other, int32_t criterium) const;
    kelo::String commonValue(kelo::String (iTunesTrack::*field)() const) const;

    std::vector<std::shared_ptr<iTunesTrack>> _tracks;
    std::vector<std::shared_ptr<iTunesTrack>> _displayedTracks;
    // Every track in the group's kept sort order (see SonelloGroup).
    std::vector<std::shared_ptr<iTunesTrack>> _sortedTracks;
    std::weak_ptr<SonelloGroup> _group;
    uint32_t _flags = 0;
    std::shared_ptr<SonelloListItem> _listItem;
};
