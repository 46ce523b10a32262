// What a safe rewrite of one file costs, by format, on the process
// benchmark's own files (18 s of audio each; made by
// bench/process-throughput.sh or bench/make-audio-library.py):
//   Check     the check alone: both files demuxed, their audio packets
//             compared (CPU time);
//   Replace   a whole safe replacement of an unchanged copy: working copy,
//             flush, check, owner and mode, rename (wall time: the flush
//             waits for the disk);
//   Floor     the same working copy put in place by a bare rename, with no
//             flush and no check: what a rewrite costs without its safety.
// Replace − Floor is the price of crash safety for one write; the process
// benchmark's CPU seconds per track put it in proportion.
//
// SONELLO_BENCH_DIR: the folder of the files (default
// build/bench-process/hour); one file of each format is used, copied into
// a scratch folder beside it.

#include <benchmark/benchmark.h>

#include "portable/soundcheck/SafeFileReplacement.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path corpus() {
    const char* dir = std::getenv("SONELLO_BENCH_DIR");
    return dir ? fs::path(dir) : fs::path("build/bench-process/hour");
}

// A scratch copy of the corpus's first file with this extension.
const fs::path& sample(const std::string& extension) {
    static std::map<std::string, fs::path> samples;
    auto found = samples.find(extension);
    if (found != samples.end())
        return found->second;
    const fs::path scratch = corpus().parent_path() / "safe-write-bench";
    fs::create_directories(scratch);
    for (const auto& entry : fs::directory_iterator(corpus())) {
        if (entry.path().extension() != extension)
            continue;
        const fs::path copy = scratch / ("sample" + extension);
        fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
        return samples[extension] = copy;
    }
    throw std::runtime_error("no " + extension + " file in " + corpus().string() +
                             " (run bench/process-throughput.sh first, or set SONELLO_BENCH_DIR)");
}

void check(benchmark::State& state, const std::string& extension) {
    const fs::path& original = sample(extension);
    const fs::path twin = original.string() + ".twin" + extension;
    fs::copy_file(original, twin, fs::copy_options::overwrite_existing);
    std::string reason;
    for (auto _ : state) {
        const bool same = SafeFileReplacement::sameAudio(original.string(), twin.string(), reason);
        if (!same)
            state.SkipWithError(reason.c_str());
        benchmark::DoNotOptimize(same);
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(original)) / 1e6;
}

void replace(benchmark::State& state, const std::string& extension) {
    const std::string path = sample(extension).string();
    for (auto _ : state) {
        SafeFileReplacement replacement(path);
        replacement.commit();
    }
    SafeFileReplacement::flushFolders();
}

void floorRename(benchmark::State& state, const std::string& extension) {
    const std::string path = sample(extension).string();
    for (auto _ : state) {
        SafeFileReplacement replacement(path);
        if (std::rename(replacement.workingPath().c_str(), path.c_str()) != 0)
            state.SkipWithError("rename failed");
        // Going out of scope closes the copy; its old name is gone already.
    }
}

}  // namespace

BENCHMARK_CAPTURE(check, mp3, ".mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, m4a, ".m4a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, aiff, ".aiff")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(replace, mp3, ".mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(replace, m4a, ".m4a")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(replace, aiff, ".aiff")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(floorRename, mp3, ".mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(floorRename, m4a, ".m4a")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(floorRename, aiff, ".aiff")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
