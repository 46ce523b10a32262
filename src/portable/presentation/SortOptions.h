#pragma once

#include <cstdint>
#include <vector>

// The sort criteria of tracks and albums; each belongs to one column of the
// tracks table.
enum iTunesTrackSortCriterium : int32_t {
    iTunesTrackSortCriteriumState = 0,
    iTunesTrackSortCriteriumTitle = 1,
    iTunesTrackSortCriteriumArtist = 2,
    iTunesTrackSortCriteriumAlbum = 3,
    iTunesTrackSortCriteriumGenre = 4,
    iTunesTrackSortCriteriumAdjustment = 5,
};

// A group's sort order: the criteria the user chose, most recent (primary)
// first, each at most once, and a direction.
class SortOptions {
public:
    SortOptions() = default;
    explicit SortOptions(int32_t criterium) : _criteria{criterium} {}

    const std::vector<int32_t>& criteria() const { return _criteria; }
    // Makes the criterion the primary one, keeping the others behind it in
    // their order.
    void setPrimaryCriterium(int32_t criterium);
    // The first criterion; false when there is none.
    bool primaryCriterium(int32_t& out) const;
    void removeCriterium(int32_t criterium);

    bool descending() const { return _descending; }
    void setDescending(bool descending) { _descending = descending; }

private:
    std::vector<int32_t> _criteria;
    bool _descending = false;
};
