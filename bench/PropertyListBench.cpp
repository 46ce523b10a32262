// Property lists at library scale, side by side with Python's plistlib:
// - reading a generated library file of 50,000 tracks (bench/make-library.py),
//   memory-mapped as the library loader maps it, and the peak memory of a
//   fresh process doing only that;
// - writing a state-shaped dictionary of 50,000 records as XML, against
//   plistlib.dumps of the same data.
// SONELLO_BENCH_LIBRARY names an existing library file to read instead.

#include <benchmark/benchmark.h>

#include "keloCore/Array.h"
#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/PropertyList.h"
#include "portable/platformwrapper/MemoryMappable.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

using namespace kelo;

namespace {

// The number of tracks the generated library holds and that readLibrary must find.
constexpr int kTracks = 50000;
constexpr int kRecords = 50000;

// An environment variable names the library file; otherwise a cached file in the temp directory is
// used, generated once by the script.
std::string libraryPath() {
    if (const char* p = std::getenv("SONELLO_BENCH_LIBRARY")) return p;
    const auto dir = std::filesystem::temp_directory_path() / "sonello-bench";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("library-" + std::to_string(kTracks) + ".xml");
    if (!std::filesystem::exists(path)) {
        // SONELLO_SOURCE_DIR is pasted in as a string literal; the output path is single-quoted
        // for the shell.
        const std::string cmd = "python3 " SONELLO_SOURCE_DIR "/bench/make-library.py '" + path.string() + ".tmp' --tracks " +
                                std::to_string(kTracks);
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "make-library.py failed\n");
            std::exit(1);
        }
        // Generation writes to a .tmp name and renames afterwards, so an interrupted run never
        // leaves a partial file under the name that later runs reuse.
        std::filesystem::rename(path.string() + ".tmp", path);
    }
    return path.string();
}

// Collects everything the command prints on standard output; the exit status is not returned, so
// callers judge success by parsing the text, and a failed popen gives an empty string.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Figures handed from the benchmarks to main's summary: "plistlib peak" and "state bytes".
std::map<std::string, double> gFigures;

// The file is parsed straight from its memory mapping, without first copying it into a buffer; the
// result is the number of entries under "Tracks".
size_t readLibrary(const std::string& path) {
    auto file = MemoryMappable::createMemoryMappedFile(path, false, false);
    Dictionary library(checkedCFType, PropertyList::read(file->data(), static_cast<size_t>(file->size()),
                                                         kCFPropertyListImmutable));
    return static_cast<size_t>(library.dictionaryForKey(String("Tracks")).count());
}

void BM_ReadLibrary_kelo(benchmark::State& state) {
    const std::string path = libraryPath();
    size_t tracks = 0;
    for (auto _ : state) tracks = readLibrary(path);
    // Checked once after the loop, on the last iteration's count.
    if (tracks != kTracks) state.SkipWithError("wrong number of tracks read");
}

void BM_ReadLibrary_plistlib(benchmark::State& state) {
    const std::string path = libraryPath();
    for (auto _ : state) {
        // The script reads the file before starting its clock, so only plistlib.loads is timed; it
        // prints the seconds, the track count and its peak resident size (VmHWM is in kB, hence *
        // 1024).
        const std::string out = run(
            "python3 -c 'import plistlib,sys,time\n"
            "data=open(sys.argv[1],\"rb\").read()\n"
            "t=time.perf_counter(); v=plistlib.loads(data); dt=time.perf_counter()-t\n"
            "hwm=[int(l.split()[1]) for l in open(\"/proc/self/status\") if l.startswith(\"VmHWM:\")][0]\n"
            "print(dt, len(v[\"Tracks\"]), hwm*1024)' '" + path + "'");
        double seconds = 0, tracks = 0, peak = 0;
        // Output that is not three numbers, or a wrong track count, ends the benchmark with an
        // error.
        if (std::sscanf(out.c_str(), "%lf %lf %lf", &seconds, &tracks, &peak) != 3 || tracks != kTracks) {
            state.SkipWithError("plistlib run failed");
            return;
        }
        // With UseManualTime, this reported time replaces the wall time, which would otherwise
        // include Python's start-up and file read.
        state.SetIterationTime(seconds);
        gFigures["plistlib peak"] = peak;
    }
}

