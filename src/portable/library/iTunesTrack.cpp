/*
 * Holds the behaviour all tracks share, whatever stores their metadata. Sort keys are made lazily,
 * once per field, under the model lock; compare() builds every criterion from those keys, the
 * numeric fields and the model's status reader. filePath() turns the location URL into a path,
 * falls back to asking the player, and caches the result. Every player request forwards to the
 * track's control with the track's own shared reference, and the static queries go to the
 * process's player. The model installs the lock provider and the status reader through atomics, so
 * tracks can read them from any thread.
 */
#include "portable/library/iTunesTrack.h"

#include "keloCore/DebugLog.h"
#include "keloCore/URL.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesPlayer.h"

#include <atomic>
#include <system_error>

namespace {

std::atomic<iTunesTrack::ModelLockProvider> gModelLockProvider{nullptr};
std::atomic<iTunesTrack::StatusSortValueReader> gStatusSortValueReader{nullptr};

// One process-wide recursive mutex, used while no model lock is provided; local static
// initialisation makes it exist exactly once.
std::recursive_mutex& noModelLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Callers subtract in int64 so two int32 values can't overflow; disc 3 against disc 1 gives 1.
int sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Null and zero-length text both count as empty, so an artist of "" still falls back to the album
// artist.
bool isNullOrEmpty(const kelo::String& s) { return s.isNull() || s.length() == 0; }

// Anything the file system reports at the path, of any kind.
bool somethingExistsAt(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    // Any error the query reports counts as nothing being there.
    if (ec) return false;
    return status.type() != std::filesystem::file_type::not_found && status.type() != std::filesystem::file_type::none;
}

}  // namespace

// The mutex is recursive because cached reads nest: sortKey() holds a CacheLock while sortText()
// calls name(), which takes one again in the dictionary-backed track. The destructor unlocks the
// very mutex locked here.
iTunesTrack::CacheLock::CacheLock() {
    _mutex = iTunesTrack::currentModelLock();
    if (!_mutex) _mutex = &noModelLock();
    _mutex->lock();
}

iTunesTrack::iTunesTrack(const std::shared_ptr<iTunesLibrary>& library) : _library(library) {}

iTunesTrack::~iTunesTrack() = default;

void iTunesTrack::setModelLockProvider(ModelLockProvider provider) { gModelLockProvider.store(provider); }

void iTunesTrack::setStatusSortValueReader(StatusSortValueReader reader) { gStatusSortValueReader.store(reader); }

bool iTunesTrack::statusSortValue(int32_t criterium, StatusSortValue& value) const {
    StatusSortValueReader reader = gStatusSortValueReader.load();
    // False when no reader is installed or the criterion is not a status one; compare() then
    // treats the pair as equal.
    return reader && isStatusCriterium(criterium) && reader(*this, criterium, value);
}

std::recursive_mutex* iTunesTrack::currentModelLock() {
    ModelLockProvider provider = gModelLockProvider.load();
    // Null both when no provider is installed and when it reports no current model.
    return provider ? provider() : nullptr;
}

std::shared_ptr<iTunesTrack> iTunesTrack::selfReference() {
    // Throws std::bad_weak_ptr for a track that no shared pointer owns.
    return std::static_pointer_cast<iTunesTrack>(shared_from_this());
}

bool iTunesTrack::matchesSearchStringWord(const kelo::String& word) const {
    return containsCaseInsensitive(name(), word) || containsCaseInsensitive(artist(), word) ||
           containsCaseInsensitive(albumArtist(), word) || containsCaseInsensitive(album(), word) ||
           containsCaseInsensitive(composer(), word) || containsCaseInsensitive(genre(), word);
}

// The two artist fields fall back to each other, so a track with only an album artist still sorts
// under Artist. SortFieldCount gives a null text.
kelo::String iTunesTrack::sortText(SortField field) const {
    switch (field) {
    case SortName:
        return name();
    case SortArtistOrAlbumArtist: {
        kelo::String a = artist();
        return isNullOrEmpty(a) ? albumArtist() : a;
    }
    case SortAlbum:
        return album();
    case SortGrouping:
        return grouping();
    case SortAlbumArtistOrArtist: {
        kelo::String a = albumArtist();
        return isNullOrEmpty(a) ? artist() : a;
    }
    case SortGenre:
        return genre();
    case SortFieldCount:
        break;
    }
    return kelo::String();
}

// One bit per field in an atomic mask, e.g. SortAlbum (2) is bit 4. The unlocked acquire load
// skips the lock once a key exists; the second test under the lock keeps two threads from both
// building it, and the release store publishes the key before the bit. A key is never rewritten
// once its bit is set, so the returned reference stays valid for the track's life.
const FilterAndSortable::SortKey& iTunesTrack::sortKey(SortField field) const {
    const uint32_t bit = 1u << field;
    if (!(_sortKeysMade.load(std::memory_order_acquire) & bit)) {
        CacheLock lock;
        if (!(_sortKeysMade.load(std::memory_order_relaxed) & bit)) {
            _sortKeys[field] = SortKey::make(sortText(field));
            _sortKeysMade.fetch_or(bit, std::memory_order_release);
        }
    }
    return _sortKeys[field];
}

