// Sorting and searching a library of 50,000 tracks as the tracks table does:
// by the album criterion and by title, ascending and descending, and a search
// for two words. Each must stay under 300 ms; the summary prints every time as
// a ratio of that budget, the first (cold) sort that fills the cleaning cache,
// and the share of a sort spent looking cleaned texts up in the cache.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "keloCore/Boolean.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "portable/library/iTunesTrack.h"

namespace {

// Number of tracks the library holds; the build loop stops at exactly this many, even partway
// through an album.
constexpr int kTracks = 50000;
// The limit each sort and the search are measured against in the final table, where a ratio below
// 1 is within it.
constexpr double kBudgetMs = 300.0;

using kelo::String;
using Tracks = std::vector<std::shared_ptr<iTunesTrack>>;

// A library shaped like a real one: albums of 8 to 14 tracks, a pool of
// artists, punctuation, leading articles, numbers in titles, about one text
// in eight with letters outside ASCII (composed and decomposed), a few
// compilations, two-disc albums and groupings, some fields missing.
Tracks makeLibrary() {
    // A fixed seed makes every run build the same library, so timings from different runs compare
    // the same data.
    std::mt19937 rng(20261214);
    // Index in [0, n); n must be positive. A test such as pick(8) == 0 is a one-in-eight chance,
    // which is how the proportions above are set.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* words[] = {"Love", "Night", "Blue", "Fire", "Dream", "River", "Heart", "Road", "Light", "Rain",
                           "Summer", "Gold", "Shadow", "Home", "Wild", "Moon", "Time", "Stone", "Rose", "Sky"};
    const char* foreign[] = {"Été", "Mañana", "Straße", "Ñandú", "Café", "Jäger", "Øresund", "東京", "Beyonce\xCC\x81",
                             "Ça va", "Żubr", "Ελλάδα"};
    // Joins n words with a space or, one time in nine, a comma; one word in eight is non-ASCII. It
    // may add a leading "The ", a year 1990..2019, a part number 1..12 or "!". For example,
    // phrase(2) may give "The Blue, Café (Remastered 2004)".
    auto phrase = [&](int n) {
        std::string s;
        if (pick(5) == 0) s = "The ";
        for (int i = 0; i < n; ++i) {
            if (i) s += pick(9) == 0 ? ", " : " ";
            s += pick(8) == 0 ? foreign[pick(12)] : words[pick(20)];
        }
        if (pick(6) == 0) s += " (Remastered " + std::to_string(1990 + pick(30)) + ")";
        if (pick(10) == 0) s += " Pt. " + std::to_string(1 + pick(12));
        if (pick(15) == 0) s += "!";
        return s;
    };
    std::vector<std::string> artists;
    // There are 2500 artists of one to three words each, shared by many albums, so sorts meet many
    // equal artists.
    for (int i = 0; i < 2500; ++i) artists.push_back(phrase(1 + pick(3)));

    Tracks tracks;
    tracks.reserve(kTracks);
    // Pre-incremented for each track, so the first id is one above this value; the same counter
    // also names the file in Location.
    uint64_t pid = 0x1000000000000000ull;
    while (static_cast<int>(tracks.size()) < kTracks) {
        const std::string album = phrase(1 + pick(4));
        const std::string albumArtist = artists[pick(static_cast<int>(artists.size()))];
        const bool compilation = pick(12) == 0;
        // One album in ten has two discs, and each disc gets perDisc tracks, 8 to 14.
        const int discs = pick(10) == 0 ? 2 : 1;
        const int perDisc = 8 + pick(7);
        const std::string genre = words[pick(20)] + std::string(pick(2) ? " Rock" : "");
        for (int disc = 1; disc <= discs; ++disc) {
            for (int n = 1; n <= perDisc && static_cast<int>(tracks.size()) < kTracks; ++n) {
                std::vector<kelo::Dictionary::Entry> e = {
                    {String("Persistent ID"), String::hexString(++pid, true, false)},
                    {String("Name"), String(phrase(1 + pick(5)))},
                    {String("Artist"), String(compilation ? artists[pick(static_cast<int>(artists.size()))] : albumArtist)},
                    {String("Album"), String(album)},
                    {String("Genre"), String(genre)},
                    {String("Disc Number"), kelo::Number(int64_t(disc))},
                    {String("Track Number"), kelo::Number(int64_t(n))},
                    {String("Track Type"), String("File")},
                    {String("Location"), String("file://localhost/Music/" + std::to_string(pid) + ".mp3")},
                };
                // These keys are added only sometimes, so many tracks lack Album Artist (about 2
                // in 3), Grouping or Composer.
                if (compilation) e.emplace_back(String("Compilation"), kelo::Boolean(true));
                if (pick(3) == 0) e.emplace_back(String("Album Artist"), String(albumArtist));
                if (pick(20) == 0) e.emplace_back(String("Grouping"), String(phrase(1)));
                if (pick(4) == 0) e.emplace_back(String("Composer"), String(phrase(2)));
                tracks.push_back(iTunesTrack::create(kelo::Dictionary(std::move(e)), nullptr));
            }
        }
    }
    // Shuffling breaks up the album order the loops produced, so no sort starts from input that is
    // already grouped.
    std::shuffle(tracks.begin(), tracks.end(), rng);
    return tracks;
}

