#include "portable/model/SonelloGroup.h"

#include "keloCore/Array.h"
#include "keloCore/Number.h"
#include "keloCore/UUID.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/model/ModelLock.h"
#include "portable/model/SonelloModelBase.h"
#include "portable/model/SonelloOptions.h"
#include "portable/presentation/SortOptions.h"

#include <algorithm>

namespace {

struct GroupKeys {
    const kelo::String uuid{"UUID"};
    const kelo::String title{"Title"};
    const kelo::String options{"Options"};
    const kelo::String tracks{"Tracks"};
};

const GroupKeys& keys() {
    static const GroupKeys k;
    return k;
}

bool isNullOrEmpty(const kelo::String& s) { return s.isNull() || s.length() == 0; }

// The album building's idea of equal texts: identical, or both empty.
bool sameText(const kelo::String& a, const kelo::String& b) {
    const bool emptyA = isNullOrEmpty(a), emptyB = isNullOrEmpty(b);
    if (emptyA || emptyB) return emptyA && emptyB;
    return a.view() == b.view();
}

kelo::String albumArtistOrArtist(const iTunesTrack& track) {
    kelo::String artist = track.albumArtist();
    return isNullOrEmpty(artist) ? track.artist() : artist;
}

}  // namespace

std::shared_ptr<SonelloGroup> SonelloGroup::create(const kelo::MutableDictionary& dictionary,
                                                   const std::shared_ptr<SonelloGroups>& groups, bool loadTracks) {
    auto group = std::make_shared<SonelloGroup>(dictionary, groups);
    if (loadTracks) group->_privateLoadTracks();
    return group;
}

SonelloGroup::SonelloGroup(const kelo::MutableDictionary& dictionary, const std::shared_ptr<SonelloGroups>& groups)
    : _collection(groups), _dictionary(dictionary) {}

SonelloGroup::~SonelloGroup() = default;

bool SonelloGroup::isTrackEligible(const std::shared_ptr<iTunesTrack>& track) {
    if (!track || track->hasVideo()) return false;
    const kelo::String type = track->trackType();
    if (type.isNull()) return false;
    const std::u16string_view t = type.view();
    if (t == u"URL" || t == u"Remote") return false;
    return track->hasValidPersistentID();
}

kelo::String SonelloGroup::uuid() {
    ModelLock lock;
    kelo::String uuid = _dictionary.stringForKey(keys().uuid);
    if (uuid.isNull()) {
        uuid = kelo::UUID::create().string();
        _dictionary.add(keys().uuid, uuid);
    }
    return uuid;
}

kelo::String SonelloGroup::title() const {
    ModelLock lock;
    return _dictionary.stringForKey(keys().title);
}

void SonelloGroup::setTitle(const kelo::String& title) {
    ModelLock lock;
    _dictionary.add(keys().title, title);
}

std::shared_ptr<SonelloOptions> SonelloGroup::options() {
    ModelLock lock;
    kelo::MutableDictionary options = _dictionary.mutableDictionaryForKey(keys().options);
    if (options.isNull()) {
        // A stored dictionary that can't be changed in place is replaced by
        // a mutable copy, so the panel's changes reach the state file.
        kelo::Dictionary stored = _dictionary.dictionaryForKey(keys().options);
        options = stored.isNull() ? kelo::MutableDictionary(0) : kelo::MutableDictionary(kelo::asCopy, stored);
        _dictionary.add(keys().options, options);
    }
    return std::make_shared<SonelloOptions>(options);
}

void SonelloGroup::_privateLoadTracks() {
    ModelLock lock;
    _tracks.clear();
    _albumsDirty = true;
    _displayedAlbumsDirty = true;
    auto collection = _collection.lock();
    auto model = collection ? collection->model().lock() : nullptr;
    if (!model) return;
    const SonelloModelBase::TrackMap& library = model->libraryTracks();
    kelo::Array ids = _dictionary.arrayForKey(keys().tracks);
    const kelo::CFIndex count = ids.isNull() ? 0 : ids.count();
    for (kelo::CFIndex i = 0; i < count; ++i) {
        if (ids.at<kelo::Number>(i).isNull()) continue;
        auto found = library.find(ids.int64AtIndex(i));
        // Members the library doesn't know stay in "Tracks": the track may
        // come back with the next library.
        if (found != library.end()) _privateAddTrackToList(found->second);
    }
}

