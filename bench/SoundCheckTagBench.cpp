// Reading the Sound Check values of a library's worth of files: 2,000
// generated MP3 and M4A files (half each, ten seconds of audio, the tag
// written by us) read through the mapped route with the stored hint, the
// mapped route without a hint, and the tag library; exiftool reads the same
// files in one batch. Then the marker search against glibc's memmem on 10 MB.
// Prints files per second and the ratios. The files stay in the page cache
// between passes: this measures the work, not the disk. All routes read the
// same files in the same order; they warm up first (so that the pages the
// tag library reads beyond the marker are cached too) and take turns over
// three rounds, and the ratios take each route's best round. With a correct hint the mapped
// route makes one system call per file where the kernel offers io_uring
// (open, read of the marker's bytes and close as one linked submission),
// three otherwise, and nothing else of note; on a machine where each system
// call is expensive (a virtual machine) those calls set the figure. The tag
// library makes about 25 per file.
//
// SONELLO_BENCH_FILES sets the number of files (default 2000);
// SONELLO_BENCH_DIR the folder they are generated in (kept for later runs).

#include <benchmark/benchmark.h>

#include "linux/platformwrapper/FileReadRing.h"
#include "portable/soundcheck/FastDataSearch.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>
#include <random>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

struct Library {
    int expectedValue0 = 0;
    std::vector<std::string> files;
    std::vector<unsigned long> hints;
};

int run(const std::string& command) {
    int status = std::system(command.c_str());
    return status;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const Library& library() {
    static Library lib = [] {
        Library l;
        int count = 2000;
        if (const char* n = std::getenv("SONELLO_BENCH_FILES"))
            count = std::max(2, std::atoi(n));
        fs::path dir = std::getenv("SONELLO_BENCH_DIR") ? fs::path(std::getenv("SONELLO_BENCH_DIR"))
                                                         : fs::temp_directory_path() / "sonello-bench-tags";
        fs::create_directories(dir);
        fs::path mp3 = dir / "template.mp3", m4a = dir / "template.m4a";
        if (!fs::exists(mp3) || !fs::exists(m4a)) {
            std::fprintf(stderr, "generating template files in %s\n", dir.c_str());
            fs::path wav = dir / "template.wav";
            if (run("sox -n -r 44100 -c 2 -b 16 " + quote(wav.string()) + " synth 10 pinknoise vol 0.3") != 0 ||
                run("lame --quiet " + quote(wav.string()) + " " + quote(mp3.string())) != 0 ||
                run("ffmpeg -v error -y -i " + quote(wav.string()) + " -c:a aac -b:a 128k " + quote(m4a.string())) != 0) {
                std::fprintf(stderr, "cannot generate the files (sox, lame, ffmpeg needed)\n");
                std::exit(1);
            }
            fs::remove(wav);
            for (const fs::path& p : {mp3, m4a}) {
                unsigned long hint = 0;
                iTunNORMTag::instantiate(p, hint, true, true)->setDBChange(-2.5, nullptr);
            }
        }
        for (int i = 0; i < count; ++i) {
            const fs::path& source = (i % 2) ? m4a : mp3;
            fs::path target = dir / ("track" + std::to_string(i) + source.extension().string());
            if (!fs::exists(target) || fs::file_size(target) != fs::file_size(source))
                fs::copy_file(source, target, fs::copy_options::overwrite_existing);
            unsigned long hint = 0;
            int values[10];
            iTunNORMTag::instantiate(target, hint, false, false)->getValues(values);
            l.expectedValue0 = values[0];
            l.files.push_back(target.string());
            l.hints.push_back(hint);
        }
        return l;
    }();
    return lib;
}

void countFiles(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * library().files.size()));
}

void BM_MappedWithHint(benchmark::State& state) {
    const Library& lib = library();
    int values[10];
    for (auto _ : state) {
        for (size_t i = 0; i < lib.files.size(); ++i) {
            unsigned long hint = lib.hints[i];
            iTunNORMTag::instantiate(lib.files[i], hint, false, false)->getValues(values);
            benchmark::DoNotOptimize(values);
        }
    }
    countFiles(state);
}

