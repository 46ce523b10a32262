// Costs of the kelo value types on library-shaped data: building strings
// from UTF-8, building and querying track dictionaries, sorting comparisons,
// and the heap held per track.
#include "keloCore/Array.h"
#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>
#include <vector>

using namespace kelo;

namespace {

// Forty keys whose order matters: makeTrack picks each value by index, so indices 0 to 21 get
// numbers and index 36, "Location", gets the file URL.
const char* const kTrackKeys[40] = {
    "Track ID", "Size", "Total Time", "Disc Number", "Disc Count", "Track Number", "Track Count", "Year",
    "Date Modified", "Date Added", "Bit Rate", "Sample Rate", "Play Count", "Play Date", "Play Date UTC",
    "Skip Count", "Skip Date", "Rating", "Album Rating", "Album Rating Computed", "Normalization",
    "Artwork Count", "Sort Album", "Sort Artist", "Sort Name", "Persistent ID", "Track Type", "File Type",
    "Name", "Artist", "Album Artist", "Composer", "Album", "Genre", "Kind", "Comments", "Location",
    "File Folder Count", "Library Folder Count", "Grouping"};

// Each String is made once here; makeTrack uses these very objects as its keys.
std::vector<String> sharedKeys() {
    std::vector<String> keys;
    for (const char* k : kTrackKeys) keys.emplace_back(k);
    return keys;
}

// Values are derived from id so each track differs: below index 22 an entry is id * 31 + i, e.g.
// id 2, index 5 gives 67.
Dictionary makeTrack(const std::vector<String>& keys, int id) {
    std::vector<Dictionary::Entry> entries;
    // Reserves room for all 40 entries at once.
    entries.reserve(40);
    for (size_t i = 0; i < keys.size(); ++i) {
        CFObject value;
        if (i < 22) value = Number(int64_t(id) * 31 + int64_t(i));
        else if (i == 8 || i == 9) value = Date(7e8 + id);
        else if (i == 36) value = String("file://localhost/Users/someone/Music/iTunes/iTunes%20Media/Music/Artist%20" + std::to_string(id % 500) + "/Album/" + std::to_string(id) + "%20Song.m4a");
        else value = String("Some text value " + std::to_string(id));
        entries.emplace_back(keys[i], std::move(value));
    }
    return Dictionary(std::move(entries));
}

void StringFromASCII(benchmark::State& state) {
    const std::string text = "Adjusted by Sonello 12/01/2026 10:11:12";
    for (auto _ : state) benchmark::DoNotOptimize(String(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StringFromASCII);

void StringFromUTF8(benchmark::State& state) {
    // The literal is split after \x9F because a hex escape goes on taking hex digits, and the
    // following "e" would otherwise join the escape.
    const std::string text = "Gr\xC3\xB6\xC3\x9F" "er Erfolg \xE2\x80\x93 M\xC3\xBCller & S\xC3\xB6hne";
    for (auto _ : state) benchmark::DoNotOptimize(String(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StringFromUTF8);

void BuildTrackDictionary(benchmark::State& state) {
    auto keys = sharedKeys();
    int id = 0;
    // The id grows so that each iteration builds a different dictionary.
    for (auto _ : state) benchmark::DoNotOptimize(makeTrack(keys, id++));
}
BENCHMARK(BuildTrackDictionary);

// Lookups with the key handles shared with the dictionary (as the reader makes them).
void LookupTrackKeysShared(benchmark::State& state) {
    // Lookups here use the same String objects the dictionary was built with.
    auto keys = sharedKeys();
    Dictionary track = makeTrack(keys, 1);
    for (auto _ : state)
        for (const auto& k : keys) benchmark::DoNotOptimize(track.int64ForKey(k, 0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(LookupTrackKeysShared);

// Lookups with separately made, equal key strings (as application code does).
void LookupTrackKeysEqual(benchmark::State& state) {
    // The dictionary is built from one temporary set of keys and queried with a second, separately
    // made set, so each lookup compares equal but distinct strings.
    Dictionary track = makeTrack(sharedKeys(), 1);
    auto keys = sharedKeys();
    for (auto _ : state)
        for (const auto& k : keys) benchmark::DoNotOptimize(track.int64ForKey(k, 0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(LookupTrackKeysEqual);

// 50,000 numeric string keys, "1000", "1003", "1006" and so on, probed with separately made equal
// strings.
void LookupTracksDictionary(benchmark::State& state) {
    const int n = 50000;
    std::vector<Dictionary::Entry> entries;
    std::vector<String> ids;
    for (int i = 0; i < n; ++i) {
        ids.emplace_back(std::to_string(1000 + i * 3));
        entries.emplace_back(ids.back(), Number(i));
    }
    Dictionary tracks(std::move(entries));
    std::vector<String> probes;
    for (int i = 0; i < n; ++i) probes.emplace_back(std::to_string(1000 + i * 3));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tracks.valueForKey(probes[i]));
        // 7919 shares no factor with 50,000, which is 2^5 times 5^5, so the index visits every
        // probe before repeating, in a scattered order: 0, 7919, 15838, …
        i = (i + 7919) % probes.size();
    }
}
BENCHMARK(LookupTracksDictionary);

void CompareForSorting(benchmark::State& state) {
    String a("The Track Number 2 (Remastered)"), b("the track number 10 (remastered)");
    // With these flags case is ignored and digit runs compare as numbers, so the 2 in a sorts
    // before the 10 in b.
    const CFStringCompareFlags flags = kCFCompareCaseInsensitive | kCFCompareNonliteral | kCFCompareNumerically;
    for (auto _ : state) benchmark::DoNotOptimize(a.compare(b, flags));
}
BENCHMARK(CompareForSorting);

// Heap held by 50,000 track dictionaries of 40 entries, per track.
void HeapPerTrack(benchmark::State& state) {
    auto keys = sharedKeys();
    for (auto _ : state) {
        // uordblks is glibc's count of bytes in allocated blocks; the difference over 50,000
        // tracks covers the dictionaries and the vector's own storage, while the shared keys, made
        // before this point, are not counted.
        size_t before = mallinfo2().uordblks;
        std::vector<Dictionary> tracks;
        tracks.reserve(50000);
        for (int i = 0; i < 50000; ++i) tracks.push_back(makeTrack(keys, i));
        size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_track"] = double(after - before) / 50000.0;
    }
}
// One iteration is enough, since each one builds all 50,000 tracks.
BENCHMARK(HeapPerTrack)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
