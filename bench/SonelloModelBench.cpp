// Saving and loading the state file of a 50,000-track library with a record
// for every track and every album (10 tracks to an album): the save the
// timer makes, the parse with the records over it, and the model's load.
#include "portable/model/SonelloModel.h"

#include "keloCore/Date.h"
#include "keloCore/PropertyList.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "../tests/portable/model/ModelTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace fs = std::filesystem;
using namespace modeltest;

namespace {

// Each album groups 10 consecutive tracks, and 50,000 divides evenly by 10, so the state file
// holds 50,000 track records plus 5,000 album records, 55,000 in all, which is the count printed
// after the first save.
constexpr int kTracks = 50000;
constexpr int kTracksPerAlbum = 10;

// Builds the library once and saves it, so that every benchmark works on the same state file.
struct Fixture {
    std::unique_ptr<TemporaryHome> home;
    std::shared_ptr<SonelloModel> model;
    fs::path statePath;

    Fixture() {
        home = std::make_unique<TemporaryHome>();

        model = SonelloModel::create();
        model->loadState(0x1A2B);
        SonelloModel::setCurrentModel(model);
        statePath = model->statePath();
        kelo::Date date = kelo::Date::now();
        int values[10] = {0x3E8, 0x3E8, 0x9C4, 0x9C4, 0x1A2B, 0x1A2B, 0x7FFF, 0x7FFF, 0x1234, 0x1234};
        std::vector<int64_t> album;
        // The album vector collects persistent IDs and is cleared after every tenth track (i = 10,
        // 20, …), when a record keyed by those ten IDs is made; no partial album is left over.
        for (int i = 1; i <= kTracks; ++i) {
            auto track = model->statusLibrary()->statusForTrack(trackPersistentID(i), true);
            // For example, i = 1234 gives -(1234 % 150) / 10.0 = -3.4 and 15000 + 1234 % 17000 =
            // 16234; the first value stays between 0 and -14.9.
            track->setAnalyzingResult(-(i % 150) / 10.0, 15000.0 + i % 17000, date);
            track->setAnalyzedBitRate(256);
            track->setAnalyzedTotalTime(180000 + i % 1000);
            track->setAnalyzedSampleRate(-21436);
            track->setError(0);
            // Every track gets the same ten values, both as the current values and as the backup.
            track->setiTunNORMTagValues(values, date);
            track->setiTunNORMTagValuesBackup(values);
            album.push_back(trackPersistentID(i));
            if (album.size() == kTracksPerAlbum) {
                auto record = model->statusLibrary()->statusForKey(SonelloLibrary::keyForPersistentIDs(album), true);
                record->setAnalyzingResult(-5.5, 30000.0, date);
                album.clear();
            }
        }
        // This first save writes the file that both load benchmarks read; its size is printed
        // once, outside any timing.
        model->saveLibrary();
        std::printf("state file: %lld bytes, %d records\n", static_cast<long long>(fs::file_size(statePath)),
                    kTracks + kTracks / kTracksPerAlbum);
    }
};

// A function-local static, so the fixture is built on the first call only, before the first
// benchmark's timed loop starts, and is shared by all three benchmarks.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SaveStateFile(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Each iteration rewrites the whole 55,000-record file; it is timed by wall clock because
        // the write goes to disk.
        bool ok = f.model->saveLibrary();
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_SaveStateFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadStateFile(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Times only mapping, parsing and building the library from the "Library" dictionary, with
        // no model involved; the std::filesystem path is handed over as a boost path through its
        // native string.
        auto file = MemoryMappable::createMemoryMappedFile(boost::filesystem::path(f.statePath.native()), false, false);
        kelo::MutableDictionary loaded(kelo::checkedCFType,
                                       kelo::PropertyList::read(file->data(), static_cast<size_t>(file->size()),
                                                                kelo::kCFPropertyListMutableContainers));
        auto library = SonelloLibrary::create(loaded.mutableDictionaryForKey(kelo::String("Library")));
        benchmark::DoNotOptimize(library);
    }
}
BENCHMARK(BM_LoadStateFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model's load of the state file: map, parse, records and groups over it.
void BM_ModelLoadState(benchmark::State& state) {
    // Called only so that the state file exists; the fixture's model is not used here.
    fixture();
    for (auto _ : state) {
        // A fresh model each iteration, so every pass loads the state file from scratch.
        auto model = SonelloModel::create();
        model->loadState(0x1A2B);
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_ModelLoadState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