void SonelloGroup::_privateAddTrackToList(const std::shared_ptr<iTunesTrack>& track) {
    if (!isTrackEligible(track)) return;
    _tracks.push_back(track);
    if (auto collection = _collection.lock()) {
        collection->trackMovedToGroup(track->persistentID(), uuid());
        // A track entering a group gets the new group's options: what it
        // showed from the last run no longer holds, and its tag is read again.
        // A record without an object yet still has its initial run-time state
        // and was never read by the status updater, so only objects count
        // (loading a large library makes none).
        auto model = collection->model().lock();
        std::shared_ptr<SonelloLibrary> records = model ? model->statusLibrary() : nullptr;
        if (records) {
            if (auto status = records->existingStatusObjectForTrack(track->persistentID())) {
                status->resetAll();
                model->trackNeedsUpdate(track);
            }
        }
    }
    _albumsDirty = true;
}

void SonelloGroup::addTrack(const std::shared_ptr<iTunesTrack>& track) {
    if (!track) return;
    ModelLock lock;
    kelo::MutableArray ids = _dictionary.mutableArrayForKey(keys().tracks);
    if (ids.isNull()) {
        kelo::Array stored = _dictionary.arrayForKey(keys().tracks);
        ids = stored.isNull() ? kelo::MutableArray(0) : kelo::MutableArray(kelo::asCopy, stored);
        _dictionary.add(keys().tracks, ids);
    }
    ids.add(kelo::Number(track->persistentID()));
    _privateAddTrackToList(track);
}

void SonelloGroup::removeTrack(const std::shared_ptr<iTunesTrack>& track) {
    if (!track) return;
    ModelLock lock;
    const int64_t id = track->persistentID();
    kelo::MutableArray ids = _dictionary.mutableArrayForKey(keys().tracks);
    if (ids.isNull()) {
        kelo::Array stored = _dictionary.arrayForKey(keys().tracks);
        if (!stored.isNull()) {
            ids = kelo::MutableArray(kelo::asCopy, stored);
            _dictionary.add(keys().tracks, ids);
        }
    }
    if (!ids.isNull()) {
        const kelo::CFIndex count = ids.count();
        for (kelo::CFIndex i = 0; i < count; ++i) {
            if (!ids.at<kelo::Number>(i).isNull() && ids.int64AtIndex(i) == id) {
                ids.remove(i);
                break;
            }
        }
    }
    auto it = std::find(_tracks.begin(), _tracks.end(), track);
    if (it != _tracks.end()) _tracks.erase(it);
    if (auto collection = _collection.lock()) collection->trackRemovedFromGroup(id);
    _albumsDirty = true;
}

void SonelloGroup::removeAllTracks() {
    ModelLock lock;
    _dictionary.add(keys().tracks, kelo::MutableArray(0));
    _tracks.clear();
    _albumsDirty = true;
}

void SonelloGroup::_privateUpdateAlbums() {
    ModelLock lock;
    if (_albumsDirty) {
        _privateBuildAlbums();
        _albumsDirty = false;
        _displayedAlbumsDirty = true;
    }
    if (_displayedAlbumsDirty) {
        _privateBuildDisplayedAlbums();
        _displayedAlbumsDirty = false;
    }
}