// Built on the first call and shared by every benchmark and by main.
const Tracks& library() {
    static const Tracks tracks = makeLibrary();
    return tracks;
}

// Built once per benchmark, outside its timed loop.
std::shared_ptr<SortOptions> options(int32_t criterium, bool descending) {
    auto o = std::make_shared<SortOptions>(criterium);
    o->setDescending(descending);
    return o;
}

// Milliseconds of one call of f on the monotonic clock.
double millisecondsOf(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_Sort(benchmark::State& state, int32_t criterium, bool descending) {
    const auto o = options(criterium, descending);
    for (auto _ : state) {
        state.PauseTiming();
        // Copying with timing paused gives every iteration the same shuffled order and leaves only
        // sortVector timed. The copy shares the tracks through their pointers rather than
        // duplicating them.
        Tracks tracks = library();
        state.ResumeTiming();
        FilterAndSortable::sortVector(tracks, o);
        // Keeps the sorted result observable, so the sort is not optimized away.
        benchmark::DoNotOptimize(tracks.data());
    }
}

void BM_SearchTwoWords(benchmark::State& state) {
    const String search("night rock");
    size_t hits = 0;
    for (auto _ : state) {
        // Splitting the search text is timed along with testing every track; hits counts the
        // tracks that match.
        const auto words = FilterAndSortable::splitSearchString(search);
        hits = 0;
        for (const auto& t : library()) hits += t->matchesSearchWords(words);
        benchmark::DoNotOptimize(hits);
    }
    // The count from the last iteration, shown beside the time.
    state.counters["hits"] = static_cast<double>(hits);
}

// A console reporter that also keeps each run's real time by name, for the budget table printed
// after all benchmarks.
class BudgetReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // A later run with the same name overwrites an earlier one; aggregate rows arrive under
        // their own names.
        for (const auto& r : runs) results[r.benchmark_name()] = r.GetAdjustedRealTime();  // ms (Unit set below)
    }
    std::map<std::string, double> results;
};

}  // namespace

// Every registration reports in milliseconds of real time, the unit the reporter stores and the
// budget ratio assumes.
BENCHMARK_CAPTURE(BM_Sort, album_ascending, iTunesTrackSortCriteriumAlbum, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Sort, album_descending, iTunesTrackSortCriteriumAlbum, true)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Sort, title_ascending, iTunesTrackSortCriteriumTitle, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Sort, title_descending, iTunesTrackSortCriteriumTitle, true)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Built first, so its cost is not charged to any sort.
    double buildMs = millisecondsOf([] { library(); });
    // Cleaning every title once fills the cache, as the first title sort
    // would; that sort then finds them there and prepares its sort keys.
    double cleaningMs = millisecondsOf([] {
        for (const auto& t : library()) FilterAndSortable::createCleanedString(t->name());
    });
    // Runs after the cleaning pass has cached every title, so the cold first title sort is
    // reported as the sum of both times.
    double coldTitleMs = millisecondsOf([] {
        Tracks tracks = library();
        FilterAndSortable::sortVector(tracks, options(iTunesTrackSortCriteriumTitle, false));
    });
    // No album texts were cleaned beforehand, so this time includes filling the cache with them.
    double coldAlbumMs = millisecondsOf([] {
        Tracks tracks = library();
        FilterAndSortable::sortVector(tracks, options(iTunesTrackSortCriteriumAlbum, false));
    });
    std::printf("%d tracks made in %.1f ms\n", kTracks, buildMs);
    // For example, cleaning 60 ms plus sort 140 ms prints 200 ms, of which 60 ms (30%).
    std::printf("first title sort: %.1f ms, of which cleaning the titles into the cache %.1f ms (%.0f%%)\n",
                cleaningMs + coldTitleMs, cleaningMs, 100.0 * cleaningMs / (cleaningMs + coldTitleMs));
    std::printf("first album sort: %.1f ms (cleaning its texts included); cache now %zu texts\n", coldAlbumMs,
                FilterAndSortable::cleaningCacheSize());
    std::printf("later sorts compare the keys each track keeps: no cache lookups\n");

    BudgetReporter reporter;
    // The registered benchmarks run after the cold measurements above.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nagainst the budget of %.0f ms (ratio = time / budget, below 1 is within):\n", kBudgetMs);
    // Skips the standard deviation and coefficient of variation rows, which are not times to
    // compare with the budget.
    for (const auto& [name, ms] : reporter.results)
        if (name.find("_stddev") == std::string::npos && name.find("_cv") == std::string::npos)
            std::printf("  %-40s %8.1f ms  %5.2f\n", name.c_str(), ms, ms / kBudgetMs);
    // The cold figures join the same table with the same ratio.
    std::printf("  %-40s %8.1f ms  %5.2f\n", "first title sort (cold cache)", cleaningMs + coldTitleMs,
                (cleaningMs + coldTitleMs) / kBudgetMs);
    std::printf("  %-40s %8.1f ms  %5.2f\n", "first album sort", coldAlbumMs, coldAlbumMs / kBudgetMs);
    benchmark::Shutdown();
    return 0;
}