void BM_MappedWithoutHint(benchmark::State& state) {
    const Library& lib = library();
    int values[10];
    for (auto _ : state) {
        for (size_t i = 0; i < lib.files.size(); ++i) {
            unsigned long hint = 0;
            iTunNORMTag::instantiate(lib.files[i], hint, false, false)->getValues(values);
            benchmark::DoNotOptimize(values);
        }
    }
    countFiles(state);
}

// The library route as iTunNORMTag takes it when the text is not found in
// the image: open without audio properties, find the frame or item, parse.
void readThroughTagLib(const std::string& path, int* values) {
    std::lock_guard<std::mutex> lock(tagLibLock);
    std::string text;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0) {
        TagLib::MPEG::File file(path.c_str(), false);
        if (TagLib::ID3v2::Tag* tag = file.ID3v2Tag())
            for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
                auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
                if (comment && comment->description() == "iTunNORM") {
                    text = comment->text().to8Bit(false);
                    break;
                }
            }
    } else {
        TagLib::MP4::File file(path.c_str(), false);
        if (file.isValid() && file.tag()->contains("----:com.apple.iTunes:iTunNORM")) {
            TagLib::StringList strings = file.tag()->item("----:com.apple.iTunes:iTunNORM").toStringList();
            if (strings.size() == 1)
                text = strings.front().to8Bit(false);
        }
    }
    iTunNORMTag::valuesFromText(text.size() >= 90 ? text.c_str() : iTunNORMTag::defaultText, values);
}

void BM_TagLibRoute(benchmark::State& state) {
    const Library& lib = library();
    int values[10];
    for (auto _ : state) {
        for (const std::string& f : lib.files) {
            readThroughTagLib(f, values);
            if (values[0] != lib.expectedValue0)
                state.SkipWithError("the tag library read other values");
            benchmark::DoNotOptimize(values);
        }
    }
    countFiles(state);
}

void BM_ExiftoolBatch(benchmark::State& state) {
    const Library& lib = library();
    fs::path list = fs::temp_directory_path() / "sonello-bench-exiftool-args.txt";
    {
        std::ofstream out(list.string());
        for (const std::string& f : lib.files)
            out << f << "\n";
    }
    for (auto _ : state) {
        int status = run("exiftool -q -fast -S -Comment -VolumeNormalization -@ " + quote(list.string()) + " >/dev/null");
        if (status != 0)
            state.SkipWithError("exiftool failed");
    }
    countFiles(state);
}

// 10 MB buffers. Kind 0 and 1: random bytes with many partial markers,
// without the marker or with it near the end. Kind 2: quiet 16-bit
// big-endian PCM (AIFF audio, samples within +-255), where every other byte
// is 0x00 or 0xFF and so a zero byte, the marker's last, is probed often.
const std::vector<unsigned char>& searchBuffer(int kind) {
    static std::map<int, std::vector<unsigned char>> buffers;
    auto it = buffers.find(kind);
    if (it != buffers.end())
        return it->second;
    std::vector<unsigned char> b(10 * 1000 * 1000);
    std::mt19937 rng(7);
    if (kind == 2) {
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
            const int sample = static_cast<int>(rng() % 511) - 255;
            b[i] = static_cast<unsigned char>((sample >> 8) & 0xFF);
            b[i + 1] = static_cast<unsigned char>(sample & 0xFF);
        }
        return buffers.emplace(kind, std::move(b)).first->second;
    }
    for (auto& c : b)
        c = static_cast<unsigned char>(rng());
    // Make the marker's bytes common without the marker: partial matches.
    for (size_t i = 0; i + 8 < b.size(); i += 997)
        std::memcpy(&b[i], "iTunNOR", 7);
    if (kind == 1)
        std::memcpy(&b[b.size() - 200], "iTunNORM\0", 9);
    return buffers.emplace(kind, std::move(b)).first->second;
}

