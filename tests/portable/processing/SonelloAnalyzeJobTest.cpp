// The analyze job run directly on the main thread, one track at a time:
// results against an outside tool, the still-valid skip, the failure codes,
// progress and notifications.
#include "portable/processing/SonelloAnalyzeJob.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/Date.h"
#include "portable/analysis/AVAudioDecoder.h"
#include "portable/analysis/AudioDecoder.h"
#include "portable/analysis/GainAnalysis.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include "../../support/AudioFixtures.h"
#include "ProcessingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>

using processingtest::ModelWithGroup;
using processingtest::NotifiedController;
using processingtest::TrackInfo;
using sonello_test::AudioFixtures;
using S = SonelloStatus;

namespace {

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(("export LC_ALL=C; " + command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::optional<double> numberAfter(const std::string& text, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + R"(\s*([+-]?\d+(\.\d+)?(e[+-]?\d+)?))")))
        return std::nullopt;
    return std::stod(m[1]);
}

// GStreamer's rganalysis: the track gain in dB and the peak (1.0 = full scale).
struct Reference {
    std::optional<double> gain, peak;
};
Reference gstreamer(const std::filesystem::path& path) {
    const auto registry = AudioFixtures::shared().dir() / "gst-registry.bin";
    const std::string out = capture("GST_REGISTRY=" + registry.string() + " gst-launch-1.0 -t filesrc location=" +
                                    path.string() + " ! decodebin ! audioconvert ! rganalysis ! fakesink");
    return {numberAfter(out, "replaygain track gain:"), numberAfter(out, "replaygain track peak:")};
}

class AnalyzeJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AVAudioDecoder::globalInitialize(); }
    void TearDown() override { SonelloAnalyzeJob::setDecodeOnly(false); }

    // Runs one analyze job for the track on this (the main) thread.
    std::shared_ptr<SonelloAnalyzeJob> analyze(const std::shared_ptr<iTunesTrack>& track) {
        auto job = std::make_shared<SonelloAnalyzeJob>(manager, env.group, env.albumOf(track), track);
        job->_privateStart(message, 0);
        kelo::CoreMainLoop::instance().runPending();
        return job;
    }

    AudioFixtures& fx = AudioFixtures::shared();
    ModelWithGroup env;
    std::shared_ptr<NotifiedController> controller = std::make_shared<NotifiedController>();
    std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager =
        std::make_shared<SonelloAutomaticAdjustmentJobManager>(controller,
                                                               SonelloAutomaticAdjustmentJobManager::SelectionModeAll);
    std::shared_ptr<DisplayMessage> message =
        std::make_shared<DisplayMessage>(kelo::String("Processing"), kelo::String(), manager->progress(), 3);
};

std::filesystem::path toneWav(AudioFixtures& fx) {
    return fx.wav("tone.wav", 44100, 2, 3, "pinknoise vol 0.3 tremolo 2 70");
}

}  // namespace

// Files of the three formats that get tags, measured by the job and by
// GStreamer's rganalysis, which runs the same classic analysis: at 44100 Hz
// they agree to the histogram's step. The job stores the file properties
// with the result and completes its progress.
TEST_F(AnalyzeJobTest, StoresGainAndPeakOfGeneratedFiles) {
    const auto wav = toneWav(fx);
    const std::vector<std::filesystem::path> files = {
        fx.make("tone.mp3", "lame --quiet -b 192 " + wav.string() + " {out}"),
        fx.make("tone.aiff", "sox " + wav.string() + " {out}"),
        fx.make("tone.m4a", "ffmpeg -v error -i " + wav.string() + " -c:a alac {out}"),
    };
    int64_t id = 0x100;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Reference reference = gstreamer(file);
        ASSERT_TRUE(reference.gain && reference.peak) << "rganalysis measured nothing";
        auto track = env.add(++id, file, {.name = file.filename().string(), .bitRate = 192 + int(id)});
        const kelo::Date before = kelo::Date::now();
        analyze(track);

        auto status = env.status(track);
        double gain = 0, peak = 0;
        kelo::Date date;
        ASSERT_TRUE(status->analyzingResult(gain, peak, &date));
        EXPECT_NEAR(gain, *reference.gain, 0.0101);
        EXPECT_NEAR(peak / 32768.0, *reference.peak, 0.002);
        EXPECT_GE(date.absoluteTime(), before.absoluteTime() - 1);
        int32_t bitRate = 0, totalTime = 0, sampleRate = 0;
        EXPECT_TRUE(status->hasAnalyzedBitRate(bitRate));
        EXPECT_EQ(bitRate, track->bitRate());
        EXPECT_TRUE(status->hasAnalyzedTotalTime(totalTime));
        EXPECT_EQ(totalTime, 3000);
        EXPECT_TRUE(status->hasAnalyzedSampleRate(sampleRate));
        EXPECT_EQ(sampleRate, track->sampleRate());
        EXPECT_EQ(status->state(), S::StateNone);
        EXPECT_FALSE(status->isProcessing());
        EXPECT_DOUBLE_EQ(status->progress(), 1.0);
    }
    EXPECT_EQ(manager->analyzedCount(), 3);
    EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);
    EXPECT_TRUE(env.model->hasPendingSave());
    // Each job announced itself with a forced redraw.
    EXPECT_GE(controller->trackRedraws, 3);
    EXPECT_FALSE(controller->redrawOffTheMainThread);
}