void SonelloGroup::_privateBuildAlbums() {
    // The kept order holds albums whose tracks are about to change.
    _privateForgetSortedOrder();
    // Album order brings the tracks of one album together, in disc and
    // track order.
    std::stable_sort(_tracks.begin(), _tracks.end(), [](const auto& a, const auto& b) {
        return a->compare(*b, iTunesTrackSortCriteriumAlbum) < 0;
    });

    std::map<int64_t, std::shared_ptr<SonelloAlbum>> oldTrackAlbums;
    oldTrackAlbums.swap(_trackAlbums);
    _albums.clear();
    std::unordered_map<const SonelloAlbum*, bool> reused;

    auto options = this->options();
    const int16_t mode = options->albumMode();
    const bool multipleCDAlbums = options->multipleCDAlbums();
    const bool compilationsNotAlbums = options->compilationsNotAlbums();
    const bool gaplessAlwaysAlbums = options->gaplessAlwaysAlbums();

    std::vector<std::shared_ptr<iTunesTrack>> current;
    uint32_t flags = 0, nextFlags = 0;

    // Whether `track` starts a new album after `previous`; sets the flags
    // of the album being built and those marked for the next one.
    auto startsNewAlbum = [&](const iTunesTrack& previous, const iTunesTrack& track) {
        if (mode == SonelloOptions::AlbumModeManual) {
            flags |= SonelloAlbum::FlagManual;
            return false;
        }
        const kelo::String previousAlbum = previous.album(), album = track.album();
        if (isNullOrEmpty(previousAlbum) || isNullOrEmpty(album) || !sameText(previousAlbum, album)) return true;
        if (previous.discNumber() != track.discNumber()) {
            if (!multipleCDAlbums) return true;
            flags |= SonelloAlbum::FlagMultipleCDs;
        }
        const bool previousGapless = previous.partOfGaplessAlbum();
        if (previousGapless) flags |= SonelloAlbum::FlagGapless;
        if (mode == SonelloOptions::AlbumModeGrouping && !sameText(previous.grouping(), track.grouping())) {
            flags |= SonelloAlbum::FlagGrouping;
            nextFlags |= SonelloAlbum::FlagGrouping;
            return true;
        }
        const bool previousCompilation = previous.compilation(), compilation = track.compilation();
        if (previousCompilation) flags |= SonelloAlbum::FlagCompilation;
        if (previousCompilation != compilation) {
            if (compilation) nextFlags |= SonelloAlbum::FlagCompilation;
            return true;
        }
        if (compilation) {
            if (compilationsNotAlbums) {
                nextFlags |= SonelloAlbum::FlagCompilation;
                return true;
            }
        } else if (!sameText(albumArtistOrArtist(previous), albumArtistOrArtist(track))) {
            return true;
        }
        if (previousGapless && gaplessAlwaysAlbums) return false;
        return mode == SonelloOptions::AlbumModeTracks;
    };

    for (size_t i = 0; i < _tracks.size(); ++i) {
        if (i > 0 && startsNewAlbum(*_tracks[i - 1], *_tracks[i])) {
            _privateEnterAlbum(std::move(current), flags, oldTrackAlbums, reused);
            current.clear();
            flags = nextFlags;
            nextFlags = 0;
        }
        current.push_back(_tracks[i]);
    }
    if (!current.empty()) _privateEnterAlbum(std::move(current), flags, oldTrackAlbums, reused);

    _albumIndexes.clear();
    _albumIndexes.reserve(_albums.size());
    for (size_t i = 0; i < _albums.size(); ++i) _albumIndexes[_albums[i].get()] = static_cast<int64_t>(i);
}

void SonelloGroup::_privateEnterAlbum(std::vector<std::shared_ptr<iTunesTrack>>&& tracks, uint32_t flags,
                                      std::map<int64_t, std::shared_ptr<SonelloAlbum>>& oldTrackAlbums,
                                      std::unordered_map<const SonelloAlbum*, bool>& reused) {
    // Reuse the album object one of these tracks was in, so that rows,
    // selections and jobs holding it stay valid.
    std::shared_ptr<SonelloAlbum> album;
    for (const auto& track : tracks) {
        auto old = oldTrackAlbums.find(track->persistentID());
        if (old == oldTrackAlbums.end()) continue;
        bool& wasReused = reused[old->second.get()];
        if (wasReused) continue;
        wasReused = true;
        album = old->second;
        break;
    }
    if (!album) album = std::make_shared<SonelloAlbum>(shared_from_this());
    album->_tracks = std::move(tracks);
    album->_flags = flags;
    for (const auto& track : album->_tracks) _trackAlbums[track->persistentID()] = album;
    _albums.push_back(std::move(album));
}

void SonelloGroup::_privateBuildDisplayedAlbums() {
    int32_t primary = 0;
    const bool sortNeeded = _sortOptions && ((_sortOptions->primaryCriterium(primary) &&
                                              primary != iTunesTrackSortCriteriumAlbum) ||
                                             _sortOptions->descending());
    const std::vector<kelo::String> words = FilterAndSortable::splitSearchString(_searchText);
    _displayedAlbums.clear();
    if (!sortNeeded) _privateForgetSortedOrder();
    else _privateSortAll();
    // A search only filters: what passes keeps the order of all rows.
    for (const auto& album : sortNeeded ? _sortedAlbums : _albums) {
        album->_displayedTracks.clear();
        for (const auto& track : sortNeeded && album->_tracks.size() > 1 ? album->_sortedTracks : album->_tracks)
            if (track->matchesSearchWords(words)) album->_displayedTracks.push_back(track);
        if (!album->_displayedTracks.empty()) _displayedAlbums.push_back(album);
    }
}

