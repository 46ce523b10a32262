#pragma once

#include "portable/library/iTunesTrack.h"

#include <atomic>

// A track read from its entry in the library file. Fields are read from the
// shared, never-changed track dictionary on demand; the ones used for
// sorting, grouping and searching are kept after their first read. A
// missing key or a value of another type gives a null string or date,
// false or 0. The platform subclass supplies control().
class iTunesTrackImpl : public iTunesTrack {
public:
    iTunesTrackImpl(const kelo::Dictionary& trackDictionary, const std::shared_ptr<iTunesLibrary>& library);
    ~iTunesTrackImpl() override;

    const kelo::Dictionary& trackDictionary() const { return _dictionary; }

    // True when "Persistent ID" holds a non-empty string.
    bool hasValidPersistentID() const override;
    // "Persistent ID" read as hexadecimal.
    int64_t persistentID() const override;
    // "Persistent ID" as stored.
    kelo::String persistentIDString() const override;
    kelo::String name() const override;
    kelo::String artist() const override;
    kelo::String albumArtist() const override;
    kelo::String album() const override;
    kelo::String grouping() const override;
    kelo::String composer() const override;
    kelo::String genre() const override;
    int32_t year() const override;
    kelo::String location() const override;
    bool compilation() const override;
    bool partOfGaplessAlbum() const override;
    bool disabled() const override;
    int32_t discNumber() const override;
    int32_t discCount() const override;
    int32_t trackNumber() const override;
    int32_t trackCount() const override;
    int32_t playCount() const override;
    int32_t skipCount() const override;
    int32_t rating() const override;
    kelo::String comments() const override;
    int32_t totalTime() const override;
    int32_t sampleRate() const override;
    int32_t bitRate() const override;
    int64_t size() const override;
    kelo::String kind() const override;
    kelo::String trackType() const override;
    bool podcast() const override;
    bool hasVideo() const override;
    bool movie() const override;
    bool tvShow() const override;
    bool musicVideo() const override;
    bool isProtected() const override;
    bool unplayed() const override;
    bool isExplicit() const override;
    kelo::Date dateModified() const override;
    kelo::Date dateAdded() const override;
    kelo::Date datePlayed() const override;

private:
    // One bit per kept field in _cached.
    enum CachedField : uint32_t {
        kPersistentID = 1u << 0,
        kName = 1u << 1,
        kArtist = 1u << 2,
        kAlbumArtist = 1u << 3,
        kAlbum = 1u << 4,
        kGrouping = 1u << 5,
        kGenre = 1u << 6,
        kCompilation = 1u << 7,
        kPartOfGaplessAlbum = 1u << 8,
        kDiscNumber = 1u << 9,
        kTrackNumber = 1u << 10,
        kComments = 1u << 11,
        kKind = 1u << 12,
    };

    bool isCached(CachedField field) const { return _cached.load(std::memory_order_acquire) & field; }
    void setCached(CachedField field) const { _cached.fetch_or(field, std::memory_order_release); }
    // Reads a string field once: the flag is tested before and again under
    // the model lock.
    kelo::String cachedString(CachedField field, kelo::String& slot, const kelo::String& key) const;
    void __cachePersistentID() const;

    kelo::Dictionary _dictionary;
    mutable std::atomic<uint32_t> _cached{0};
    mutable int64_t _persistentID = 0;
    mutable kelo::String _persistentIDString;
    mutable kelo::String _name;
    mutable kelo::String _artist;
    mutable kelo::String _albumArtist;
    mutable kelo::String _album;
    mutable kelo::String _grouping;
    mutable kelo::String _genre;
    mutable kelo::String _comments;
    mutable kelo::String _kind;
    mutable int32_t _trackNumber = 0;
    mutable int16_t _discNumber = 0;
    mutable bool _compilation = false;
    mutable bool _partOfGaplessAlbum = false;
};
