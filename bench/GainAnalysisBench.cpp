// The gain-analysis kernel on 10 minutes of stereo samples at 44100 Hz, fed
// in chunks of 65536 as the analyze job does: GainAnalysis against a plain
// sample-by-sample evaluation of the same formulas. Prints samples per second
// (per channel) of both and the speed-up, for every kernel this processor
// has side by side (SSE2, AVX2, 512-bit), measured in CPU time of the
// benchmark's thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../tests/portable/analysis/GainAnalysisSignals.h"
#include "../tests/portable/analysis/PlainGainAnalysis.h"
#include "portable/analysis/GainAnalysis.h"

namespace {

constexpr long kRate = 44100;
constexpr double kSeconds = 600.0;
constexpr size_t kChunk = 65536;

struct Track {
    std::vector<float> left;
    std::vector<float> right;
};

const Track& track(long rate)
{
    static std::map<long, Track> tracks;
    auto it = tracks.find(rate);
    if (it == tracks.end()) {
        Track t;
        t.left = gain_signals::music(rate, kSeconds, 1);
        t.right = gain_signals::pinkNoise(rate, kSeconds, 8000, 2);
        it = tracks.emplace(rate, std::move(t)).first;
    }
    return it->second;
}

std::map<std::string, float> gGains;

template <class Analysis>
float feed(Analysis& analysis, const Track& t)
{
    for (size_t pos = 0; pos < t.left.size(); pos += kChunk) {
        const size_t n = std::min(kChunk, t.left.size() - pos);
        analysis.analyzeSamples(t.left.data() + pos, t.right.data() + pos, n);
    }
    float gain = 0;
    if constexpr (std::is_same_v<Analysis, GainAnalysis>)
        gain = analysis.titleGain();
    else
        analysis.titleGain(gain);
    return gain;
}

void BM_Plain(benchmark::State& state)
{
    const long rate = state.range(0);
    const Track& t = track(rate);
    PlainGainAnalysis analysis(rate);
    for (auto _ : state)
        gGains["plain/" + std::to_string(rate)] = feed(analysis, t);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.left.size()));
}

// One kernel, chosen per object (the process' default is left alone).
void fast(benchmark::State& state, GainAnalysis::Kernel kernel)
{
    const long rate = state.range(0);
    const Track& t = track(rate);
    GainAnalysis analysis(rate);
    analysis.selectKernel(kernel);
    if (analysis.kernel() != kernel) {
        state.SkipWithError("kernel not available");
        return;
    }
    for (auto _ : state)
        gGains[std::string(GainAnalysis::kernelName(kernel)) + "/" + std::to_string(rate)] = feed(analysis, t);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.left.size()));
}

const GainAnalysis::Kernel kKernels[] = {GainAnalysis::Kernel::Sse2, GainAnalysis::Kernel::Avx2,
                                         GainAnalysis::Kernel::Avx512};

// 44100 Hz is what the analyze job uses; 96000 Hz shows the written-order
// path of the ill-conditioned rows, which every kernel shares.
BENCHMARK(BM_Plain)->Arg(kRate)->Arg(96000)->Unit(benchmark::kMillisecond);
const bool kRegistered = [] {
    for (GainAnalysis::Kernel kernel : kKernels) {
        if (!GainAnalysis::kernelAvailable(kernel))
            continue;
        benchmark::RegisterBenchmark((std::string("BM_") + GainAnalysis::kernelName(kernel)).c_str(),
                                     [kernel](benchmark::State& state) { fast(state, kernel); })
            ->Arg(kRate)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_default", [](benchmark::State& state) { fast(state, GainAnalysis::defaultKernel()); })
        ->Arg(96000)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

// Collects samples per second for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
                // The best repetition: on a shared machine the others lost time to other work.
                double& best = rates[run.run_name.function_name + "/" + run.run_name.args];
                best = std::max(best, it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    // Three rounds in random order by default, so that the kernels share out
    // the machine's other load; the command line may say otherwise.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=3";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleaving});
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const std::string r = std::to_string(kRate);
    const double plain = collector.rates["BM_Plain/" + r];
    if (plain > 0) {
        std::printf("%ld Hz, 10 min stereo: plain %.1f Msamples/s\n", kRate, plain / 1e6);
        for (GainAnalysis::Kernel kernel : kKernels) {
            const char* name = GainAnalysis::kernelName(kernel);
            const double fast = collector.rates[std::string("BM_") + name + "/" + r];
            if (fast <= 0) {
                std::printf("  %-7s not on this processor\n", name);
                continue;
            }
            std::printf("  %-7s %7.1f Msamples/s, %.2fx the plain loop; gain %.2f dB (plain %.2f dB)%s\n", name,
                        fast / 1e6, fast / plain, gGains[std::string(name) + "/" + r], gGains["plain/" + r],
                        kernel == GainAnalysis::defaultKernel() ? "  <- chosen" : "");
        }
    }
    const double plain96 = collector.rates["BM_Plain/96000"], fast96 = collector.rates["BM_default/96000"];
    if (plain96 > 0 && fast96 > 0)
        std::printf("96000 Hz (written order): plain %.1f, %s %.1f Msamples/s, %.2fx; gains %.2f / %.2f dB\n",
                    plain96 / 1e6, GainAnalysis::kernelName(GainAnalysis::defaultKernel()), fast96 / 1e6,
                    fast96 / plain96, gGains["plain/96000"],
                    gGains[std::string(GainAnalysis::kernelName(GainAnalysis::defaultKernel())) + "/96000"]);
    return 0;
}
