#pragma once

#include <cstdint>
#include <exception>

// Measures the loudness of one track from its samples and returns the gain
// that brings it to the reference loudness (ReplayGain measure): an
// equal-loudness filter, the mean-square level of 50 ms blocks, a histogram of
// block levels in 0.01 dB steps and the level at the 95th percentile compared
// with a pink-noise reference of 64.82 dB.
//
// Samples are floats in 16-bit full-scale units (a decoder sample of 1.0 is
// passed as 32768.0). The object allocates nothing after construction and is
// used by one thread at a time.
class GainAnalysis {
public:
    // The analysis' failures carry no data: the class is the information.
    class GainAnalysisException : public std::exception {
    public:
        const char* what() const noexcept override { return "GainAnalysisException"; }
    };
    class UnsupportedFrequencyException : public GainAnalysisException {
    public:
        const char* what() const noexcept override { return "UnsupportedFrequencyException"; }
    };
    class NotEnoughSamplesException : public GainAnalysisException {
    public:
        const char* what() const noexcept override { return "NotEnoughSamplesException"; }
    };

    // The filter coefficients of one supported rate, as single-precision
    // floats. yule: b0, a1, b1, a2, b2, ..., a10, b10 of the tenth-order
    // equal-loudness filter; butter: b0, a1, b1, a2, b2 of the 150 Hz high-pass.
    struct RateCoefficients {
        long rate;
        float yule[21];
        float butter[5];
    };
    // The row for a rate, or nullptr when the rate is not supported.
    static const RateCoefficients* coefficientsForRate(long sampleRate);

    static constexpr int kHistogramSize = 12000;  // 0.00 to 119.99 dB
    static constexpr int kMaxBlockLength = 4801;  // 96000 Hz needs 4800
    static constexpr int kOrder = 10;             // history kept per signal

    // Supported rates: 96000, 64000, 48000, 44100, 32000, 24000, 22050, 16000,
    // 12000, 11025 and 8000 Hz. Throws UnsupportedFrequencyException for any
    // other rate.
    explicit GainAnalysis(long sampleRate);

    // Selects the rate and clears the filters, the current block and the
    // histogram. For an unsupported rate the state is cleared all the same,
    // the previous rate stays selected and UnsupportedFrequencyException is
    // thrown.
    void changeSampleFrequency(long sampleRate);

    // Feeds count samples of each channel; right may be null for mono (the
    // left samples then stand for both channels). Any chunking of a track
    // gives the same result.
    void analyzeSamples(const float* left, const float* right, unsigned long count);
    // The same for samples on another scale (a decoder's 1.0 = full scale):
    // each is multiplied by `scale` as it is taken in, which for a power of two
    // such as 32768 changes no bit of the result, and `peak` is raised to the
    // largest magnitude met on the new scale (not-a-number samples are passed
    // over). Saves the caller a pass of its own over the buffers.
    void analyzeSamples(const float* left, const float* right, unsigned long count, float scale, float& peak);

    // The gain in dB of everything fed since the last reset; then resets for
    // the next track at the same rate. Throws NotEnoughSamplesException (and
    // keeps the state) when not one complete block was fed.
    float titleGain();

    long sampleRate() const { return _coefficients->rate; }
    unsigned long blockLength() const { return _blockLength; }

    // The filters run on 512-bit vectors where the processor has them, on
    // 256-bit AVX2 vectors where it has those, and on SSE2 otherwise; all
    // give bit-identical results. The environment variable
    // SONELLO_GAIN_KERNEL ("sse2", "avx2" or "avx512"), read once per
    // process, forces one (where the processor has it) so that every path can
    // be tested and measured on one machine. Tests and benchmarks may also
    // pick one per object.
    enum class Kernel { Sse2, Avx2, Avx512 };
    static bool kernelAvailable(Kernel kernel);
    // The kernel a new object uses: the forced one, else the fastest there is.
    static Kernel defaultKernel();
    // "sse2", "avx2", "avx512"; kernelNamed() accepts them in any case and
    // returns false for anything else.
    static const char* kernelName(Kernel kernel);
    static bool kernelNamed(const char* name, Kernel& kernel);
    // Ignored when the processor lacks the kernel.
    void selectKernel(Kernel kernel);
    Kernel kernel() const { return _kernel; }

private:
    void _privateReset();
    template <bool Scaled>
    void _privateAnalyze(const float* left, const float* right, unsigned long count, float scale, float& peak);
    void _privateFilterChunk(unsigned long count);
    // The wide kernels; Wide is the 256- or 512-bit one.
    template <class Wide, bool Scaled>
    void _privateFilterChunkWide(const float* left, const float* right, unsigned long count, float scale,
                                 float& peak);
    void _privateFinishBlock();

    const RateCoefficients* _coefficients = nullptr;
    unsigned long _blockLength = 0;
    unsigned long _blockCount = 0;  // samples per channel in the current block
    bool _writtenOrder = false;     // sum the filters' products as written
    Kernel _kernel = Kernel::Sse2;

    // Room after a chunk for the vector loops' last, partly used steps and
    // for the wide recursion's look-ahead (see GainAnalysis.cpp).
    static constexpr int kPad = 32;
    // Interleaved left/right input: kOrder samples of history, then the chunk.
    alignas(64) float _input[2 * (kOrder + kMaxBlockLength + kPad)];
    // The feed-forward half of the equal-loudness filter for the chunk, after
    // room for kOrder samples (the wide kernel keeps its output history there).
    alignas(64) float _feedForward[2 * (kOrder + kMaxBlockLength + kPad)];
    // Interleaved filter outputs, newest first: [0..1] is y[n-1] (left,
    // right), [2..3] is y[n-2], and so on.
    alignas(16) float _yuleHistory[2 * kOrder];
    alignas(16) float _butterHistory[2 * 2];
    double _sumLeft = 0.0;
    double _sumRight = 0.0;

    uint32_t _histogram[kHistogramSize];

    friend class GainAnalysisInspector;  // tests compare kernels' states
};
