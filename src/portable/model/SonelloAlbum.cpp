/*
 * An album groups tracks of a SonelloGroup and answers sorting, naming and shared-field questions
 * for them. Reads of _tracks, _displayedTracks and _flags take ModelLock, except in compare and
 * statusSortValue, which run during sorting with that lock already held. A one-track album defers
 * to its track for comparison, status and name. A larger album uses its flags, the values its
 * tracks share and the status record keyed by its sorted persistent IDs. stillUsed walks from
 * group to collection to model to confirm that the album still belongs to the current model.
 */
#include "portable/model/SonelloAlbum.h"

#include "keloCore/Localization.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/ModelLock.h"
#include "portable/model/SonelloModelBase.h"

#include <algorithm>

namespace {

bool isNullOrEmpty(const kelo::String& s) { return s.isNull() || s.length() == 0; }

// Case-insensitive, with empty text sorted behind other text.
int compareText(const kelo::String& a, const kelo::String& b) {
    return FilterAndSortable::caseInsensitiveCompareEmptyBehind(a, b, true);
}

}  // namespace

SonelloAlbum::SonelloAlbum(const std::shared_ptr<SonelloGroup>& group) : _group(group) {}

SonelloAlbum::~SonelloAlbum() = default;

bool SonelloAlbum::matchesSearchStringWord(const kelo::String&) const { return false; }

int SonelloAlbum::compare(const FilterAndSortable& otherObject, int32_t criterium) const {
    // The static_cast relies on albums being compared only with albums.
    const auto& other = static_cast<const SonelloAlbum&>(otherObject);
    // Sorting runs inside the displayed-album rebuild, under the model lock,
    // so the track vectors are read directly.
    if (_tracks.size() == 1 && other._tracks.size() == 1) return _tracks[0]->compare(*other._tracks[0], criterium);
    switch (criterium) {
    case iTunesTrackSortCriteriumTitle:
        return compareText(nameForGUI(), other.nameForGUI());
    case iTunesTrackSortCriteriumArtist:
        return compareText(artist(), other.artist());
    case iTunesTrackSortCriteriumAlbum:
        return compareText(album(), other.album());
    case iTunesTrackSortCriteriumGenre:
        return compareText(genre(), other.genre());
    case iTunesTrackSortCriteriumState:
    case iTunesTrackSortCriteriumAdjustment:
        return compareByStatus(other, criterium);
    default:
        // An unknown criterium leaves the order alone by reporting the two as equal.
        return 0;
    }
}

int SonelloAlbum::compareByStatus(const SonelloAlbum& other, int32_t criterium) const {
    StatusSortValue a, b;
    // If either side has no status value, the two compare equal.
    if (!statusSortValue(criterium, a) || !other.statusSortValue(criterium, b)) return 0;
    return compareStatusSortValues(a, b, criterium);
}

bool SonelloAlbum::statusSortValue(int32_t criterium, StatusSortValue& value) const {
    if (!isStatusCriterium(criterium)) return false;
    // Called under the model lock (sorting), so the tracks are read directly.
    if (_tracks.size() == 1) return _tracks[0]->statusSortValue(criterium, value);
    std::shared_ptr<SonelloModelBase> model = SonelloModelBase::currentModel();
    std::shared_ptr<SonelloLibrary> records = model ? model->statusLibrary() : nullptr;
    // The records as they stand: sorting never aggregates or creates them.
    std::shared_ptr<SonelloStatus> status = records ? records->statusForKey(persistentIDsKey(), false) : nullptr;
    // sortCode receives a null pointer when there is no model, library or record.
    value.code = SonelloLibrary::sortCode(status.get(), criterium);
    value.change = 0.0;
    if (criterium == iTunesTrackSortCriteriumAdjustment) {
        // Albums whose tracks don't agree on one change sort with those that have none.
        double dB = 0.0;
        // tracks() takes the model lock again; the mutex is recursive, so this works while sorting
        // holds it.
        value.change = records && records->dBChangeForAlbum(tracks(), dB) ? dB : SonelloLibrary::noChangeSortValue;
    }
    return true;
}

std::vector<std::shared_ptr<iTunesTrack>> SonelloAlbum::tracks() const {
    ModelLock lock;
    // Returns a copy, so callers can iterate after the lock is released.
    return _tracks;
}

std::vector<std::shared_ptr<iTunesTrack>> SonelloAlbum::displayedTracks() const {
    ModelLock lock;
    return _displayedTracks;
}

size_t SonelloAlbum::trackCount() const {
    ModelLock lock;
    return _tracks.size();
}

uint32_t SonelloAlbum::flags() const {
    ModelLock lock;
    return _flags;
}

