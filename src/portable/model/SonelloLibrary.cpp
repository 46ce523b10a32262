/*
 * Keeps one record object per key over the "Library" dictionary, and puts dictionaries into it on
 * demand so that edits land in the state file. The static key helpers build and parse track and
 * album keys, and isAlbumKey decides which record class a key gets. statusForAlbum can fold the
 * tracks' records into the album record before returning it. The dB helpers turn stored Sound
 * Check values into the change a given player version applies, using a version provider that the
 * model installs and that is read through an atomic.
 */
#include "portable/model/SonelloLibrary.h"

#include "portable/library/iTunesTrack.h"
#include "portable/model/ModelLock.h"
#include "portable/model/SonelloModelBase.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SortOptions.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Null until the model installs its provider; it is stored and loaded atomically, so readers on
// any thread need no other lock.
std::atomic<SonelloLibrary::PlayerVersionProvider> gPlayerVersionProvider{nullptr};

constexpr double kSilentPeak = 2.0;
// Two applied changes closer than this, in dB, count as equal in dBChangeForTracks.
constexpr double kSameChangeTolerance = 0.01;

}  // namespace

std::shared_ptr<SonelloLibrary> SonelloLibrary::create(const kelo::MutableDictionary& libraryDictionary) {
    return std::make_shared<SonelloLibrary>(libraryDictionary);
}

SonelloLibrary::SonelloLibrary(const kelo::MutableDictionary& libraryDictionary)
    : _libraryDictionary(libraryDictionary) {}

SonelloLibrary::~SonelloLibrary() = default;

kelo::String SonelloLibrary::keyForPersistentID(int64_t persistentID) {
    // The cast to unsigned means a negative ID prints as its full 16-digit form, so -1 gives
    // FFFFFFFFFFFFFFFF; no track key is ever longer than 16 characters.
    return kelo::String::hexString(static_cast<uint64_t>(persistentID), true, true);
}

kelo::String SonelloLibrary::keyForPersistentIDs(std::vector<int64_t> persistentIDs) {
    // The sort is on the signed values, so negative IDs come first: {5, -1, 5} gives
    // "FFFFFFFFFFFFFFFF:5". Sorting and dropping duplicates make the key independent of the order
    // the tracks come in.
    std::sort(persistentIDs.begin(), persistentIDs.end());
    persistentIDs.erase(std::unique(persistentIDs.begin(), persistentIDs.end()), persistentIDs.end());
    std::u16string key;
    // At most 16 hex digits plus one separator per ID.
    key.reserve(persistentIDs.size() * 17);
    for (size_t i = 0; i < persistentIDs.size(); ++i) {
        if (i) key += u':';
        key += keyForPersistentID(persistentIDs[i]).view();
    }
    return kelo::String(key);
}

bool SonelloLibrary::persistentIDForKey(std::string_view key, int64_t& persistentID) {
    // More than 16 digits could overflow 64 bits, so such keys are refused; an empty string is
    // refused too.
    if (key.empty() || key.size() > 16) return false;
    uint64_t value = 0;
    for (char c : key) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        // Either case is accepted, so "ff" and "FF" give the same ID; sixteen F's wrap to -1
        // through the cast below.
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    persistentID = static_cast<int64_t>(value);
    return true;
}

// Splits at each ":" and parses every piece; a leading, trailing or doubled colon yields an empty
// piece and fails. The output vector is replaced only when every piece parses, so on false it
// keeps its old contents.
bool SonelloLibrary::persistentIDsForKey(std::string_view key, std::vector<int64_t>& persistentIDs) {
    std::vector<int64_t> ids;
    size_t start = 0;
    while (true) {
        const size_t colon = key.find(':', start);
        int64_t id;
        if (!persistentIDForKey(key.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start), id))
            return false;
        ids.push_back(id);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    persistentIDs = std::move(ids);
    return true;
}

bool SonelloLibrary::isAlbumKey(const kelo::String& key) {
    // A single ID's key has at most 16 characters, so no track key passes this test.
    if (key.isNull() || key.length() <= 16) return false;
    return key.view().find(u':') != std::u16string_view::npos;
}

