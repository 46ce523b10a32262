/*
 * Builds iTunesTrack objects from table rows, and a SonelloModelBase that holds them in a track
 * map, so model tests can set up a library without a library file. makeTrack turns a TrackRow into
 * a track dictionary. TestModel::add stores each track by persistent ID, and statusLibrary returns
 * the records made by makeRecords, which stay null until a test calls it. CurrentModelGuard
 * installs a model as the current one and clears it on destruction.
 */
#pragma once

// Small libraries for the model tests: tracks made from dictionaries and a
// model that holds them.

#include "keloCore/Boolean.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModelBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace modelfixtures {

// One row of a track table. Empty texts are left out of the dictionary.
struct TrackRow {
    std::string name = {};
    std::string album = {};
    // A zero disc or number leaves its key out, and a false flag adds no entry.
    int disc = 0;
    std::string grouping = {};
    bool compilation = false;
    std::string artist = {};
    std::string albumArtist = {};
    bool gapless = false;
    int number = 0;
    std::string genre = {};
};

// The persistent ID is written as a hex string. A null trackType omits Track Type, and video adds
// Has Video.
inline std::shared_ptr<iTunesTrack> makeTrack(int64_t persistentID, const TrackRow& row,
                                              const char* trackType = "File", bool video = false) {
    std::vector<kelo::Dictionary::Entry> entries;
    // Empty strings add no entry, so a row's unset texts are absent from the dictionary rather
    // than present and empty.
    auto text = [&](const char* key, const std::string& value) {
        if (!value.empty()) entries.emplace_back(kelo::String(key), kelo::String(value));
    };
    entries.emplace_back(kelo::String("Persistent ID"),
                         kelo::String::hexString(static_cast<uint64_t>(persistentID), true, false));
    if (trackType) entries.emplace_back(kelo::String("Track Type"), kelo::String(trackType));
    text("Name", row.name);
    text("Album", row.album);
    text("Grouping", row.grouping);
    text("Artist", row.artist);
    text("Album Artist", row.albumArtist);
    text("Genre", row.genre);
    if (row.disc) entries.emplace_back(kelo::String("Disc Number"), kelo::Number(int32_t(row.disc)));
    if (row.number) entries.emplace_back(kelo::String("Track Number"), kelo::Number(int32_t(row.number)));
    if (row.compilation) entries.emplace_back(kelo::String("Compilation"), kelo::Boolean(true));
    if (row.gapless) entries.emplace_back(kelo::String("Part Of Gapless Album"), kelo::Boolean(true));
    if (video) entries.emplace_back(kelo::String("Has Video"), kelo::Boolean(true));
    return iTunesTrack::create(kelo::Dictionary(std::move(entries)), nullptr);
}

// A model over a track map; `records` holds its status records (empty
// until a test makes them with makeRecords()).
class TestModel : public SonelloModelBase {
public:
    const TrackMap& libraryTracks() const override { return tracks; }
    const std::shared_ptr<SonelloLibrary>& statusLibrary() const override { return records; }
    // Replaces any earlier library with a fresh empty one and returns a reference to the member
    // itself, which a later makeRecords call reassigns.
    const std::shared_ptr<SonelloLibrary>& makeRecords() {
        records = SonelloLibrary::create(kelo::MutableDictionary(0));
        return records;
    }
    std::shared_ptr<iTunesTrack> add(int64_t persistentID, const TrackRow& row, const char* trackType = "File",
                                     bool video = false) {
        auto track = makeTrack(persistentID, row, trackType, video);
        // Replaces any track already stored under the same persistent ID.
        tracks[persistentID] = track;
        return track;
    }
    TrackMap tracks;
    std::shared_ptr<SonelloLibrary> records;
};

// Makes a model current for the life of the guard.
class CurrentModelGuard {
public:
    explicit CurrentModelGuard(const std::shared_ptr<SonelloModelBase>& model) {
        SonelloModelBase::setCurrentModel(model);
    }
    // Clears the current model rather than restoring an earlier one, so guards do not nest;
    // copying is deleted so that only one destructor clears it.
    ~CurrentModelGuard() { SonelloModelBase::setCurrentModel(nullptr); }
    CurrentModelGuard(const CurrentModelGuard&) = delete;
    CurrentModelGuard& operator=(const CurrentModelGuard&) = delete;
};

}  // namespace modelfixtures
