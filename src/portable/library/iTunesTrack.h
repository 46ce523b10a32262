#pragma once

#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/String.h"
#include "portable/platformwrapper/ThreadCallable.h"
#include "portable/presentation/FilterAndSortable.h"
#include "portable/soundcheck/TagCompanionEdit.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

class iTunesControl;
class iTunesLibrary;
class SonelloListItem;

// One track of the player's library: read-only metadata, the path of its
// audio file and requests that the player carries out on it. Tracks are
// always owned by a std::shared_ptr (create() makes them so); the player
// requests hand that shared reference on.
class iTunesTrack : public ThreadCallable<iTunesTrack>, public FilterAndSortable {
public:
    // A dictionary-backed track over one entry of the library file's
    // "Tracks" dictionary. Nothing is read from the dictionary yet.
    static std::shared_ptr<iTunesTrack> create(const kelo::Dictionary& trackDictionary,
                                               const std::shared_ptr<iTunesLibrary>& library);
    // The same for a track whose file is known beforehand (a folder's
    // file): that path is used as it is, also where it is no text that a
    // location URL could carry.
    static std::shared_ptr<iTunesTrack> create(const kelo::Dictionary& trackDictionary,
                                               const std::shared_ptr<iTunesLibrary>& library,
                                               const std::filesystem::path& filePath);

    ~iTunesTrack() override;

    // Whether the word occurs, ignoring case, in the name, artist, album
    // artist, album, composer or genre.
    bool matchesSearchStringWord(const kelo::String& word) const override;
    using FilterAndSortable::compare;
    // One sort criterion (iTunesTrackSortCriterium); `other` is a track.
    int compare(const FilterAndSortable& other, int32_t criterium) const override;

    virtual bool hasValidPersistentID() const = 0;
    virtual int64_t persistentID() const = 0;
    virtual kelo::String persistentIDString() const = 0;
    virtual kelo::String name() const = 0;
    virtual kelo::String artist() const = 0;
    virtual kelo::String albumArtist() const = 0;
    virtual kelo::String album() const = 0;
    virtual kelo::String grouping() const = 0;
    virtual kelo::String composer() const = 0;
    virtual kelo::String genre() const = 0;
    virtual int32_t year() const = 0;
    // The file URL of the audio file.
    virtual kelo::String location() const = 0;
    virtual bool compilation() const = 0;
    virtual bool partOfGaplessAlbum() const = 0;
    virtual bool disabled() const = 0;
    virtual int32_t discNumber() const = 0;
    virtual int32_t discCount() const = 0;
    virtual int32_t trackNumber() const = 0;
    virtual int32_t trackCount() const = 0;
    virtual int32_t playCount() const = 0;
    virtual int32_t skipCount() const = 0;
    virtual int32_t rating() const = 0;
    virtual kelo::String comments() const = 0;
    // Milliseconds.
    virtual int32_t totalTime() const = 0;
    // Read as a 16-bit number, as stored results expect: 44100 Hz is -21436.
    virtual int32_t sampleRate() const = 0;
    virtual int32_t bitRate() const = 0;
    // Bytes.
    virtual int64_t size() const = 0;
    virtual kelo::String kind() const = 0;
    // "File", "URL" or "Remote".
    virtual kelo::String trackType() const = 0;
    virtual bool podcast() const = 0;
    virtual bool hasVideo() const = 0;
    virtual bool movie() const = 0;
    virtual bool tvShow() const = 0;
    virtual bool musicVideo() const = 0;
    virtual bool isProtected() const = 0;
    virtual bool unplayed() const = 0;
    virtual bool isExplicit() const = 0;
    virtual kelo::Date dateModified() const = 0;
    virtual kelo::Date dateAdded() const = 0;
    virtual kelo::Date datePlayed() const = 0;
    // The track's own player-control object.
    virtual iTunesControl& control() = 0;