std::shared_ptr<SonelloStatus> SonelloLibrary::statusForKey(const kelo::String& key, bool create) {
    if (key.isNull()) return nullptr;
    // The one lock covers both the cache and the dictionary, and album aggregation reaches them
    // again through this same method.
    ModelLock lock;
    auto cached = _records.find(key);
    if (cached != _records.end()) return cached->second;

    kelo::MutableDictionary record = _libraryDictionary.mutableDictionaryForKey(key);
    if (record.isNull()) {
        kelo::Dictionary stored = _libraryDictionary.dictionaryForKey(key);
        if (!stored.isNull()) {
            // A record read without mutable containers: the editable copy
            // takes its place, so that changes reach the state file.
            record = kelo::MutableDictionary(kelo::asCopy, stored);
            _libraryDictionary.add(key, record);
        } else if (create) {
            // The new empty dictionary is added before anything is set in it, so later edits
            // through the record reach the state file.
            record = kelo::MutableDictionary(0);
            _libraryDictionary.add(key, record);
        } else {
            // A miss is not cached, so a later call with `create` can still make the record.
            return nullptr;
        }
    }
    std::shared_ptr<SonelloStatus> status;
    // The class follows the key, not the stored content; since track keys are never album keys,
    // the track methods can cast the result.
    if (isAlbumKey(key))
        status = std::make_shared<SonelloStatus>(record);
    else
        status = std::make_shared<SonelloTrackStatus>(record);
    _records.emplace(key, status);
    return status;
}

std::shared_ptr<SonelloTrackStatus> SonelloLibrary::existingStatusObjectForTrack(int64_t persistentID) {
    const kelo::String key = keyForPersistentID(persistentID);
    ModelLock lock;
    auto cached = _records.find(key);
    if (cached == _records.end()) return nullptr;
    // The cast holds because a key from keyForPersistentID never passes isAlbumKey, so
    // statusForKey made a SonelloTrackStatus for it.
    return std::static_pointer_cast<SonelloTrackStatus>(cached->second);
}

std::shared_ptr<SonelloTrackStatus> SonelloLibrary::statusForTrack(int64_t persistentID, bool create) {
    // A track key never names an album record.
    return std::static_pointer_cast<SonelloTrackStatus>(statusForKey(keyForPersistentID(persistentID), create));
}

std::shared_ptr<SonelloTrackStatus> SonelloLibrary::statusForTrack(const std::shared_ptr<iTunesTrack>& track,
                                                                   bool create) {
    if (!track) return nullptr;
    return statusForTrack(track->persistentID(), create);
}

std::shared_ptr<SonelloStatus> SonelloLibrary::statusForAlbum(const kelo::String& albumKey,
                                                              const std::vector<std::shared_ptr<iTunesTrack>>& tracks,
                                                              bool create, bool aggregate) {
    // A one-track album's key equals its track's key, so that record is returned without
    // aggregation.
    if (!aggregate || tracks.size() == 1) return statusForKey(albumKey, create);

    // Looked up without creating, so the album gets a record only if a track below has a usable
    // result.
    std::shared_ptr<SonelloStatus> album = statusForKey(albumKey, false);
    double weightedGain = 0.0;
    double totalSeconds = 0.0;
    double peak = 0.0;
    kelo::Date date;
    bool allSucceeded = true, allFailed = true, anyFailed = false;

    for (const std::shared_ptr<iTunesTrack>& track : tracks) {
        std::shared_ptr<SonelloTrackStatus> status = track ? statusForTrack(track, false) : nullptr;
        // A track without a record clears both flags, so the album can be neither wholly
        // successful nor wholly failed.
        if (!status) {
            allSucceeded = false;
            allFailed = false;
            continue;
        }
        double trackGain = 0.0, trackPeak = 0.0;
        kelo::Date trackDate;
        // Silent tracks (peak below 2) don't count.
        if (status->analyzingResult(trackGain, trackPeak, &trackDate) && trackPeak >= kSilentPeak) {
            if (!album) album = statusForKey(albumKey, true);
            // totalTime is in milliseconds. Example: 180 s at gain -6 and 120 s at gain -9 give
            // (180 × -6 + 120 × -9) / 300 = -7.2.
            double seconds = track->totalTime() / 1000.0;
            totalSeconds += seconds;
            weightedGain += seconds * trackGain;
            peak = std::max(peak, trackPeak);
            if (date.isNull() || trackDate.isLaterThan(date)) date = trackDate;
        }
        // The state counts every track that has a record, silent or not.
        switch (status->state()) {
        case SonelloStatus::StateError:
            anyFailed = true;
            allSucceeded = false;
            break;
        case SonelloStatus::StateSuccess:
            allFailed = false;
            break;
        default:
            allSucceeded = false;
            allFailed = false;
            break;
        }
    }

    if (album) {
        // The result is only written when at least one non-silent analysed track was found;
        // otherwise the stored result stays as it was.
        if (!date.isNull()) album->setAnalyzingResult(totalSeconds > 0.0 ? weightedGain / totalSeconds : 0.0, peak, date);
        // Any error wins: one Error and one Success give StateError, all Success gives
        // StateSuccess, and Success mixed with any other state gives StateNone.
        if (allSucceeded)
            album->setState(SonelloStatus::StateSuccess);
        else if (allFailed || anyFailed)
            album->setState(SonelloStatus::StateError);
        else
            album->setState(SonelloStatus::StateNone);
    } else {
        // No track contributed and no record existed: the plain lookup makes an empty record only
        // with `create`.
        album = statusForKey(albumKey, create);
    }
    return album;
}