void BM_FastDataSearch(benchmark::State& state) {
    const auto& b = searchBuffer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        unsigned long offset = 0;
        bool found = sharediTunNORM0Search.searchInData(b.data(), b.size(), offset);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(offset);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_Memmem(benchmark::State& state) {
    const auto& b = searchBuffer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const void* hit = ::memmem(b.data(), b.size(), "iTunNORM\0", 9);
        benchmark::DoNotOptimize(hit);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void registerBenchmarks() {
    // The in-process routes take turns over three rounds, so that a change
    // in the machine's load meets them alike; the ratios take each route's
    // best round. The first round warms up.
    const std::pair<const char*, void (*)(benchmark::State&)> routes[] = {
        {"BM_MappedWithHint", BM_MappedWithHint},
        {"BM_MappedWithoutHint", BM_MappedWithoutHint},
        {"BM_TagLibRoute", BM_TagLibRoute},
    };
    for (int round = 0; round < 3; ++round)
        for (const auto& [name, function] : routes) {
            auto* b = benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->MinTime(1.0);
            if (round == 0)
                b->MinWarmUpTime(0.3);
        }
    benchmark::RegisterBenchmark("BM_ExiftoolBatch", BM_ExiftoolBatch)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("BM_FastDataSearch", BM_FastDataSearch)
        ->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Memmem", BM_Memmem)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}

// Collects the best real and CPU time per iteration of each benchmark over
// its repetitions for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                // Keyed without the "/min_time:...", "/iterations:..." and
                // "/repeats:..." suffixes.
                std::string name = r.benchmark_name();
                for (const char* suffix : {"/min_", "/iterations:", "/repeats:"})
                    if (size_t at = name.find(suffix); at != std::string::npos)
                        name.erase(at);
                keepBest(real, name, r.GetAdjustedRealTime());
                keepBest(cpu, name, r.GetAdjustedCPUTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }
    static void keepBest(std::map<std::string, double>& times, const std::string& name, double time) {
        auto [it, added] = times.emplace(name, time);
        if (!added && time < it->second)
            it->second = time;
    }
    std::map<std::string, double> real, cpu;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerBenchmarks();
    library();  // generate before timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The machine may be shared: in-process figures compare CPU time;
    // exiftool runs in a child process, so it is compared by real time.
    auto& cpu = reporter.cpu;
    auto& real = reporter.real;
    auto ratio = [](std::map<std::string, double>& slowTimes, const char* slow, std::map<std::string, double>& fastTimes,
                    const char* fast, const char* what) {
        if (slowTimes.count(slow) && fastTimes.count(fast) && fastTimes[fast] > 0)
            std::printf("%-62s %8.2fx\n", what, slowTimes[slow] / fastTimes[fast]);
    };
    const double n = static_cast<double>(library().files.size());
    std::printf("\n%zu files, half MP3, half M4A with the movie atom after the audio (best of the rounds)\n",
                library().files.size());
    // The figures of the hinted route depend on it: say which way it read.
    std::printf("hinted reads: %s\n", FileReadRing::available()
                                           ? "open, read and close in one system call (io_uring)"
                                           : "open, read and close as three system calls (no io_uring here)");
    for (const char* name : {"BM_MappedWithHint", "BM_MappedWithoutHint", "BM_TagLibRoute", "BM_ExiftoolBatch"})
        if (real.count(name))
            std::printf("%-22s %9.1f us real, %9.1f us CPU per file\n", name, real[name] * 1000.0 / n,
                        cpu[name] * 1000.0 / n);
    ratio(cpu, "BM_TagLibRoute", cpu, "BM_MappedWithHint", "tag library / mapped with hint, CPU (target >= 10)");
    ratio(real, "BM_TagLibRoute", real, "BM_MappedWithHint", "tag library / mapped with hint, real");
    ratio(cpu, "BM_TagLibRoute", cpu, "BM_MappedWithoutHint", "tag library / mapped without hint, CPU");
    ratio(cpu, "BM_MappedWithoutHint", cpu, "BM_MappedWithHint", "mapped without hint / with hint, CPU");
    ratio(real, "BM_ExiftoolBatch", real, "BM_MappedWithHint", "exiftool batch / mapped with hint, real");
    ratio(cpu, "BM_Memmem/0", cpu, "BM_FastDataSearch/0", "memmem / FastDataSearch, 10 MB without the marker, CPU");
    ratio(cpu, "BM_Memmem/1", cpu, "BM_FastDataSearch/1", "memmem / FastDataSearch, 10 MB, marker at the end, CPU");
    ratio(cpu, "BM_Memmem/2", cpu, "BM_FastDataSearch/2", "memmem / FastDataSearch, 10 MB of quiet PCM, CPU");
    benchmark::Shutdown();
    return 0;
}