void SonelloGroup::_privateSortAll() {
    const std::vector<int32_t>& criteria = _sortOptions->criteria();
    const bool descending = _sortOptions->descending();
    int32_t primary = 0;
    _sortOptions->primaryCriterium(primary);
    const bool sameCriteria = _sortedValid && _sortedCriteria == criteria;
    // A new text criterion starts from album order, which already brings
    // an artist's or a genre's rows together. A state or adjustment criterion
    // put in front starts from the kept order: its few values leave long
    // runs of the criteria behind it.
    if (!_sortedValid || (!sameCriteria && !FilterAndSortable::isStatusCriterium(primary))) {
        _sortedAlbums = _albums;
        for (const auto& album : _sortedAlbums)
            if (album->_tracks.size() > 1) album->_sortedTracks = album->_tracks;
    } else if (sameCriteria && _sortedDescending != descending) {
        // The order is total, so the other direction is the kept order reversed.
        std::reverse(_sortedAlbums.begin(), _sortedAlbums.end());
        for (const auto& album : _sortedAlbums) std::reverse(album->_sortedTracks.begin(), album->_sortedTracks.end());
    }
    // The kept order is sorted again each time, since the states and
    // adjustments behind it change as runs go on. Most of it is still in
    // order then (and a new criterion in front of the others leaves long
    // runs of it), which the sort finds in one pass.
    FilterAndSortable::sortVector(_sortedAlbums, _sortOptions);
    for (const auto& album : _sortedAlbums)
        if (album->_tracks.size() > 1) FilterAndSortable::sortVector(album->_sortedTracks, _sortOptions);
    _sortedCriteria = criteria;
    _sortedDescending = descending;
    _sortedValid = true;
}

void SonelloGroup::_privateForgetSortedOrder() {
    for (const auto& album : _sortedAlbums) album->_sortedTracks = {};
    _sortedAlbums = {};
    _sortedValid = false;
}

std::vector<std::shared_ptr<iTunesTrack>> SonelloGroup::tracks() const {
    ModelLock lock;
    return _tracks;
}

namespace {
// The readers of albums rebuild them first when a change marked them out of
// date, so that nobody can forget to and show stale albums. A group is const
// for its readers only: it is always made (and owned) mutable.
void refreshAlbums(const SonelloGroup& group) { const_cast<SonelloGroup&>(group)._privateUpdateAlbums(); }
}  // namespace

std::vector<std::shared_ptr<SonelloAlbum>> SonelloGroup::albums() const {
    ModelLock lock;
    refreshAlbums(*this);
    return _albums;
}

std::vector<std::shared_ptr<SonelloAlbum>> SonelloGroup::displayedAlbums() const {
    ModelLock lock;
    refreshAlbums(*this);
    return _displayedAlbums;
}

std::shared_ptr<SonelloAlbum> SonelloGroup::albumForTrack(int64_t persistentID) const {
    ModelLock lock;
    refreshAlbums(*this);
    auto it = _trackAlbums.find(persistentID);
    return it == _trackAlbums.end() ? nullptr : it->second;
}

int64_t SonelloGroup::indexOfAlbum(const std::shared_ptr<SonelloAlbum>& album) const {
    ModelLock lock;
    refreshAlbums(*this);
    auto it = _albumIndexes.find(album.get());
    return it == _albumIndexes.end() ? -1 : it->second;
}

void SonelloGroup::setAlbumsDirty() {
    ModelLock lock;
    _albumsDirty = true;
}

bool SonelloGroup::isDefaultGroup() {
    auto collection = _collection.lock();
    if (!collection) return false;
    ModelLock lock;
    auto first = collection->groupAtIndex(0);
    if (!first) return false;
    if (first.get() == this) return true;
    return first->uuid().view() == uuid().view();
}

void SonelloGroup::setSearchFilter(const kelo::String& text) {
    ModelLock lock;
    const bool same = text.isNull() ? _searchText.isNull() : (!_searchText.isNull() && text.view() == _searchText.view());
    if (same) return;
    _searchText = text;
    _displayedAlbumsDirty = true;
}

kelo::String SonelloGroup::searchFilter() const {
    ModelLock lock;
    return _searchText;
}

void SonelloGroup::setSortOptions(const std::shared_ptr<SortOptions>& options) {
    ModelLock lock;
    if (options == _sortOptions) return;
    _sortOptions = options;
    _displayedAlbumsDirty = true;
}

std::shared_ptr<SortOptions> SonelloGroup::sortOptions() const {
    ModelLock lock;
    return _sortOptions;
}

void SonelloGroup::sortOptionsWereChanged() {
    ModelLock lock;
    _displayedAlbumsDirty = true;
}