bool SonelloLibrary::dBChangeForTrack(int64_t persistentID, double& dBChange, int playerVersion) {
    std::shared_ptr<SonelloTrackStatus> status = statusForTrack(persistentID, false);
    int values[SonelloTrackStatus::valueCount];
    // The buffer is filled only when the record holds tag values.
    if (!status || !status->iTunNORMTagValues(values)) return false;
    dBChange = iTunNORMTag::appliedDBChange(values, playerVersion);
    return true;
}

int32_t SonelloLibrary::sortCode(const SonelloStatus* status, int32_t criterium) {
    if (!status) return noRecordSortCode;
    // The flag is true only for the state criterion.
    return status->statusForSorting(criterium == iTunesTrackSortCriteriumState);
}

bool SonelloLibrary::trackStatusSortValue(const iTunesTrack& track, int32_t criterium,
                                          FilterAndSortable::StatusSortValue& value) {
    // Without a current model or a record the code is noRecordSortCode; the method returns true in
    // every case.
    std::shared_ptr<SonelloModelBase> model = SonelloModelBase::currentModel();
    std::shared_ptr<SonelloLibrary> records = model ? model->statusLibrary() : nullptr;
    std::shared_ptr<SonelloTrackStatus> status = records ? records->statusForTrack(track.persistentID(), false) : nullptr;
    value.code = sortCode(status.get(), criterium);
    value.change = 0.0;
    // Other criteria leave change at 0, so only the code orders them.
    if (criterium == iTunesTrackSortCriteriumAdjustment) {
        int values[SonelloTrackStatus::valueCount];
        value.change = status && status->iTunNORMTagValues(values)
                           ? iTunNORMTag::appliedDBChange(values, currentPlayerVersion())
                           : noChangeSortValue;
    }
    return true;
}

bool SonelloLibrary::dBChangeForTracks(const std::vector<std::shared_ptr<iTunesTrack>>& tracks, double& dBChange,
                                       int playerVersion) {
    double sum = 0.0, reference = 0.0;
    int count = 0;
    bool allEqual = true;
    for (const std::shared_ptr<iTunesTrack>& track : tracks) {
        std::shared_ptr<SonelloTrackStatus> status = track ? statusForTrack(track, false) : nullptr;
        int values[SonelloTrackStatus::valueCount];
        // Tracks without stored values are skipped, neither averaged nor compared.
        if (!status || !status->iTunNORMTagValues(values)) continue;
        double change = iTunNORMTag::appliedDBChange(values, playerVersion);
        // Each change is compared with the first one found, not with its neighbour: -3.00, -3.005
        // and -3.02 give a mean of -3.0083 and false, since -3.02 is 0.02 from -3.00.
        if (count == 0)
            reference = change;
        else if (std::fabs(change - reference) >= kSameChangeTolerance)
            allEqual = false;
        sum += change;
        ++count;
    }
    dBChange = count ? sum / count : 0.0;
    return count > 0 && allEqual;
}

bool SonelloLibrary::dBChangeForAlbum(const std::vector<std::shared_ptr<iTunesTrack>>& tracks, double& dBChange) {
    return dBChangeForTracks(tracks, dBChange, currentPlayerVersion());
}

void SonelloLibrary::setPlayerVersionProvider(PlayerVersionProvider provider) { gPlayerVersionProvider.store(provider); }

int SonelloLibrary::currentPlayerVersion() {
    PlayerVersionProvider provider = gPlayerVersionProvider.load();
    // 0 while no provider has been installed.
    return provider ? provider() : 0;
}
