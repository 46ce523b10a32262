/*
 * Serves a track's metadata from its entry in the library file's "Tracks" dictionary. Nothing is
 * read when the track is made; each accessor looks its key up on demand. The fields that sorting
 * and comparison read often are looked up once and kept in slots marked by per-field cached flags,
 * using an unlocked test and a second test under CacheLock; all other fields are read again on
 * each call. The key strings come from one shared iTunesTrackKeys built on first use.
 */
#include "portable/library/iTunesTrackImpl.h"

#include "portable/library/iTunesTrackKeys.h"

namespace {

// Built once on first use, with thread-safe local static initialisation, and shared by every
// track.
const iTunesTrackKeys& keys() {
    static const iTunesTrackKeys k;
    return k;
}

}  // namespace

iTunesTrackImpl::iTunesTrackImpl(const kelo::Dictionary& trackDictionary, const std::shared_ptr<iTunesLibrary>& library)
    : iTunesTrack(library), _dictionary(trackDictionary) {}

iTunesTrackImpl::~iTunesTrackImpl() = default;

// Whatever stringForKey gives for a missing key is kept as well, so an absent key is looked up
// only once. The slot is never written after its flag is set, which lets later calls read it
// without the lock.
kelo::String iTunesTrackImpl::cachedString(CachedField field, kelo::String& slot, const kelo::String& key) const {
    if (!isCached(field)) {
        CacheLock lock;
        if (!isCached(field)) {
            slot = _dictionary.stringForKey(key);
            setCached(field);
        }
    }
    return slot;
}

// Callers test the flag unlocked, so it is tested again here under the lock; the hex text and its
// value are stored together. Example: "1F" gives 31.
void iTunesTrackImpl::__cachePersistentID() const {
    CacheLock lock;
    if (isCached(kPersistentID)) return;
    _persistentIDString = _dictionary.stringForKey(keys().persistentID);
    _persistentID = static_cast<int64_t>(_persistentIDString.uint64ValueFromHex());
    setCached(kPersistentID);
}

// Before the ID is cached it reads the dictionary without caching; collectTracks() calls this
// before persistentID(), which then caches. Valid means the ID text is not empty.
bool iTunesTrackImpl::hasValidPersistentID() const {
    if (isCached(kPersistentID)) return _persistentIDString.length() > 0;
    return _dictionary.stringForKey(keys().persistentID).length() > 0;
}

int64_t iTunesTrackImpl::persistentID() const {
    if (!isCached(kPersistentID)) __cachePersistentID();
    return _persistentID;
}

kelo::String iTunesTrackImpl::persistentIDString() const {
    if (!isCached(kPersistentID)) __cachePersistentID();
    return _persistentIDString;
}

kelo::String iTunesTrackImpl::name() const { return cachedString(kName, _name, keys().name); }
kelo::String iTunesTrackImpl::artist() const { return cachedString(kArtist, _artist, keys().artist); }
kelo::String iTunesTrackImpl::albumArtist() const { return cachedString(kAlbumArtist, _albumArtist, keys().albumArtist); }
kelo::String iTunesTrackImpl::album() const { return cachedString(kAlbum, _album, keys().album); }
kelo::String iTunesTrackImpl::grouping() const { return cachedString(kGrouping, _grouping, keys().grouping); }
kelo::String iTunesTrackImpl::composer() const { return _dictionary.stringForKey(keys().composer); }
kelo::String iTunesTrackImpl::genre() const { return cachedString(kGenre, _genre, keys().genre); }
// Year, disc number and count, track count, rating, sample and bit rates go through int16ForKey,
// while track number and the play and skip counts use int32ForKey.
int32_t iTunesTrackImpl::year() const { return _dictionary.int16ForKey(keys().year, 0); }
kelo::String iTunesTrackImpl::location() const { return _dictionary.stringForKey(keys().location); }

// Kept because compare() reads it in every album comparison that gets past the grouping.
bool iTunesTrackImpl::compilation() const {
    if (!isCached(kCompilation)) {
        CacheLock lock;
        if (!isCached(kCompilation)) {
            _compilation = _dictionary.boolForKey(keys().compilation, false);
            setCached(kCompilation);
        }
    }
    return _compilation;
}