kelo::String SonelloAlbum::persistentIDsKey() const {
    std::vector<int64_t> ids;
    {
        ModelLock lock;
        // IDs are copied under the lock, then sorted and joined outside it.
        ids.reserve(_tracks.size());
        for (const auto& track : _tracks) ids.push_back(track->persistentID());
    }
    // Sorting and removing duplicates make the key independent of track order: IDs 42, 15, 42
    // become 15, 42, giving two hex parts joined by ':'.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::u16string key;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) key += u':';
        key += kelo::String::hexString(static_cast<uint64_t>(ids[i]), true, true).view();
    }
    return kelo::String(key);
}

const char* SonelloAlbum::nameKeyForFlags(uint32_t flags) {
    // A manual album gets one name, whatever its other flags.
    if (flags & FlagManual) return KELO_LOCALIZABLE("AlbumName_Manual");
    // "AlbumName_" [Gapless] [MultiCD unless Grouping] (Grouping | Compilation | Album).
    static const char* const keys[2][2][3] = {
        {{KELO_LOCALIZABLE("AlbumName_Grouping"), KELO_LOCALIZABLE("AlbumName_Compilation"),
          KELO_LOCALIZABLE("AlbumName_Album")},
         {KELO_LOCALIZABLE("AlbumName_Grouping"), KELO_LOCALIZABLE("AlbumName_MultiCDCompilation"),
          KELO_LOCALIZABLE("AlbumName_MultiCDAlbum")}},
        {{KELO_LOCALIZABLE("AlbumName_GaplessGrouping"), KELO_LOCALIZABLE("AlbumName_GaplessCompilation"),
          KELO_LOCALIZABLE("AlbumName_GaplessAlbum")},
         {KELO_LOCALIZABLE("AlbumName_GaplessGrouping"), KELO_LOCALIZABLE("AlbumName_GaplessMultiCDCompilation"),
          KELO_LOCALIZABLE("AlbumName_GaplessMultiCDAlbum")}},
    };
    const int gapless = (flags & FlagGapless) ? 1 : 0;
    const int multiCD = (flags & FlagMultipleCDs) ? 1 : 0;
    // Grouping wins over Compilation, which wins over Album. For example,
    // Gapless|MultipleCDs|Compilation selects keys[1][1][1],
    // "AlbumName_GaplessMultiCDCompilation". For Grouping, both MultiCD rows hold the same key.
    const int kind = (flags & FlagGrouping) ? 0 : (flags & FlagCompilation) ? 1 : 2;
    return keys[gapless][multiCD][kind];
}

kelo::String SonelloAlbum::nameForGUI() const {
    std::shared_ptr<iTunesTrack> single;
    uint32_t flags;
    {
        ModelLock lock;
        // The track and flags are taken under the lock; the name is read after the lock is
        // released.
        if (_tracks.size() == 1) single = _tracks[0];
        flags = _flags;
    }
    if (single) return single->name();
    return kelo::String::localized(nameKeyForFlags(flags));
}

kelo::String SonelloAlbum::commonValue(kelo::String (iTunesTrack::*field)() const) const {
    ModelLock lock;
    kelo::String common;
    for (const auto& track : _tracks) {
        kelo::String value = ((*track).*field)();
        // Null and empty values are skipped; the first non-empty value becomes the candidate.
        if (isNullOrEmpty(value)) continue;
        if (common.isNull()) {
            common = value;
        } else if (value.view() != common.view()) {
            // Disagreement gives an empty string, not a null one, while no non-empty value at all
            // gives null. For example, "A", "", "A" give "A", and "A", "B" give "".
            return kelo::String("");
        }
    }
    return common;
}

kelo::String SonelloAlbum::artist() const { return commonValue(&iTunesTrack::artist); }
kelo::String SonelloAlbum::album() const { return commonValue(&iTunesTrack::album); }
kelo::String SonelloAlbum::genre() const { return commonValue(&iTunesTrack::genre); }

std::shared_ptr<SonelloModelBase> SonelloAlbum::stillUsed() const {
    auto group = _group.lock();
    // Each link in the chain must still exist; a released group or collection means the album is
    // no longer used.
    if (!group) return nullptr;
    auto collection = group->collection().lock();
    if (!collection) return nullptr;
    auto current = SonelloModelBase::currentModel();
    // An album whose model is no longer the current one counts as unused.
    if (!current || collection->model().lock() != current) return nullptr;
    ModelLock lock;
    // Both memberships are checked under one lock, so neither the group nor the collection changes
    // between the two lookups.
    if (group->indexOfAlbum(std::const_pointer_cast<SonelloAlbum>(shared_from_this())) < 0) return nullptr;
    if (collection->indexOfGroupWithUUID(group->uuid()) < 0) return nullptr;
    return current;
}
