// The gain-analysis kernel on 10 minutes of stereo samples at 44100 Hz, fed
// in chunks of 65536 as the analyze job does: GainAnalysis against a plain
// sample-by-sample evaluation of the same formulas. Prints samples per second
// (per channel) of both and the speed-up; where the processor has 512-bit
// vectors, also the SSE2 kernel.

#include <benchmark/benchmark.h>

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

// The kernel chosen for this processor, and the SSE2 one that every x86-64
// processor has.
void fast(benchmark::State& state, GainAnalysis::Kernel kernel, const std::string& name)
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
        gGains[name + "/" + std::to_string(rate)] = feed(analysis, t);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.left.size()));
}

void BM_Fast(benchmark::State& state)
{
    fast(state, GainAnalysis(kRate).kernel(), "fast");
}

void BM_FastSse2(benchmark::State& state)
{
    fast(state, GainAnalysis::Kernel::Sse2, "sse2");
}

// 44100 Hz is what the analyze job uses; 96000 Hz shows the written-order
// path of the ill-conditioned rows.
BENCHMARK(BM_Plain)->Arg(kRate)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fast)->Arg(kRate)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastSse2)->Arg(kRate)->Unit(benchmark::kMillisecond);

// Collects samples per second for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.run_name.function_name + "/" + run.run_name.args] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    for (long rate : {kRate, 96000L}) {
        const std::string r = std::to_string(rate);
        const double plain = collector.rates["BM_Plain/" + r];
        const double fast = collector.rates["BM_Fast/" + r];
        if (plain <= 0 || fast <= 0)
            continue;
        std::printf("%ld Hz, 10 min stereo: plain %.1f Msamples/s, fast %.1f Msamples/s, speed-up %.2fx; "
                    "gains %.2f / %.2f dB\n",
                    rate, plain / 1e6, fast / 1e6, fast / plain, gGains["plain/" + r], gGains["fast/" + r]);
        const double sse2 = collector.rates["BM_FastSse2/" + r];
        if (sse2 > 0 && GainAnalysis(rate).kernel() != GainAnalysis::Kernel::Sse2)
            std::printf("%ld Hz, SSE2 kernel: %.1f Msamples/s, speed-up %.2fx; the chosen kernel is %.2fx faster\n", rate,
                        sse2 / 1e6, sse2 / plain, fast / sse2);
    }
    return 0;
}