bool iTunesTrackImpl::partOfGaplessAlbum() const {
    if (!isCached(kPartOfGaplessAlbum)) {
        CacheLock lock;
        if (!isCached(kPartOfGaplessAlbum)) {
            _partOfGaplessAlbum = _dictionary.boolForKey(keys().partOfGaplessAlbum, false);
            setCached(kPartOfGaplessAlbum);
        }
    }
    return _partOfGaplessAlbum;
}

bool iTunesTrackImpl::disabled() const { return _dictionary.boolForKey(keys().disabled, false); }

// Disc and track numbers are kept because the album criterion reads both for each pair it orders.
int32_t iTunesTrackImpl::discNumber() const {
    if (!isCached(kDiscNumber)) {
        CacheLock lock;
        if (!isCached(kDiscNumber)) {
            _discNumber = _dictionary.int16ForKey(keys().discNumber, 0);
            setCached(kDiscNumber);
        }
    }
    return _discNumber;
}

int32_t iTunesTrackImpl::discCount() const { return _dictionary.int16ForKey(keys().discCount, 0); }

int32_t iTunesTrackImpl::trackNumber() const {
    if (!isCached(kTrackNumber)) {
        CacheLock lock;
        if (!isCached(kTrackNumber)) {
            _trackNumber = _dictionary.int32ForKey(keys().trackNumber, 0);
            setCached(kTrackNumber);
        }
    }
    return _trackNumber;
}

int32_t iTunesTrackImpl::trackCount() const { return _dictionary.int16ForKey(keys().trackCount, 0); }
int32_t iTunesTrackImpl::playCount() const { return _dictionary.int32ForKey(keys().playCount, 0); }
int32_t iTunesTrackImpl::skipCount() const { return _dictionary.int32ForKey(keys().skipCount, 0); }
int32_t iTunesTrackImpl::rating() const { return _dictionary.int16ForKey(keys().rating, 0); }

// No unlocked fast path, so every call takes the model lock, even after caching.
kelo::String iTunesTrackImpl::comments() const {
    // Taken under the lock before testing, unlike the other kept fields.
    CacheLock lock;
    if (!isCached(kComments)) {
        _comments = _dictionary.stringForKey(keys().comments);
        setCached(kComments);
    }
    return _comments;
}

// From here on each accessor reads the dictionary on every call and keeps nothing.
int32_t iTunesTrackImpl::totalTime() const { return _dictionary.int32ForKey(keys().totalTime, 0); }
int32_t iTunesTrackImpl::sampleRate() const { return _dictionary.int16ForKey(keys().sampleRate, 0); }
int32_t iTunesTrackImpl::bitRate() const { return _dictionary.int16ForKey(keys().bitRate, 0); }
int64_t iTunesTrackImpl::size() const { return _dictionary.int64ForKey(keys().size, 0); }
kelo::String iTunesTrackImpl::kind() const { return cachedString(kKind, _kind, keys().kind); }
kelo::String iTunesTrackImpl::trackType() const { return _dictionary.stringForKey(keys().trackType); }
bool iTunesTrackImpl::podcast() const { return _dictionary.boolForKey(keys().podcast, false); }
bool iTunesTrackImpl::hasVideo() const { return _dictionary.boolForKey(keys().hasVideo, false); }
bool iTunesTrackImpl::movie() const { return _dictionary.boolForKey(keys().movie, false); }
bool iTunesTrackImpl::tvShow() const { return _dictionary.boolForKey(keys().tvShow, false); }
bool iTunesTrackImpl::musicVideo() const { return _dictionary.boolForKey(keys().musicVideo, false); }
bool iTunesTrackImpl::isProtected() const { return _dictionary.boolForKey(keys().isProtected, false); }
bool iTunesTrackImpl::unplayed() const { return _dictionary.boolForKey(keys().unplayed, false); }
bool iTunesTrackImpl::isExplicit() const { return _dictionary.boolForKey(keys().isExplicit, false); }
kelo::Date iTunesTrackImpl::dateModified() const { return _dictionary.dateForKey(keys().dateModified); }
kelo::Date iTunesTrackImpl::dateAdded() const { return _dictionary.dateForKey(keys().dateAdded); }
kelo::Date iTunesTrackImpl::datePlayed() const { return _dictionary.dateForKey(keys().datePlayed); }
