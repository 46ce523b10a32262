// Decoded files measured as the analyze job measures them (decoder, 16-bit
// scale, GainAnalysis at 44100 Hz), compared with outside tools that implement
// the same classic analysis: GStreamer's rganalysis element, and ffmpeg's
// replaygain filter as a looser second opinion.

#include "portable/analysis/AVAudioDecoder.h"
#include "portable/analysis/AudioDecoder.h"
#include "portable/analysis/GainAnalysis.h"

#include "../../support/AudioFixtures.h"
#include "../../support/ReferenceTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using sonello_test::AudioFixtures;
using sonello_test::captureOutput;
using sonello_test::gstreamerReplayGain;
using sonello_test::numberAfter;

namespace {

double measureGain(const std::filesystem::path& path) {
    auto decoder = AudioDecoder::create(boost::filesystem::path(path.string()), 0);
    GainAnalysis analysis(44100);
    std::vector<float> left(65536), right(65536);
    unsigned int count = 0;
    while (decoder->getSamples(left.data(), right.data(), 65536, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            left[i] *= 32768.0f;
            right[i] *= 32768.0f;
        }
        analysis.analyzeSamples(left.data(), right.data(), count);
    }
    return analysis.titleGain();
}

std::optional<double> gstreamerGain(const std::filesystem::path& path) { return gstreamerReplayGain(path).gain; }

std::optional<double> ffmpegGain(const std::filesystem::path& path) {
    const std::string out =
        captureOutput("ffmpeg -hide_banner -nostats -i " + path.string() + " -af replaygain -f null -");
    return numberAfter(out, "track_gain =");
}

struct Signal {
    std::string name;
    std::string synth;  // sox synth arguments; loudness that changes over time
};

const std::vector<Signal> kSignals = {
    {"pulsing-pink", "pinknoise vol 0.3 tremolo 2 70"},
    {"brown-fade", "brownnoise vol 0.6 fade q 0.5 4 1.5"},
};

struct Format {
    std::string name;
    std::string extension;
    std::string encode;  // {in} is the source WAV, {out} the result
};

const std::vector<Format> kFormats = {
    {"WAV", "wav", "cp {in} {out}"},
    {"AIFF", "aiff", "sox {in} {out}"},
    {"FLAC", "flac", "sox {in} {out}"},
    {"ALAC", "m4a", "ffmpeg -v error -i {in} -c:a alac {out}"},
    {"MP3", "mp3", "lame --quiet -b 256 {in} {out}"},
};

std::string replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

class GainAgainstOutsideToolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AVAudioDecoder::globalInitialize(); }
    AudioFixtures& fx = AudioFixtures::shared();

    std::filesystem::path source(const Signal& s, int rate, int channels) {
        return fx.wav(s.name + "-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav", rate, channels, 4,
                      s.synth);
    }
    std::filesystem::path encoded(const std::filesystem::path& wav, const Format& f) {
        const std::string name = wav.stem().string() + "." + f.name + "." + f.extension;
        return fx.make(name, replace(f.encode, "{in}", wav.string()));
    }
};

}  // namespace

// 44100 Hz sources need no resampling: both sides run the same filters on the
// same samples (MP3 through the same LAME-delay-aware decoding), so they agree
// to the histogram's 0.01 dB step.
TEST_F(GainAgainstOutsideToolsTest, AgreesWithGStreamerAt44100) {
    for (const auto& signal : kSignals) {
        for (int channels : {1, 2}) {
            const auto wav = source(signal, 44100, channels);
            for (const auto& format : kFormats) {
                const auto file = encoded(wav, format);
                SCOPED_TRACE(file.filename().string());
                const auto reference = gstreamerGain(file);
                ASSERT_TRUE(reference) << "rganalysis gave no track gain";
                EXPECT_NEAR(measureGain(file), *reference, 0.0101);
            }
        }
    }
}

