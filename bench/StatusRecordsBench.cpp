// Status records of a library of 50,000 tracks in albums of 12: aggregating
// every album record from its tracks' records, the album playback change of
// every album, and looking up every track's record, all under a model lock
// as in the application. Prints the time per pass over the whole library.

#include <benchmark/benchmark.h>

#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

// 50,000 tracks in albums of 12 make 4,166 full albums (49,992 tracks) and a last album of 8,
// 4,167 albums in all.
constexpr int kTracks = 50000;
constexpr int kAlbumSize = 12;

// Recursive, so a thread already holding it can lock it again without deadlock.
std::recursive_mutex gModelLock;
std::recursive_mutex* modelLock() { return &gModelLock; }

struct Album {
    kelo::String key;
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
};

struct Library {
    std::shared_ptr<SonelloLibrary> records;
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    std::vector<Album> albums;
};

Library& library() {
    // Built once by the lambda; the lock provider is set before any track is created.
    static Library l = [] {
        iTunesTrack::setModelLockProvider(&modelLock);
        Library lib;
        lib.records = SonelloLibrary::create(kelo::MutableDictionary(0));
        for (int i = 0; i < kTracks; ++i) {
            // IDs are spaced 7,919 apart from a fixed base, so all 50,000 are distinct; the
            // largest offset, 49,999 × 7,919, is about 396 million and fits easily.
            int64_t id = 0x7A3F000000000000LL + i * 7919LL;
            auto track = iTunesTrack::create(
                kelo::Dictionary({{kelo::String("Persistent ID"), SonelloLibrary::keyForPersistentID(id)},
                                  {kelo::String("Total Time"), kelo::Number(int32_t(120000 + i % 90000))}}),
                nullptr);
            auto status = lib.records->statusForTrack(id, true);
            // For example, i = 250 gives -(250 % 120) / 10.0 = -1.0 and 1000 + 250 = 1250.
            status->setAnalyzingResult(-(i % 120) / 10.0, 1000 + i % 31000, kelo::Date(i));
            // Only the first two values vary by track (1000 to 1899); the other eight are the same
            // for every track.
            const int values[10] = {1000 + i % 900, 1000 + i % 900, 2500, 2500, 0, 0, 20000, 20000, 0, 0};
            status->setiTunNORMTagValues(values, kelo::Date(i));
            // Tracks with i % 17 == 0, track 0 among them, get StateError; all others get
            // StateSuccess.
            status->setState(i % 17 ? SonelloStatus::StateSuccess : SonelloStatus::StateError);
            lib.tracks.push_back(track);
        }
        for (int first = 0; first < kTracks; first += kAlbumSize) {
            Album album;
            std::vector<int64_t> ids;
            // The i < kTracks bound cuts the last album to 8 tracks.
            for (int i = first; i < first + kAlbumSize && i < kTracks; ++i) {
                album.tracks.push_back(lib.tracks[i]);
                ids.push_back(lib.tracks[i]->persistentID());
            }
            album.key = SonelloLibrary::keyForPersistentIDs(ids);
            lib.albums.push_back(std::move(album));
        }
        // The album records exist after the first pass; measure later ones too.
        for (const Album& album : lib.albums) lib.records->statusForAlbum(album.key, album.tracks, true, true);
        return lib;
    }();
    return l;
}

void BM_AggregateAllAlbums(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        // Every pass recomputes all 4,167 album records; the counter reports how many albums a
        // pass covers.
        for (const Album& album : lib.albums)
            benchmark::DoNotOptimize(lib.records->statusForAlbum(album.key, album.tracks, true, true));
    }
    state.counters["albums"] = static_cast<double>(lib.albums.size());
}
BENCHMARK(BM_AggregateAllAlbums)->Unit(benchmark::kMillisecond);

void BM_PlaybackChangeOfAllAlbums(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        for (const Album& album : lib.albums) {
            // The change is written through the reference, so it is reset for each album.
            double change = 0;
            benchmark::DoNotOptimize(lib.records->dBChangeForTracks(album.tracks, change, 0x0C0000));
        }
    }
}
BENCHMARK(BM_PlaybackChangeOfAllAlbums)->Unit(benchmark::kMillisecond);

void BM_LookUpAllTrackRecords(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        // Looks up by track object with false, where the setup created records by ID with true.
        for (const auto& track : lib.tracks) benchmark::DoNotOptimize(lib.records->statusForTrack(track, false));
    }
}
BENCHMARK(BM_LookUpAllTrackRecords)->Unit(benchmark::kMillisecond);

// Rebuilds each album's key from its tracks' IDs every pass, so key building is timed apart from
// the aggregation, which uses the precomputed key.
void BM_AlbumKeys(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        for (const Album& album : lib.albums) {
            std::vector<int64_t> ids;
            ids.reserve(album.tracks.size());
            for (const auto& t : album.tracks) ids.push_back(t->persistentID());
            benchmark::DoNotOptimize(SonelloLibrary::keyForPersistentIDs(std::move(ids)));
        }
    }
}
BENCHMARK(BM_AlbumKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
