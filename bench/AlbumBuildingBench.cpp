// Album building of a 50,000-track library: the default group's albums in
// album mode (the first building, on tracks whose fields have not been
// read yet, and a rebuild), and the displayed albums rebuilt for a search
// text.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "keloCore/Boolean.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModelBase.h"
#include "portable/model/SonelloOptions.h"

namespace {

// The library size; makeLibrary stops as soon as the map holds this many tracks, even in the
// middle of an album, so the last album can be shorter than eight tracks.
constexpr int kTracks = 50000;

// Sixteen words: album names index them with album % 16 and (album / 16) % 16, track names with
// random() % 16, and genres with album % 7, so only the first seven ever serve as genres.
const char* const kWords[] = {"Love", "Night", "Blue", "River", "Fire", "Dream", "Heart", "Road",
                              "Light", "Rain",  "Gold", "Song",  "Time", "Shadow", "Sun", "Moon"};

// A model whose whole library is the tracks map that makeLibrary fills; libraryTracks hands out a
// reference to that map.
class BenchModel : public SonelloModelBase {
public:
    const TrackMap& libraryTracks() const override { return tracks; }
    TrackMap tracks;
};

// Albums of 8 to 16 tracks; every 10th a compilation, every 7th on two
// discs, every 13th gapless; artists shared between albums.
std::shared_ptr<BenchModel> makeLibrary(unsigned seed) {
    // The generator is seeded, so one seed always yields the same library; the rebuild and search
    // benchmarks use seed 7, the first-time benchmark a new seed per iteration.
    auto model = std::make_shared<BenchModel>();
    std::mt19937 random(seed);
    int album = 0;
    // Ids start at 0x1000000 and grow by 1 to 5 per track, so they never repeat and no entry of
    // the map is overwritten.
    int64_t id = 0x1000000;
    while (static_cast<int>(model->tracks.size()) < kTracks) {
        ++album;
        // random() % 9 is 0 to 8, so albums have 8 to 16 tracks.
        const int length = 8 + static_cast<int>(random() % 9);
        // The album number at the end keeps every name distinct even when the two words repeat:
        // album 17 takes kWords[1] twice and becomes "Night Night 17".
        const std::string albumName = std::string(kWords[album % 16]) + " " + kWords[(album / 16) % 16] + " " +
                                      std::to_string(album);
        const bool compilation = album % 10 == 0;
        const bool twoDiscs = album % 7 == 0;
        const bool gapless = album % 13 == 0;
        // Artists repeat every 997 albums: albums 5 and 1002 both get "Artist 5".
        const std::string albumArtist = "Artist " + std::to_string(album % 997);
        for (int t = 1; t <= length && static_cast<int>(model->tracks.size()) < kTracks; ++t) {
            std::vector<kelo::Dictionary::Entry> entries = {
                {kelo::String("Persistent ID"), kelo::String::hexString(static_cast<uint64_t>(id), true, false)},
                {kelo::String("Track Type"), kelo::String("File")},
                {kelo::String("Name"), kelo::String(std::string(kWords[random() % 16]) + " " +
                                                    kWords[random() % 16] + " " + std::to_string(t))},
                {kelo::String("Album"), kelo::String(albumName)},
                {kelo::String("Artist"), kelo::String(compilation ? "Guest " + std::to_string(random() % 500)
                                                                  : albumArtist)},
                {kelo::String("Genre"), kelo::String(kWords[album % 7])},
                {kelo::String("Track Number"), kelo::Number(int32_t(t))},
                {kelo::String("Disc Number"), kelo::Number(int32_t(twoDiscs && t > length / 2 ? 2 : 1))},
            };
            // These keys are added only when true; other tracks lack them entirely.
            if (compilation) entries.emplace_back(kelo::String("Compilation"), kelo::Boolean(true));
            if (gapless) entries.emplace_back(kelo::String("Part Of Gapless Album"), kelo::Boolean(true));
            model->tracks[id] = iTunesTrack::create(kelo::Dictionary(std::move(entries)), nullptr);
            id += 1 + static_cast<int64_t>(random() % 5);
        }
    }
    return model;
}

// Group 0 is switched to album mode and marked dirty, so the next _privateUpdateAlbums builds its
// albums.
std::shared_ptr<SonelloGroup> albumModeDefaultGroup(const std::shared_ptr<SonelloGroups>& groups) {
    auto group = groups->groupAtIndex(0);
    group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
    group->setAlbumsDirty();
    return group;
}

// Fresh tracks every time: their fields are read from the dictionaries and
// their sort texts prepared during the building, as after loading.
void BM_BuildDefaultGroupAlbumsFirstTime(benchmark::State& state) {
    unsigned seed = 1;
    size_t albums = 0;
    for (auto _ : state) {
        // Timing is paused around making the library and groups, and again around teardown, so
        // only _privateUpdateAlbums is measured.
        state.PauseTiming();
        auto model = makeLibrary(seed++);
        auto groups = SonelloGroups::create(kelo::MutableDictionary(0), model);
        auto group = albumModeDefaultGroup(groups);
        state.ResumeTiming();
        group->_privateUpdateAlbums();
        state.PauseTiming();
        albums = group->albums().size();
        groups.reset();
        group.reset();
        model.reset();
        state.ResumeTiming();
    }
    // The album count comes from the last iteration's library.
    state.counters["albums"] = static_cast<double>(albums);
}
BENCHMARK(BM_BuildDefaultGroupAlbumsFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

// The default group filled from the library, as at start-up.
void BM_FillDefaultGroup(benchmark::State& state) {
    // The library is built once; each iteration times SonelloGroups::create, and the groups object
    // is destroyed at the end of each iteration while timing runs.
    auto model = makeLibrary(7);
    for (auto _ : state) {
        auto groups = SonelloGroups::create(kelo::MutableDictionary(0), model);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_FillDefaultGroup)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RebuildDefaultGroupAlbums(benchmark::State& state) {
    auto model = makeLibrary(7);
    auto groups = SonelloGroups::create(kelo::MutableDictionary(0), model);
    auto group = albumModeDefaultGroup(groups);
    // The first building happens outside the loop, so every timed iteration rebuilds from tracks
    // whose fields have already been read.
    group->_privateUpdateAlbums();
    for (auto _ : state) {
        group->setAlbumsDirty();
        group->_privateUpdateAlbums();
    }
    state.counters["albums"] = static_cast<double>(group->albums().size());
}
BENCHMARK(BM_RebuildDefaultGroupAlbums)->Unit(benchmark::kMillisecond)->Iterations(5);

// One word, two words, and back to no search, each a full displayed-album rebuild.
void BM_DisplayedAlbumsWithSearch(benchmark::State& state) {
    auto model = makeLibrary(7);
    auto groups = SonelloGroups::create(kelo::MutableDictionary(0), model);
    auto group = albumModeDefaultGroup(groups);
    group->_privateUpdateAlbums();
    // The three texts cycle by iteration: 0 and 3 use "love", 1 and 4 "night rain", 2 and 5 the
    // default String.
    const kelo::String texts[] = {kelo::String("love"), kelo::String("night rain"), kelo::String()};
    size_t shown = 0, i = 0;
    for (auto _ : state) {
        group->setSearchFilter(texts[i++ % 3]);
        group->_privateUpdateAlbums();
        // With six iterations the last one uses texts[5 % 3], the third text, so lastShown is the
        // count shown for it.
        shown = group->displayedAlbums().size();
    }
    state.counters["lastShown"] = static_cast<double>(shown);
}
BENCHMARK(BM_DisplayedAlbumsWithSearch)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
