#include "portable/analysis/GainAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "GainAnalysisSignals.h"
#include "PlainGainAnalysis.h"
#include "portable/platformwrapper/ExceptionBase.h"

using namespace gain_signals;

namespace {

const long kAllRates[] = {96000, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

float gainOf(long rate, const std::vector<float>& left, const std::vector<float>* right)
{
    GainAnalysis analysis(rate);
    analysis.analyzeSamples(left.data(), right ? right->data() : nullptr, left.size());
    return analysis.titleGain();
}

float gainInChunks(long rate, const std::vector<float>& left, const std::vector<float>& right, size_t chunk)
{
    GainAnalysis analysis(rate);
    for (size_t pos = 0; pos < left.size(); pos += chunk) {
        const size_t n = std::min(chunk, left.size() - pos);
        analysis.analyzeSamples(left.data() + pos, right.data() + pos, n);
    }
    return analysis.titleGain();
}

struct CorpusTrack {
    std::string name;
    long rate;
    std::vector<float> left;
    std::vector<float> right;  // empty: mono
};

// Tones, noises, silence, music-like and clipped tracks at every rate.
std::vector<CorpusTrack> corpus(double secs)
{
    std::vector<CorpusTrack> corpus;
    uint32_t seed = 100;
    for (long rate : kAllRates) {
        corpus.push_back({"tone1k", rate, tone(rate, secs, 1000, 10000), {}});
        corpus.push_back({"tone100 quiet", rate, tone(rate, secs, 100, 50), {}});
        corpus.push_back({"tones LR", rate, tone(rate, secs, 3000, 8000), tone(rate, secs, 60, 20000, 1.0)});
        corpus.push_back({"white", rate, whiteNoise(rate, secs, 16000, seed++), whiteNoise(rate, secs, 16000, seed++)});
        corpus.push_back({"white faint", rate, whiteNoise(rate, secs, 3, seed++), {}});
        corpus.push_back({"pink", rate, pinkNoise(rate, secs, 9000, seed++), pinkNoise(rate, secs, 9000, seed++)});
        corpus.push_back({"silence", rate, std::vector<float>(static_cast<size_t>(rate * secs), 0.0f), {}});
        corpus.push_back({"music", rate, music(rate, secs, seed++), music(rate, secs, seed++)});
        corpus.push_back({"clipped", rate, clipped(scaled(music(rate, secs, seed++), 6.0f)),
                          clipped(scaled(pinkNoise(rate, secs, 30000, seed++), 4.0f))});
        corpus.push_back({"sweep", rate, sweep(rate, secs, 20, rate * 0.45, 12000), {}});
    }
    return corpus;
}

float plainGainOf(long rate, const std::vector<float>& left, const std::vector<float>* right)
{
    PlainGainAnalysis plain(rate);
    plain.analyzeSamples(left.data(), right ? right->data() : nullptr, left.size());
    float gain = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(plain.titleGain(gain));
    return gain;
}

}  // namespace

TEST(GainAnalysisTest, ExceptionsDeriveFromTheStandardExceptionOnly)
{
    static_assert(std::is_base_of_v<std::exception, GainAnalysis::GainAnalysisException>);
    static_assert(!std::is_base_of_v<ExceptionBase, GainAnalysis::GainAnalysisException>);
    static_assert(std::is_base_of_v<GainAnalysis::GainAnalysisException, GainAnalysis::UnsupportedFrequencyException>);
    static_assert(std::is_base_of_v<GainAnalysis::GainAnalysisException, GainAnalysis::NotEnoughSamplesException>);
    EXPECT_STREQ("NotEnoughSamplesException", GainAnalysis::NotEnoughSamplesException().what());
}

TEST(GainAnalysisTest, SupportedRatesAndBlockLengths)
{
    const struct {
        long rate;
        unsigned long block;
    } cases[] = {{96000, 4800}, {64000, 3200}, {48000, 2400}, {44100, 2205}, {32000, 1600},
                 {24000, 1200}, {22050, 1103}, {16000, 800},  {12000, 600},  {11025, 552},  {8000, 400}};
    for (const auto& c : cases) {
        GainAnalysis analysis(c.rate);
        EXPECT_EQ(c.block, analysis.blockLength()) << c.rate;
        EXPECT_EQ(c.rate, analysis.sampleRate());
    }
    for (long bad : {22000L, 0L, -44100L, 44101L, 192000L})
        EXPECT_THROW(GainAnalysis{bad}, GainAnalysis::UnsupportedFrequencyException) << bad;
    // The published 88200 Hz row describes an unstable filter: refused
    // rather than reading every track as silence.
    EXPECT_THROW(GainAnalysis{88200}, GainAnalysis::UnsupportedFrequencyException);
}

TEST(GainAnalysisTest, UnsupportedRateChangeClearsStateAndKeepsPreviousRate)
{
    GainAnalysis analysis(44100);
    const auto noise = whiteNoise(44100, 1.0, 8000, 1);
    analysis.analyzeSamples(noise.data(), nullptr, noise.size());
    EXPECT_THROW(analysis.changeSampleFrequency(22000), GainAnalysis::UnsupportedFrequencyException);
    EXPECT_EQ(44100, analysis.sampleRate());
    EXPECT_THROW(analysis.titleGain(), GainAnalysis::NotEnoughSamplesException);

    // Still usable at the old rate, and unaffected by what came before.
    const auto tone1k = tone(44100, 1.0, 1000, 5000);
    analysis.analyzeSamples(tone1k.data(), nullptr, tone1k.size());
    EXPECT_EQ(gainOf(44100, tone1k, nullptr), analysis.titleGain());
}

TEST(GainAnalysisTest, ChangeSampleFrequencySwitchesRowAndResets)
{
    const auto tone48 = tone(48000, 2.0, 1000, 5000);
    const auto noise44 = whiteNoise(44100, 1.0, 20000, 2);
    GainAnalysis analysis(44100);
    analysis.analyzeSamples(noise44.data(), nullptr, noise44.size());
    analysis.changeSampleFrequency(48000);
    EXPECT_EQ(2400u, analysis.blockLength());
    analysis.analyzeSamples(tone48.data(), nullptr, tone48.size());
    EXPECT_EQ(gainOf(48000, tone48, nullptr), analysis.titleGain());
}

TEST(GainAnalysisTest, DigitalSilenceIsTheReferenceLevel)
{
    for (long rate : kAllRates) {
        const std::vector<float> silence(static_cast<size_t>(rate * 3), 0.0f);
        EXPECT_EQ(64.82f, gainOf(rate, silence, nullptr)) << rate;
        EXPECT_EQ(64.82f, gainOf(rate, silence, &silence)) << rate;
    }
}

TEST(GainAnalysisTest, TooFewSamplesThrowAndKeepState)
{
    GainAnalysis analysis(44100);
    EXPECT_THROW(analysis.titleGain(), GainAnalysis::NotEnoughSamplesException);

    const auto noise = whiteNoise(44100, 0.2, 10000, 3);
    analysis.analyzeSamples(noise.data(), noise.data(), 0);  // nothing
    analysis.analyzeSamples(noise.data(), noise.data(), 2204);
    EXPECT_THROW(analysis.titleGain(), GainAnalysis::NotEnoughSamplesException);

    // The failed call kept the 2204 samples: one more completes the block.
    analysis.analyzeSamples(noise.data() + 2204, noise.data() + 2204, 1);
    const float oneBlock = analysis.titleGain();
    const std::vector<float> first(noise.begin(), noise.begin() + 2205);
    EXPECT_EQ(gainOf(44100, first, &first), oneBlock);

    // One complete block: total 1, upper 1, so the result is that block's
    // level. White noise at 10000 reads about 71 dB after the filters.
    EXPECT_LT(oneBlock, 64.82f - 60.0f);
    EXPECT_GT(oneBlock, 64.82f - 85.0f);
    // The trailing partial block of a 2.5-block input is never counted.
    const std::vector<float> twoAndAHalf(noise.begin(), noise.begin() + 2205 * 2 + 1100);
    PlainGainAnalysis plain(44100);
    plain.analyzeSamples(twoAndAHalf.data(), nullptr, 2205 * 2);
    float twoBlocks = 0;
    ASSERT_TRUE(plain.titleGain(twoBlocks));
    EXPECT_EQ(twoBlocks, gainOf(44100, twoAndAHalf, nullptr));
}

TEST(GainAnalysisTest, ResultDoesNotDependOnChunking)
{
    const long rate = 44100;
    auto left = music(rate, 6.0, 4);
    auto right = pinkNoise(rate, 6.0, 12000, 5);
    const float whole = gainInChunks(rate, left, right, left.size());
    for (size_t chunk : {1, 9, 10, 11, 2205, 2206, 65536})
        EXPECT_EQ(whole, gainInChunks(rate, left, right, chunk)) << "chunk " << chunk;

    // Irregular chunks, including empty calls.
    GainAnalysis analysis(rate);
    std::mt19937 gen(6);
    std::uniform_int_distribution<size_t> size(0, 5000);
    for (size_t pos = 0; pos < left.size();) {
        const size_t n = std::min(size(gen), left.size() - pos);
        analysis.analyzeSamples(left.data() + pos, right.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(whole, analysis.titleGain());

    // At 96000 Hz as well (largest block).
    left = music(96000, 3.0, 7);
    right = whiteNoise(96000, 3.0, 3000, 8);
    const float whole96 = gainInChunks(96000, left, right, left.size());
    for (size_t chunk : {1, 11, 4800, 65536})
        EXPECT_EQ(whole96, gainInChunks(96000, left, right, chunk)) << "chunk " << chunk;
}

TEST(GainAnalysisTest, ScaledInputEqualsScalingFirstAndFindsThePeak)
{
    // Decoder-scale samples (1.0 = full scale) scaled by 32768 while taken in
    // give the very same result as samples scaled beforehand, in any chunking,
    // mono too; the peak is the largest magnitude on the new scale.
    const long rate = 44100;
    const float scale = 32768.0f;
    auto left = scaled(music(rate, 4.0, 21), 1.0f / scale);
    auto right = scaled(pinkNoise(rate, 4.0, 9000, 22), 1.0f / scale);
    right[12345] = -0.9375f;  // the peak, negative, in the right channel
    const std::vector<float> leftScaled = scaled(left, scale), rightScaled = scaled(right, scale);
    const float expected = gainOf(rate, leftScaled, &rightScaled);
    for (size_t chunk : {size_t(1), size_t(3), size_t(4), size_t(7), size_t(2205), left.size()}) {
        GainAnalysis analysis(rate);
        float peak = 0.0f;
        for (size_t pos = 0; pos < left.size(); pos += chunk) {
            const size_t n = std::min(chunk, left.size() - pos);
            analysis.analyzeSamples(left.data() + pos, right.data() + pos, n, scale, peak);
        }
        EXPECT_EQ(expected, analysis.titleGain()) << "chunk " << chunk;
        EXPECT_EQ(peak, 0.9375f * scale) << "chunk " << chunk;
    }

    GainAnalysis mono(rate);
    float peak = 0.0f;
    mono.analyzeSamples(left.data(), nullptr, left.size(), scale, peak);
    EXPECT_EQ(gainOf(rate, leftScaled, nullptr), mono.titleGain());
    float largest = 0.0f;
    for (float x : leftScaled)
        largest = std::max(largest, std::fabs(x));
    EXPECT_EQ(peak, largest);

    // Not-a-number samples, in the vector part and in the tail, do not
    // become the peak; a larger peak from earlier calls stays.
    std::vector<float> odd = {0.25f, std::nanf(""), -0.5f, 0.125f, 0.0f, std::nanf(""), -0.75f};
    GainAnalysis withNaN(rate);
    peak = 0.0f;
    withNaN.analyzeSamples(odd.data(), odd.data(), odd.size(), 2.0f, peak);
    EXPECT_EQ(peak, 1.5f);
    peak = 10.0f;
    withNaN.analyzeSamples(odd.data(), nullptr, odd.size(), 2.0f, peak);
    EXPECT_EQ(peak, 10.0f);
}

TEST(GainAnalysisTest, NullRightChannelMeansMono)
{
    for (long rate : {44100L, 8000L, 96000L}) {
        const auto left = music(rate, 3.0, 9);
        EXPECT_EQ(gainOf(rate, left, &left), gainOf(rate, left, nullptr)) << rate;
    }
}

TEST(GainAnalysisTest, SecondTrackIsNotInfluencedByTheFirst)
{
    const auto loud = clipped(scaled(whiteNoise(44100, 2.0, 32767, 10), 3.0f));
    const auto quiet = tone(44100, 2.0, 440, 300);
    const float fresh = gainOf(44100, quiet, nullptr);

    GainAnalysis analysis(44100);
    analysis.analyzeSamples(loud.data(), loud.data(), loud.size() - 1000);  // ends mid-block
    const float loudGain = analysis.titleGain();
    analysis.analyzeSamples(quiet.data(), nullptr, quiet.size());
    EXPECT_EQ(fresh, analysis.titleGain());
    EXPECT_LT(loudGain, fresh - 30.0f);
}

// Louder input means a smaller gain: 6.02 dB per doubling of the amplitude,
// to within the histogram's 0.01 dB steps.
TEST(GainAnalysisTest, GainFollowsLevel)
{
    const auto base = pinkNoise(44100, 10.0, 4000, 11);
    const float g1 = gainOf(44100, base, &base);
    const auto doubled = scaled(base, 2.0f);
    const float g2 = gainOf(44100, doubled, &doubled);
    EXPECT_NEAR(g1 - 20.0f * std::log10(2.0f), g2, 0.015f);
    // Mono equals the same signal on both channels; one silent channel
    // halves the power (-3.01 dB).
    const std::vector<float> silent(base.size(), 0.0f);
    EXPECT_NEAR(g1 + 10.0f * std::log10(2.0f), gainOf(44100, base, &silent), 0.015f);
}

// The kernel sums each filter's products in its own order for the rates of
// 48000 Hz and below (the feed-forward terms first, then the feedback terms
// from the oldest output to the newest; see GainAnalysis.cpp) and in the
// written order for 96000 and 64000 Hz. Its title gains must equal exactly
// those of the plain evaluation in the written order (PlainGainAnalysis.h)
// over a varied corpus.
TEST(GainAnalysisTest, EqualsPlainImplementationOverCorpus)
{
    std::vector<CorpusTrack> tracks = corpus(4.0);
    tracks.push_back({"long music", 44100, music(44100, 60.0, 999), pinkNoise(44100, 60.0, 7000, 998)});

    std::vector<float> gains;
    for (const CorpusTrack& c : tracks) {
        const std::vector<float>* right = c.right.empty() ? nullptr : &c.right;
        const float fast = gainOf(c.rate, c.left, right);
        const float plain = plainGainOf(c.rate, c.left, right);
        EXPECT_EQ(plain, fast) << c.name << " at " << c.rate;
        EXPECT_TRUE(std::isfinite(fast)) << c.name << " at " << c.rate;
        gains.push_back(fast);
    }
    // The corpus spans quiet to loud, so equality is not trivially met.
    EXPECT_LT(*std::min_element(gains.begin(), gains.end()), -10.0f);
    EXPECT_GT(*std::max_element(gains.begin(), gains.end()), 40.0f);
}

// Pink noise is the method's reference signal; its energy is spread over the
// whole band, so the rows' differing fits of the same equal-loudness curve
// average out and every rate reads it within a tenth of a dB (measured: 8.88
// to 9.02 dB). 8000 Hz is left out: its band ends at 4 kHz, where pink noise
// still carries audible energy. A wrong or misplaced coefficient makes a
// filter unstable (the result becomes the silence value 64.82) or moves the
// result by decibels. The published rows are also checked against an outside
// implementation (GainAnalysisGStreamerTest).
TEST(GainAnalysisTest, PinkNoiseReadsAlikeAtEveryRate)
{
    const auto reference = pinkNoise(44100, 10.0, 9000, 21);
    const float expected = gainOf(44100, reference, nullptr);
    for (long rate : kAllRates) {
        if (rate == 8000)
            continue;
        const auto noise = pinkNoise(rate, 10.0, 9000, 21);
        EXPECT_NEAR(expected, gainOf(rate, noise, nullptr), 0.15f) << rate;
    }
}

TEST(GainAnalysisTest, NonFiniteInputDoesNotBreakTheNextTrack)
{
    GainAnalysis analysis(44100);
    std::vector<float> bad = music(44100, 2.0, 12);
    bad[5000] = std::numeric_limits<float>::quiet_NaN();
    bad[9000] = std::numeric_limits<float>::infinity();
    analysis.analyzeSamples(bad.data(), nullptr, bad.size());
    const float g = analysis.titleGain();
    EXPECT_FALSE(std::isnan(g));

    const auto good = music(44100, 2.0, 13);
    analysis.analyzeSamples(good.data(), nullptr, good.size());
    EXPECT_EQ(gainOf(44100, good, nullptr), analysis.titleGain());
}

// Reads the state that the filter kernels leave behind.
class GainAnalysisInspector {
public:
    // Empty when both analyses hold the same bits, else what differs first.
    static std::string difference(const GainAnalysis& a, const GainAnalysis& b)
    {
        auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
        if (std::memcmp(a._input, b._input, sizeof(float) * 2 * GainAnalysis::kOrder) != 0)
            return "input history";
        if (!same(a._yuleHistory, b._yuleHistory))
            return "equal-loudness history";
        if (!same(a._butterHistory, b._butterHistory))
            return "high-pass history";
        if (!same(a._sumLeft, b._sumLeft) || !same(a._sumRight, b._sumRight))
            return "block sums";
        if (a._blockCount != b._blockCount)
            return "block count";
        if (!same(a._histogram, b._histogram))
            return "histogram";
        return {};
    }
};

// Every wide kernel the processor has must leave exactly the bits of the
// SSE2 one after every call: filter histories, the current block's double
// sums and every block counted, whatever the chunking, scaled or not, mono or
// stereo. (The whole suite also runs with each kernel forced; see
// CMakeLists.txt.)
TEST(GainAnalysisTest, KernelsAgreeBitForBit)
{
    std::vector<GainAnalysis::Kernel> wideKernels;
    for (GainAnalysis::Kernel k : {GainAnalysis::Kernel::Avx2, GainAnalysis::Kernel::Avx512})
        if (GainAnalysis::kernelAvailable(k))
            wideKernels.push_back(k);
    if (wideKernels.empty())
        GTEST_SKIP() << "no wide vectors on this processor";
    std::vector<CorpusTrack> tracks = corpus(3.0);
    auto broken = music(44100, 3.0, 31);
    broken[20000] = std::numeric_limits<float>::quiet_NaN();
    broken[50000] = std::numeric_limits<float>::infinity();
    tracks.push_back({"not finite", 44100, broken, music(44100, 3.0, 32)});
    auto overflowing = pinkNoise(44100, 3.0, 9000, 34);
    overflowing[70000] = -std::numeric_limits<float>::infinity();
    tracks.push_back({"not finite mono", 44100, overflowing, {}});

    std::mt19937 gen(33);
    std::uniform_int_distribution<size_t> size(0, 3000);
    for (const CorpusTrack& c : tracks) {
        GainAnalysis sse2(c.rate);
        sse2.selectKernel(GainAnalysis::Kernel::Sse2);
        std::vector<GainAnalysis> wide(wideKernels.size(), GainAnalysis(c.rate));
        for (size_t k = 0; k < wide.size(); ++k) {
            wide[k].selectKernel(wideKernels[k]);
            ASSERT_EQ(wideKernels[k], wide[k].kernel());
        }
        const float* right = c.right.empty() ? nullptr : c.right.data();
        float ssePeak = 0.0f;
        std::vector<float> widePeaks(wide.size(), 0.0f);
        size_t calls = 0;
        for (size_t pos = 0; pos < c.left.size(); ++calls) {
            // Mostly irregular chunks, now and then tiny ones.
            const size_t n = std::min(calls % 5 == 4 ? calls % 12 : size(gen), c.left.size() - pos);
            const float* r = right ? right + pos : nullptr;
            if (calls % 2 == 0)
                sse2.analyzeSamples(c.left.data() + pos, r, n);
            else
                sse2.analyzeSamples(c.left.data() + pos, r, n, 0.5f, ssePeak);
            for (size_t k = 0; k < wide.size(); ++k) {
                if (calls % 2 == 0)
                    wide[k].analyzeSamples(c.left.data() + pos, r, n);
                else
                    wide[k].analyzeSamples(c.left.data() + pos, r, n, 0.5f, widePeaks[k]);
                const std::string difference = GainAnalysisInspector::difference(sse2, wide[k]);
                ASSERT_EQ("", difference) << GainAnalysis::kernelName(wideKernels[k]) << ": " << c.name << " at "
                                          << c.rate << " after " << pos + n << " samples";
            }
            pos += n;
        }
        const float sseGain = sse2.titleGain();
        for (size_t k = 0; k < wide.size(); ++k) {
            const char* name = GainAnalysis::kernelName(wideKernels[k]);
            EXPECT_EQ(ssePeak, widePeaks[k]) << name << ": " << c.name << " at " << c.rate;
            EXPECT_EQ(sseGain, wide[k].titleGain()) << name << ": " << c.name << " at " << c.rate;
        }
    }
}

TEST(GainAnalysisTest, KernelNamesAndTheForcedKernel)
{
    using K = GainAnalysis::Kernel;
    const struct {
        const char* name;
        bool known;
        K kernel;
    } cases[] = {{"sse2", true, K::Sse2},    {"avx2", true, K::Avx2},    {"avx512", true, K::Avx512},
                 {"AVX2", true, K::Avx2},    {"", false, K::Sse2},       {"avx", false, K::Sse2},
                 {"avx2 ", false, K::Sse2},  {"avx5120", false, K::Sse2}, {nullptr, false, K::Sse2}};
    for (const auto& c : cases) {
        K kernel = K::Avx512;
        EXPECT_EQ(c.known, GainAnalysis::kernelNamed(c.name, kernel)) << (c.name ? c.name : "(null)");
        if (c.known) {
            EXPECT_EQ(c.kernel, kernel) << c.name;
        } else
            EXPECT_EQ(K::Avx512, kernel) << "left as it was";
    }
    EXPECT_TRUE(GainAnalysis::kernelAvailable(K::Sse2));

    // SONELLO_GAIN_KERNEL, when it names a kernel this processor has, is what
    // every new analysis uses; otherwise the fastest one there is.
    K expected = K::Sse2;
    const char* forced = std::getenv("SONELLO_GAIN_KERNEL");
    if (!GainAnalysis::kernelNamed(forced, expected) || !GainAnalysis::kernelAvailable(expected))
        expected = GainAnalysis::kernelAvailable(K::Avx512) ? K::Avx512
                   : GainAnalysis::kernelAvailable(K::Avx2) ? K::Avx2
                                                            : K::Sse2;
    EXPECT_EQ(expected, GainAnalysis::defaultKernel()) << (forced ? forced : "not forced");
    EXPECT_EQ(expected, GainAnalysis(44100).kernel());
    EXPECT_EQ(expected, GainAnalysis(96000).kernel());
}
