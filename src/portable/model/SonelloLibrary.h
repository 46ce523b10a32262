#pragma once

#include "keloCore/Dictionary.h"
#include "keloCore/String.h"
#include "portable/platformwrapper/ThreadCallable.h"
#include "portable/presentation/FilterAndSortable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

class iTunesTrack;
class SonelloStatus;
class SonelloTrackStatus;

// The store of status records: the state file's "Library" dictionary (key
// -> record dictionary) with one record object per key used since start.
//
// A track's key is its persistent ID in upper-case hexadecimal without
// leading zeros; an album's key joins the sorted, distinct persistent IDs of
// its tracks with ":". An album of one track thus shares its track's record.
class SonelloLibrary : public ThreadCallable<SonelloLibrary> {
public:
    static std::shared_ptr<SonelloLibrary> create(const kelo::MutableDictionary& libraryDictionary);
    explicit SonelloLibrary(const kelo::MutableDictionary& libraryDictionary);
    ~SonelloLibrary() override;

    const kelo::MutableDictionary& libraryDictionary() const { return _libraryDictionary; }

    // The record for the key: the cached one, or a new one around the stored
    // dictionary, or (with `create`) around a new empty dictionary added
    // under the key; else null. Album keys give a SonelloStatus, track keys
    // a SonelloTrackStatus.
    std::shared_ptr<SonelloStatus> statusForKey(const kelo::String& key, bool create);
    // The track's record object if one was made in this run; never makes one.
    std::shared_ptr<SonelloTrackStatus> existingStatusObjectForTrack(int64_t persistentID);
    std::shared_ptr<SonelloTrackStatus> statusForTrack(int64_t persistentID, bool create);
    std::shared_ptr<SonelloTrackStatus> statusForTrack(const std::shared_ptr<iTunesTrack>& track, bool create);

    // The record of the album with this key and these tracks (in album
    // order). With `aggregate` (and more than one track) the album's gain,
    // peak, date and state are first computed from its tracks' records:
    // the duration-weighted mean gain and the highest peak of the tracks
    // that are not silent. Finding such a track creates the album's record.
    std::shared_ptr<SonelloStatus> statusForAlbum(const kelo::String& albumKey,
                                                  const std::vector<std::shared_ptr<iTunesTrack>>& tracks,
                                                  bool create, bool aggregate);
    // The same for an album object (its persistentIDsKey() and tracks()).
    template <class Album>
    std::shared_ptr<SonelloStatus> statusForAlbum(const std::shared_ptr<Album>& album, bool create, bool aggregate) {
        return statusForAlbum(album->persistentIDsKey(), album->tracks(), create, aggregate);
    }

    // The mean of the changes in dB that a player of `playerVersion` applies
    // to the tracks by their stored Sound Check values (0 when none has
    // values); true when all those changes agree within 0.01 dB, false when
    // no track has values.
    bool dBChangeForTracks(const std::vector<std::shared_ptr<iTunesTrack>>& tracks, double& dBChange,
                           int playerVersion);
    // The same for the player of the current model's library.
    bool dBChangeForAlbum(const std::vector<std::shared_ptr<iTunesTrack>>& tracks, double& dBChange);
    template <class Album>
    bool dBChangeForAlbum(const std::shared_ptr<Album>& album, double& dBChange) {
        return dBChangeForAlbum(album->tracks(), dBChange);
    }

    // The change in dB a player of `playerVersion` applies to a track by its
    // stored Sound Check values; false when the track has none.
    bool dBChangeForTrack(int64_t persistentID, double& dBChange, int playerVersion);

    // Sort codes of the status column for the state (0) and adjustment (5)
    // criteria: statusForSorting, with the comment-removal flag for the
    // state criterion only; 9999 for an item without a record.
    static constexpr int32_t noRecordSortCode = 9999;
    // The adjustment criterion's change for an item without one.
    static constexpr double noChangeSortValue = 99999.0;
    static int32_t sortCode(const SonelloStatus* status, int32_t criterium);
    // A track's value for the state and adjustment criteria by the current
    // model's records: its sort code and, for the adjustment criterion, the
    // change currently applied (noChangeSortValue without stored values,
    // so such a track sorts last among equal codes). The model installs it
    // in iTunesTrack.
    static bool trackStatusSortValue(const iTunesTrack& track, int32_t criterium,
                                     FilterAndSortable::StatusSortValue& value);

    static kelo::String keyForPersistentID(int64_t persistentID);
    // Distinct, in ascending signed order, joined with ":"; empty for no IDs.
    static kelo::String keyForPersistentIDs(std::vector<int64_t> persistentIDs);
    // Longer than 16 characters and containing ":".
    static bool isAlbumKey(const kelo::String& key);
    // Reads keys back (as typed, or as a drop carries them): a persistent ID
    // is 1 to 16 hexadecimal digits in either case; an album key is IDs
    // joined with ":", read in their order. False for anything else.
    static bool persistentIDForKey(std::string_view key, int64_t& persistentID);
    static bool persistentIDsForKey(std::string_view key, std::vector<int64_t>& persistentIDs);

    // The packed version (major * 65536 + minor * 256 + third) of the
    // current model's player; the model installs the provider. 0 without one.
    using PlayerVersionProvider = int (*)();
    static void setPlayerVersionProvider(PlayerVersionProvider provider);
    static int currentPlayerVersion();

private:
    kelo::MutableDictionary _libraryDictionary;
    std::map<kelo::String, std::shared_ptr<SonelloStatus>> _records;
};