    // The path of the audio file. checkExists: test that something exists
    // there; askPlayer: when it doesn't, ask the player where the file is;
    // logMissing: log a file that can't be found. A path that exists (or
    // any path when checkExists is false) is cached; a path the player
    // reports replaces the cached one.
    std::filesystem::path filePath(bool checkExists, bool askPlayer, bool logMissing);

    // Requests to the player, each returning the control's result.
    bool iTunes_getFilePath(std::filesystem::path& out);
    bool iTunes_refresh();
    bool iTunes_getComments(kelo::String& out);
    bool iTunes_setComments(const kelo::String& comments);
    // The edit that sets the comment inside another write of the file's tag
    // (empty where the comment is not one of the file's tags).
    TagCompanionEdit iTunes_commentEdit(const kelo::String& comments);
    bool iTunes_getManualAdjustment(int32_t& out);
    bool iTunes_setManualAdjustment(int32_t adjustment);
    bool iTunes_play();
    bool iTunes_reveal();
    void Finder_reveal();

    // Queries to the player about a library's tracks.
    static void getSelectedTracksIniTunes(std::vector<std::shared_ptr<iTunesTrack>>& out,
                                          const std::shared_ptr<iTunesLibrary>& library);
    static std::shared_ptr<iTunesTrack> currentTrackIniTunes(const std::shared_ptr<iTunesLibrary>& library);
    static int playerStateOfiTunes(const std::shared_ptr<iTunesLibrary>& library);

    std::weak_ptr<iTunesLibrary> library() const { return _library; }
    // The track's row object in the tracks table (main thread only).
    const std::shared_ptr<SonelloListItem>& listItem() const { return _listItem; }
    void setListItem(std::shared_ptr<SonelloListItem> item) { _listItem = std::move(item); }

    // The model lock: the recursive mutex of the current model, or null when
    // there is none. The model installs the provider; the track's lazy
    // caches take the lock it gives.
    using ModelLockProvider = std::recursive_mutex* (*)();
    static void setModelLockProvider(ModelLockProvider provider);
    static std::recursive_mutex* currentModelLock();

    // The state and adjustment criteria compare the tracks' status records,
    // which the model keeps; the model installs what reads a track's value.
    // Without it those criteria find all tracks equal.
    using StatusSortValueReader = bool (*)(const iTunesTrack& track, int32_t criterium, StatusSortValue& value);
    static void setStatusSortValueReader(StatusSortValueReader reader);
    bool statusSortValue(int32_t criterium, StatusSortValue& value) const override;

protected:
    explicit iTunesTrack(const std::shared_ptr<iTunesLibrary>& library);

    // Holds the model lock while it lives. Without a current model a
    // process-wide lock stands in, so concurrent first reads never race.
    class CacheLock {
    public:
        CacheLock();
        ~CacheLock() { _mutex->unlock(); }
        CacheLock(const CacheLock&) = delete;
        CacheLock& operator=(const CacheLock&) = delete;

    private:
        std::recursive_mutex* _mutex;
    };

private:
    // The texts the sort criteria compare, prepared once per track.
    enum SortField : uint32_t {
        SortName,
        SortArtistOrAlbumArtist,
        SortAlbum,
        SortGrouping,
        SortAlbumArtistOrArtist,
        SortGenre,
        SortFieldCount,
    };
    const SortKey& sortKey(SortField field) const;
    kelo::String sortText(SortField field) const;

    std::shared_ptr<iTunesTrack> selfReference();

    // First, so that a comparison decided by the keys' inline prefixes reads
    // little more than the cache line the object starts with.
    mutable std::atomic<uint32_t> _sortKeysMade{0};
    mutable SortKey _sortKeys[SortFieldCount];

    std::weak_ptr<iTunesLibrary> _library;
    std::shared_ptr<SonelloListItem> _listItem;
    bool _pathCached = false;
    std::filesystem::path _cachedPath;
};
