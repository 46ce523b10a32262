// The FFmpeg decoder alone on one minute of generated audio per format,
// copying where it can (float sources at 44100 Hz in mono or stereo skip the
// resampler) and with the resampler for everything. The two give the same
// samples; this shows what copying saves per format. The formats that are not
// copied (integer samples, 48000 Hz) take the resampler either way: their two
// figures differ only by noise, which shows how far to trust the others.
//
// Prints seconds of audio decoded per second of CPU of both and their ratio.
// Use --benchmark_repetitions=N on a busy machine: the best run counts.

#include <benchmark/benchmark.h>

#include "portable/analysis/AVAudioDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr unsigned int kBufferSamples = 65536;  // the analyze job's buffers

struct Format {
    std::string name;
    std::string file;
    std::string command;  // makes {out} from the 16-bit stereo source {src}
};

const std::vector<Format>& formats() {
    static const std::vector<Format> list = {
        {"mp3", "a.mp3", "lame --quiet -V2 {src} {out}"},
        {"aac", "a.m4a", "ffmpeg -nostdin -v error -i {src} -c:a aac -b:a 192k {out}"},
        {"vorbis", "a.ogg", "ffmpeg -nostdin -v error -i {src} -c:a libvorbis {out}"},
        {"flac", "a.flac", "sox {src} {out}"},
        {"alac", "alac.m4a", "ffmpeg -nostdin -v error -i {src} -c:a alac {out}"},
        {"wav", "a.wav", "cp {src} {out}"},
        {"mp3-48k", "a48.mp3", "sox {src} -r 48000 {dir}/src48.wav && lame --quiet -V2 {dir}/src48.wav {out}"},
    };
    return list;
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

class Corpus {
public:
    Corpus() {
        char pattern[] = "/tmp/sonello-decoder-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        _dir = pattern;
        const std::string src = (_dir / "src.wav").string();
        run("sox -R -n -r 44100 -c 2 -b 16 " + src + " synth 60 pinknoise vol 0.5 tremolo 3 40");
        for (const Format& f : formats()) {
            std::string command = replaced(f.command, "{src}", src);
            command = replaced(command, "{out}", (_dir / f.file).string());
            command = replaced(command, "{dir}", _dir.string());
            if (run(command))
                _files[f.name] = _dir / f.file;
            else
                std::fprintf(stderr, "could not make the %s file (missing tool?): skipped\n", f.name.c_str());
        }
    }
    ~Corpus() {
        if (!_dir.empty())
            std::filesystem::remove_all(_dir);
    }
    // Empty when the file could not be made.
    std::filesystem::path file(const std::string& format) const {
        auto found = _files.find(format);
        return found == _files.end() ? std::filesystem::path() : found->second;
    }

private:
    static bool run(const std::string& command) {
        return std::system(("export LC_ALL=C; (" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }
    std::filesystem::path _dir;
    std::map<std::string, std::filesystem::path> _files;
};

const Corpus& corpus() {
    static const Corpus instance;
    return instance;
}

void BM_Decode(benchmark::State& state, const std::string& format, AVAudioDecoder::Conversion conversion) {
    const std::filesystem::path file = corpus().file(format);
    if (file.empty()) {
        state.SkipWithError("no file");
        return;
    }
    std::vector<float> left(kBufferSamples), right(kBufferSamples);
    long long samples = 0;
    for (auto _ : state) {
        AVAudioDecoder decoder(conversion);
        decoder.init(boost::filesystem::path(file.string()), 0);
        unsigned int count = 0;
        while (decoder.getSamples(left.data(), right.data(), kBufferSamples, &count))
            benchmark::DoNotOptimize(left.data());
        samples += decoder.currentSampleCount();
    }
    // Items are seconds of audio, so items per second is the speed-up over
    // real time.
    state.SetItemsProcessed(samples / 44100);
}

// Best seconds of audio per second over the repetitions.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration && !run.error_occurred) {
                double& best = rates[run.run_name.function_name];
                best = std::max(best, it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    AVAudioDecoder::globalInitialize();
    // Each format's two variants run one after the other, so that a change
    // in the machine's load hits both alike.
    for (const Format& f : formats()) {
        benchmark::RegisterBenchmark(("copy/" + f.name).c_str(), BM_Decode, f.name,
                                     AVAudioDecoder::Conversion::CopyWhenPossible)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark(("resample/" + f.name).c_str(), BM_Decode, f.name,
                                     AVAudioDecoder::Conversion::AlwaysResample)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nseconds of audio per CPU second (best run)\n%-10s %10s %10s %8s\n", "format", "copy", "resample",
                "ratio");
    for (const Format& f : formats()) {
        const double copy = collector.rates["copy/" + f.name];
        const double resample = collector.rates["resample/" + f.name];
        if (copy > 0 && resample > 0)
            std::printf("%-10s %10.0f %10.0f %7.3fx\n", f.name.c_str(), copy, resample, copy / resample);
    }
    return 0;
}