// A state file's "Library": one record of analysis results per track.
Dictionary stateDictionary() {
    // A fixed seed, so both write benchmarks get identical records each time stateDictionary is
    // called.
    std::mt19937_64 rng(7);
    std::vector<Dictionary::Entry> records;
    records.reserve(kRecords);
    const double now = 750000000.0;
    for (int i = 0; i < kRecords; ++i) {
        const uint64_t id = rng();
        char tag[96];
        // Ten fields of a space and eight hex digits: 90 characters plus the terminator, within
        // the 96-byte buffer; every value passed is below 32768, so eight digits always suffice.
        std::snprintf(tag, sizeof tag, " %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X", unsigned(rng() % 9000),
                      unsigned(rng() % 9000), unsigned(rng() % 30000), unsigned(rng() % 30000), 0x24CAu, 0x24CAu,
                      unsigned(rng() % 32768), unsigned(rng() % 32768), 0x2F2Eu, 0x2F2Eu);
        records.emplace_back(String::hexString(id, true, true), Dictionary{
            {String("gain"), Number(static_cast<double>(rng() % 2000) / 100.0 - 10.0)},
            {String("peak"), Number(static_cast<double>(rng() % 3276800) / 100.0)},
            {String("analyzeDate"), Date(now - static_cast<double>(rng() % 100000000))},
            {String("analyzeError"), Number(int32_t(0))},
            {String("bitRate"), Number(int32_t(256))},
            {String("sampleRate"), Number(int32_t(44100))},
            {String("totalTime"), Number(static_cast<int32_t>(rng() % 600000))},
            {String("iTunNORMTag"), String(tag)},
            {String("iTunNORMTagDate"), Date(now - static_cast<double>(rng() % 1000000))},
            {String("iTunNORMTagHint"), Number(static_cast<int64_t>(rng() >> 1))},
            {String("error"), Number(int32_t(0))},
            {String("fileError"), Number(int32_t(0))},
            {String("success"), Boolean(true)},
        });
    }
    return Dictionary{{String("Library"), Dictionary(std::move(records))},
                      {String("Version"), Number(int32_t(3))}};
}

void BM_WriteState_kelo(benchmark::State& state) {
    const Dictionary d = stateDictionary();
    size_t bytes = 0;
    // Only the XML serialization is timed; the byte count kept is the last iteration's.
    for (auto _ : state) bytes = static_cast<size_t>(d.xmlData().length());
    gFigures["state bytes"] = static_cast<double>(bytes);
}