// The album criterion orders by album, disc, grouping, then compilations before other tracks,
// album artist for non-compilations only, track number and title. Example: same album, disc 1
// track 10 against disc 2 track 1 gives -1 at the disc step.
int iTunesTrack::compare(const FilterAndSortable& otherObject, int32_t criterium) const {
    const auto& other = static_cast<const iTunesTrack&>(otherObject);
    // Text comparisons are caseInsensitiveCompareEmptyBehind with cleaning,
    // through the keys prepared for it.
    auto text = [&](SortField field) { return compareSortKeys(sortKey(field), other.sortKey(field)); };
    switch (criterium) {
    case iTunesTrackSortCriteriumTitle:
        return text(SortName);
    case iTunesTrackSortCriteriumArtist:
        return text(SortArtistOrAlbumArtist);
    case iTunesTrackSortCriteriumAlbum: {
        int r = text(SortAlbum);
        if (r != 0) return r;
        r = sign(int64_t(discNumber()) - other.discNumber());
        if (r != 0) return r;
        r = text(SortGrouping);
        if (r != 0) return r;
        const bool ca = compilation(), cb = other.compilation();
        if (ca != cb) return ca ? -1 : 1;
        if (!ca) {
            r = text(SortAlbumArtistOrArtist);
            if (r != 0) return r;
        }
        r = sign(int64_t(trackNumber()) - other.trackNumber());
        if (r != 0) return r;
        return text(SortName);
    }
    case iTunesTrackSortCriteriumGenre:
        return text(SortGenre);
    case iTunesTrackSortCriteriumState:
    case iTunesTrackSortCriteriumAdjustment: {
        StatusSortValue a, b;
        // When either track has no status value, the two count as equal.
        if (!statusSortValue(criterium, a) || !other.statusSortValue(criterium, b)) return 0;
        return compareStatusSortValues(a, b, criterium);
    }
    // Criteria not handled here compare as equal.
    default:
        return 0;
    }
}

// Presetting the cache means location() is never used for this track; filePath() returns the given
// path unless checkExists fails and the player reports another.
std::shared_ptr<iTunesTrack> iTunesTrack::create(const kelo::Dictionary& trackDictionary,
                                                 const std::shared_ptr<iTunesLibrary>& library,
                                                 const std::filesystem::path& filePath) {
    std::shared_ptr<iTunesTrack> track = create(trackDictionary, library);
    if (track) {
        track->_pathCached = true;
        track->_cachedPath = filePath;
    }
    return track;
}

// The lock is held only while the cache is read and written; URL conversion and file system checks
// run without it. An absent or invalid location leaves the path empty, which fails any existence
// check.
std::filesystem::path iTunesTrack::filePath(bool checkExists, bool askPlayer, bool logMissing) {
    std::filesystem::path path;
    bool cached;
    {
        CacheLock lock;
        cached = _pathCached;
        if (cached) path = _cachedPath;
    }
    if (!cached) {
        kelo::String location = this->location();
        if (!location.isNull()) {
            kelo::URL url(location);
            if (url.isValid()) path = url.filePath();
        }
    }

    bool foundThroughPlayer = false;
    // The player is asked once; if its path doesn't exist either, the track is refreshed and asked
    // again.
    if (checkExists && !somethingExistsAt(path)) {
        bool found = false;
        if (askPlayer) {
            std::filesystem::path playerPath;
            if (iTunes_getFilePath(playerPath)) {
                path = playerPath;
                if (somethingExistsAt(path)) {
                    found = true;
                } else {
                    iTunes_refresh();
                    if (iTunes_getFilePath(playerPath)) {
                        path = playerPath;
                        found = somethingExistsAt(path);
                    }
                }
            }
        }
        // A path not found is returned uncached, so the next call tries again.
        if (!found) {
            if (logMissing)
                kelo::Logger::wantedLogger()("Sonello: Could not find song file at expected file path >>%@<<",
                                             kelo::String(path));
            return path;
        }
        foundThroughPlayer = true;
    }

    // Another thread may have cached a path meanwhile; a path found through the player overrides
    // it, a computed one does not.
    CacheLock lock;
    if (!_pathCached || foundThroughPlayer) {
        _cachedPath = path;
        _pathCached = true;
    }
    return path;
}

// Each request passes the track's shared reference to its control and returns the control's answer
// unchanged.
bool iTunesTrack::iTunes_getFilePath(std::filesystem::path& out) { return control().getFilePath(selfReference(), out); }
bool iTunesTrack::iTunes_refresh() { return control().refresh(selfReference()); }
bool iTunesTrack::iTunes_getComments(kelo::String& out) { return control().getComments(selfReference(), out); }
TagCompanionEdit iTunesTrack::iTunes_commentEdit(const kelo::String& comments) {
    return control().commentEdit(selfReference(), comments);
}
bool iTunesTrack::iTunes_setComments(const kelo::String& comments) {
    return control().setComments(selfReference(), comments);
}
bool iTunesTrack::iTunes_getManualAdjustment(int32_t& out) {
    return control().getManualAdjustment(selfReference(), out);
}
bool iTunesTrack::iTunes_setManualAdjustment(int32_t adjustment) {
    return control().setManualAdjustment(selfReference(), adjustment);
}
bool iTunesTrack::iTunes_play() { return control().play(selfReference()); }
bool iTunesTrack::iTunes_reveal() { return control().revealTrack(selfReference()); }
void iTunesTrack::Finder_reveal() { control().revealFile(selfReference()); }

void iTunesTrack::getSelectedTracksIniTunes(std::vector<std::shared_ptr<iTunesTrack>>& out,
                                            const std::shared_ptr<iTunesLibrary>& library) {
    // Answered by iTunesPlayer::shared(), so a player installed through setStandIn answers these
    // too.
    iTunesPlayer::shared().getSelectedTracks(out, library);
}

std::shared_ptr<iTunesTrack> iTunesTrack::currentTrackIniTunes(const std::shared_ptr<iTunesLibrary>& library) {
    return iTunesPlayer::shared().currentTrack(library);
}

// The library argument is unused; the state belongs to the player as a whole.
int iTunesTrack::playerStateOfiTunes(const std::shared_ptr<iTunesLibrary>&) {
    return iTunesPlayer::shared().playerState();
}