// AAC decoders disagree slightly on the encoder's priming and the final
// frame's padding, which shifts the 50 ms blocks by a few samples; on these
// signals that moves the 95th-percentile block by a few hundredths of a dB.
TEST_F(GainAgainstOutsideToolsTest, AacAgreesWithGStreamerWithinAFewHundredths) {
    for (int channels : {1, 2}) {
        const auto wav = source(kSignals[0], 44100, channels);
        const auto file = fx.make(wav.stem().string() + ".m4a", "ffmpeg -v error -i " + wav.string() +
                                                                    " -c:a aac -b:a 192k {out}");
        SCOPED_TRACE(file.filename().string());
        const auto reference = gstreamerGain(file);
        ASSERT_TRUE(reference);
        EXPECT_NEAR(measureGain(file), *reference, 0.05);
    }
}

// Other rates. This program resamples to 44100 Hz (libswresample) and uses
// the 44100 Hz filters. The same file resampled by the ffmpeg tool (the same
// resampler) and measured by GStreamer agrees to 0.01 dB, which checks the
// whole resampling path.
// GStreamer can also analyse 22050 and 48000 Hz at the file's own rate with
// that rate's filters (nothing above 48000 Hz). The equal-loudness filters
// are fitted separately per rate, so this is a looser check: measured
// differences were 0.04 dB on pink noise and 0.30 dB on brown noise, whose
// energy sits mostly at the bottom of the band where the fitted responses of
// different rates part most; the tolerances leave a little room above that.
TEST_F(GainAgainstOutsideToolsTest, OtherRatesAgreeWithGStreamer) {
    const std::map<std::string, double> nativeRateTolerance = {{"pulsing-pink", 0.06}, {"brown-fade", 0.35}};
    for (const auto& signal : kSignals) {
        for (int rate : {22050, 48000, 96000}) {
            const auto wav = source(signal, rate, 2);
            SCOPED_TRACE(wav.filename().string());
            const double ours = measureGain(wav);
            const auto resampled = fx.make(wav.stem().string() + "-at44100.wav",
                                           "ffmpeg -v error -i " + wav.string() + " -ar 44100 -c:a pcm_f32le {out}");
            const auto sameResampler = gstreamerGain(resampled);
            ASSERT_TRUE(sameResampler);
            EXPECT_NEAR(ours, *sameResampler, 0.0101);
            if (rate <= 48000) {
                const auto nativeRate = gstreamerGain(wav);
                ASSERT_TRUE(nativeRate);
                EXPECT_NEAR(ours, *nativeRate, nativeRateTolerance.at(signal.name));
            }
        }
    }
}

// Digital silence: every block falls into the lowest bin, so the gain is the
// reference level itself, as GStreamer says too.
TEST_F(GainAgainstOutsideToolsTest, SilenceIsTheReferenceLevel) {
    const auto silence = fx.make("silence.flac", "sox -n -r 44100 -c 2 -b 16 -D {out} trim 0 2");
    EXPECT_NEAR(measureGain(silence), 64.82, 1e-4);
    const auto reference = gstreamerGain(silence);
    ASSERT_TRUE(reference);
    EXPECT_NEAR(*reference, 64.82, 1e-4);
}

// ffmpeg's replaygain filter is a separate implementation of the same
// analysis with its own single-precision filter arithmetic. On pink noise it
// agrees to 0.05 dB. Brown noise puts nearly all its energy below the 150 Hz
// high-pass, where what is left after filtering is small against the input and
// rounding in a different order shows: there it reads up to 0.25 dB apart
// (GStreamer, computing in the classic order, still agrees to 0.01 above).
// The filter measures mono as a stereo upmix at -3 dB per channel, so its
// mono gains read 3.01 dB higher; silence it caps at +64 dB (not compared).
TEST_F(GainAgainstOutsideToolsTest, AgreesWithFfmpegReplayGainFilter) {
    const std::map<std::string, double> tolerance = {{"pulsing-pink", 0.05}, {"brown-fade", 0.25}};
    for (const auto& signal : kSignals) {
        for (int channels : {1, 2}) {
            const auto wav = source(signal, 44100, channels);
            for (const auto& format : {kFormats[0], kFormats[4]}) {
                const auto file = encoded(wav, format);
                SCOPED_TRACE(file.filename().string());
                const auto reference = ffmpegGain(file);
                ASSERT_TRUE(reference) << "the replaygain filter gave no track gain";
                const double monoOffset = channels == 1 ? 20 * std::log10(std::sqrt(2.0)) : 0.0;
                EXPECT_NEAR(measureGain(file), *reference - monoOffset, tolerance.at(signal.name));
            }
        }
    }
}