void BM_WriteState_plistlib(benchmark::State& state) {
    // The same data: what we wrote, loaded by Python (not timed) and dumped.
    const auto path = std::filesystem::temp_directory_path() / "sonello-bench" / "state.xml";
    std::filesystem::create_directories(path.parent_path());
    stateDictionary().xmlData().writeToFile(path);
    for (auto _ : state) {
        const std::string out = run(
            "python3 -c 'import plistlib,sys,time\n"
            "v=plistlib.load(open(sys.argv[1],\"rb\"))\n"
            "t=time.perf_counter(); b=plistlib.dumps(v); print(time.perf_counter()-t, len(b))' '" + path.string() + "'");
        double seconds = 0, bytes = 0;
        // Only the seconds are used; the byte count is parsed just so that the output can be
        // validated.
        if (std::sscanf(out.c_str(), "%lf %lf", &seconds, &bytes) != 2) {
            state.SkipWithError("plistlib run failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_ReadLibrary_kelo)->Unit(benchmark::kMillisecond)->Iterations(3);
// One run per plistlib benchmark, each a separate Python process, timed by the script itself.
BENCHMARK(BM_ReadLibrary_plistlib)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WriteState_kelo)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteState_plistlib)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

class Collector : public benchmark::ConsoleReporter {
public:
    // Stores each successful run's real time per function name; times are reported in
    // milliseconds, hence the division by 1e3, and a later run of the same name overwrites an
    // earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;  // reported in ms
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

// A size from /proc/self/status ("VmHWM:" is the peak resident set of this
// program image, fresh at exec, unlike the rusage figure).
double statusBytes(const char* field) {
    // Returns 0 when the file cannot be opened or the field is absent; if several lines match, the
    // last wins, and atof skips the spaces after the field name.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kB = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, std::strlen(field)) == 0) kB = std::atof(line + std::strlen(field));
    std::fclose(f);
    return kB * 1024;
}

// Peak resident memory of a fresh process that maps and reads the library
// (the mapped file's pages count as they are touched), and before reading.
bool measurePeak(const std::string& path, double& peak, double& before) {
    // Re-executes this program through /proc/self/exe in --measure-peak mode, so the child's peak
    // reflects only mapping and reading, with the child's standard output sent into the pipe.
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        execl("/proc/self/exe", "bench", "--measure-peak", path.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit ends the child without running the parent's exit
        // handlers.
        _exit(127);
    }
    // The parent closes its write end so that read sees end of file once the child exits.
    close(fds[1]);
    char buf[256] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Success needs output, a clean exit (status 0 also means the track count was right) and two
    // numbers, printed by the child as before, then peak.
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(buf, "%lf %lf", &before, &peak) == 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The child mode is checked before benchmark::Initialize, which would otherwise report the
    // unknown flag; VmRSS is taken before reading.
    if (argc == 3 && std::strcmp(argv[1], "--measure-peak") == 0) {
        const double before = statusBytes("VmRSS:");
        const size_t tracks = readLibrary(argv[2]);
        std::printf("%.0f %.0f\n", before, statusBytes("VmHWM:"));
        return tracks == kTracks ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Called here too, so that the file exists for the size and peak measurements even when a
    // filter skips the read benchmarks.
    const std::string path = libraryPath();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const double fileSize = static_cast<double>(std::filesystem::file_size(path));
    const auto& s = collector.seconds;
    // A missing or failed benchmark gives 0, which suppresses its summary line.
    auto at = [&](const char* name) { auto it = s.find(name); return it == s.end() ? 0.0 : it->second; };
    const double kRead = at("BM_ReadLibrary_kelo"), pRead = at("BM_ReadLibrary_plistlib");
    const double kWrite = at("BM_WriteState_kelo"), pWrite = at("BM_WriteState_plistlib");
    // The speed-up is plistlib's time over kelo's: 2.0 s against 0.4 s prints 5.0x.
    if (kRead > 0 && pRead > 0)
        std::printf("read %d-track library (%.1f MB): kelo %.3f s, plistlib %.3f s: %.1fx faster (target 5x)\n", kTracks,
                    fileSize / 1e6, kRead, pRead, pRead / kRead);
    double peak = 0, before = 0;
    if (measurePeak(path, peak, before))
        std::printf("peak memory reading it: %.1f MB = %.2fx the file (target 3x); %.1f MB above the process's start; "
                    "plistlib %.1f MB = %.2fx\n",
                    peak / 1e6, peak / fileSize, (peak - before) / 1e6, gFigures["plistlib peak"] / 1e6,
                    gFigures["plistlib peak"] / fileSize);
    if (kWrite > 0 && pWrite > 0)
        std::printf("write %d-record state as XML (%.1f MB): kelo %.3f s (target < 1 s), plistlib.dumps %.3f s: %.1fx faster\n",
                    kRecords, gFigures["state bytes"] / 1e6, kWrite, pWrite, pWrite / kWrite);
    return 0;
}
