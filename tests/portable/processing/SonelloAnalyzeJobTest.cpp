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
#include "../../support/ReferenceTools.h"
#include "ProcessingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using processingtest::ModelWithGroup;
using processingtest::NotifiedController;
using processingtest::SteppingClockJob;
using processingtest::TrackInfo;
using sonello_test::AudioFixtures;
using S = SonelloStatus;

namespace {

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

int32_t analyzeError(const SonelloStatus& status) {
    kelo::Number value(kelo::checkedCFType, status.record().valueForKey(kelo::String("analyzeError")));
    return value.isNull() ? -1 : value.int32Value();
}

// A manager that asks the job to stop at its first progress redraw during
// decoding, noting how far the track had come.
class StoppingManager : public SonelloAutomaticAdjustmentJobManager {
public:
    explicit StoppingManager(std::shared_ptr<SonelloController> controller)
        : SonelloAutomaticAdjustmentJobManager(std::move(controller), SelectionModeAll) {}
    void trackChanged(std::shared_ptr<iTunesTrack> track, bool scroll) override {
        if (!scroll && job && !job->stopRequested()) {
            progressAtStop = status->progress();
            job->requestStop();
        }
        SonelloAutomaticAdjustmentJobManager::trackChanged(std::move(track), scroll);
    }
    std::shared_ptr<Job> job;
    std::shared_ptr<SonelloTrackStatus> status;
    double progressAtStop = -1;
};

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
        const auto reference = sonello_test::gstreamerReplayGain(file);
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

// A result whose file properties match the track's is kept without touching
// the file (here: a file that does not exist); a property never stored is
// taken from the track; a changed bit rate makes the job analyse again.
TEST_F(AnalyzeJobTest, StillValidResultIsKeptWithoutReadingTheFile) {
    const auto gone = fx.dir() / "never-made.mp3";
    const kelo::Date measured(1000.0);

    auto valid = env.add(0x201, gone, {.bitRate = 256, .sampleRate = 44100});
    auto validStatus = env.status(valid);
    validStatus->setAnalyzingResult(-3.5, 12000, measured);
    validStatus->setAnalyzedBitRate(256);
    validStatus->setAnalyzedTotalTime(3000);
    validStatus->setAnalyzedSampleRate(valid->sampleRate());

    auto noRate = env.add(0x202, gone, {.bitRate = 256, .sampleRate = 48000});
    auto noRateStatus = env.status(noRate);
    noRateStatus->setAnalyzingResult(-1.25, 9000, measured);
    noRateStatus->setAnalyzedBitRate(256);
    noRateStatus->setAnalyzedTotalTime(3000);

    auto reencoded = env.add(0x203, gone, {.bitRate = 320});
    auto reencodedStatus = env.status(reencoded);
    reencodedStatus->setAnalyzingResult(-2.0, 8000, measured);
    reencodedStatus->setAnalyzedBitRate(128);
    reencodedStatus->setAnalyzedTotalTime(3000);
    reencodedStatus->setAnalyzedSampleRate(reencoded->sampleRate());

    for (const auto& track : {valid, noRate})
        analyze(track);
    for (const auto& [status, gain] : {std::pair{validStatus, -3.5}, std::pair{noRateStatus, -1.25}}) {
        double g = 0, p = 0;
        kelo::Date date;
        ASSERT_TRUE(status->analyzingResult(g, p, &date));
        EXPECT_EQ(g, gain);
        EXPECT_EQ(date.absoluteTime(), 1000.0);
        EXPECT_EQ(status->error(), S::ErrorNone);
        EXPECT_EQ(status->fileError(), S::FileErrorNone);
        EXPECT_EQ(status->state(), S::StateNone);
        EXPECT_DOUBLE_EQ(status->progress(), 1.0);
        EXPECT_FALSE(status->isProcessing());
    }
    int32_t sampleRate = 0;
    ASSERT_TRUE(noRateStatus->hasAnalyzedSampleRate(sampleRate));
    EXPECT_EQ(sampleRate, noRate->sampleRate());
    EXPECT_TRUE(env.model->hasPendingSave());
    EXPECT_EQ(manager->analyzedCount(), 0);
    EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);

    // The changed track goes to its file, which is gone.
    analyze(reencoded);
    EXPECT_EQ(reencodedStatus->error(), S::ErrorFile);
    EXPECT_EQ(reencodedStatus->fileError(), S::FileErrorNotFound);
    EXPECT_EQ(reencodedStatus->state(), S::StateError);
}

// Every way a track can fail ends in its error code and StateError, with
// the same code as the analysis error and no result stored; the run's
// progress is complete all the same.
TEST_F(AnalyzeJobTest, FailuresBecomeErrorCodes) {
    const auto wav = toneWav(fx);
    const auto aac = fx.make("tone-aac.m4a", "ffmpeg -v error -i " + wav.string() + " -c:a aac -b:a 128k {out}");
    struct Case {
        const char* name;
        std::filesystem::path file;
        int32_t error, fileError;
    };
    const Case cases[] = {
        {"missing file", fx.dir() / "missing.mp3", S::ErrorFile, S::FileErrorNotFound},
        // Not audio at all: said so, as a file error.
        {"garbage", fx.make("garbage.mp3", "head -c 65536 /dev/zero | tr '\\000' z > {out}"), S::ErrorFile,
         S::FileErrorNotAudio},
        // A container that can hold the tag, but without any audio.
        {"no audio", fx.make("picture.m4a", "ffmpeg -v error -f lavfi -i color=c=black:s=16x16:d=1 -c:v mpeg4 -f mp4 {out}"),
         S::ErrorDecode, S::FileErrorNone},
        {"store-protected AAC", fx.patched("protected.m4a", aac, "mp4a", 0, "drms"), S::ErrorProtected,
         S::FileErrorNone},
        {"20 ms", fx.make("short.aiff", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.02 sine 440"), S::ErrorAnalyze,
         S::FileErrorNone},
        // Nowhere to keep a Sound Check value: not worth decoding.
        {"WAV", wav, S::ErrorUnsupported, S::FileErrorNone},
    };
    int64_t id = 0x300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = env.add(++id, c.file);
        analyze(track);
        auto status = env.status(track);
        EXPECT_EQ(status->error(), c.error);
        EXPECT_EQ(analyzeError(*status), c.error);
        EXPECT_EQ(status->fileError(), c.fileError);
        EXPECT_EQ(status->state(), S::StateError);
        EXPECT_FALSE(status->hasAnalyzingResult());
        EXPECT_DOUBLE_EQ(status->progress(), 1.0);
        EXPECT_FALSE(status->isProcessing());
    }
    EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);
    // Only completed (or stopped) analyses count.
    EXPECT_EQ(manager->analyzedCount(), 0);
}

// The exceptions of the decoder and the analysis, mapped to error codes.
TEST(AnalyzeJobFailureTable, ExceptionsMapToErrorCodes) {
    auto code = [](auto exception) { return SonelloAnalyzeJob::errorForAnalysisFailure(std::make_exception_ptr(exception)); };
    EXPECT_EQ(code(AudioDecoder::NoFileException()), S::ErrorFile);
    EXPECT_EQ(code(AudioDecoder::ProtectedException()), S::ErrorProtected);
    EXPECT_EQ(code(AudioDecoder::AudioDecoderException()), S::ErrorDecode);
    EXPECT_EQ(code(GainAnalysis::NotEnoughSamplesException()), S::ErrorAnalyze);
    EXPECT_EQ(code(GainAnalysis::UnsupportedFrequencyException()), S::ErrorAnalyze);
    EXPECT_EQ(code(std::runtime_error("anything else")), S::ErrorDecode);
}

// Digital silence is measured like any track (the reference gain, peak 0)
// and is not an error here; its peak below 2 keeps it out of the album's
// gain. Both jobs count on the album's record and leave it idle.
TEST_F(AnalyzeJobTest, SilentTrackIsStoredAndLeftOutOfTheAlbum) {
    const auto loud = fx.make("album-loud.aiff", "sox " + toneWav(fx).string() + " {out}");
    const auto silent = fx.make("album-silent.aiff", "sox -D -n -r 44100 -c 2 -b 16 {out} trim 0 3");
    auto loudTrack = env.add(0x401, loud, {.name = "Loud", .album = "Quiet Album"});
    auto silentTrack = env.add(0x402, silent, {.name = "Silent", .album = "Quiet Album"});
    auto album = env.albumOf(loudTrack);
    ASSERT_EQ(album->trackCount(), 2u);

    auto first = std::make_shared<SonelloAnalyzeJob>(manager, env.group, album, loudTrack);
    auto second = std::make_shared<SonelloAnalyzeJob>(manager, env.group, album, silentTrack);
    auto albumStatus = env.model->statusLibrary()->statusForAlbum(album, false, false);
    ASSERT_TRUE(albumStatus);
    first->_privateStart(message, 0);
    EXPECT_DOUBLE_EQ(albumStatus->progress(), 0.5);
    second->_privateStart(message, 1);
    kelo::CoreMainLoop::instance().runPending();
    EXPECT_DOUBLE_EQ(albumStatus->progress(), 1.0);
    EXPECT_FALSE(albumStatus->isProcessing());
    EXPECT_GE(controller->albumRedraws, 2);

    double silentGain = 0, silentPeak = -1, loudGain = 0, loudPeak = 0;
    ASSERT_TRUE(env.status(silentTrack)->analyzingResult(silentGain, silentPeak));
    EXPECT_NEAR(silentGain, 64.82, 1e-4);
    EXPECT_EQ(silentPeak, 0.0);
    EXPECT_EQ(env.status(silentTrack)->state(), S::StateNone);
    ASSERT_TRUE(env.status(loudTrack)->analyzingResult(loudGain, loudPeak));
    EXPECT_GT(loudPeak, 2.0);

    auto aggregated = env.model->statusLibrary()->statusForAlbum(album, false, true);
    double albumGain = 0, albumPeak = 0;
    ASSERT_TRUE(aggregated->analyzingResult(albumGain, albumPeak));
    EXPECT_NEAR(albumGain, loudGain, 1e-9);
    EXPECT_EQ(albumPeak, loudPeak);
}

// A stop during decoding stores nothing, leaves the track unprocessed
// rather than failed, completes the progress and counts the track.
TEST_F(AnalyzeJobTest, StopDuringDecodingStoresNothing) {
    const auto longFile = fx.make("long.aiff", "sox -R -n -r 44100 -c 2 -b 16 {out} synth 10 pinknoise vol 0.3");
    auto track = env.add(0x501, longFile, {.totalTime = 10000});
    auto stopping = std::make_shared<StoppingManager>(controller);
    auto job = std::make_shared<SteppingClockJob>(stopping, env.group, env.albumOf(track), track);
    stopping->job = job;
    stopping->status = env.status(track);
    job->_privateStart(message, 0);
    kelo::CoreMainLoop::instance().runPending();
    stopping->job.reset();

    EXPECT_TRUE(job->stopRequested());
    EXPECT_GT(stopping->progressAtStop, 0.0);
    EXPECT_LT(stopping->progressAtStop, 0.5);
    auto status = env.status(track);
    EXPECT_FALSE(status->hasAnalyzingResult());
    EXPECT_EQ(status->state(), S::StateNone);
    EXPECT_EQ(analyzeError(*status), S::ErrorNone);
    EXPECT_DOUBLE_EQ(status->progress(), 1.0);
    EXPECT_DOUBLE_EQ(stopping->progress()->progress(), 1.0);
    EXPECT_EQ(stopping->analyzedCount(), 1);
}

// The benchmark's switch: files are decoded, nothing is measured or stored.
TEST_F(AnalyzeJobTest, DecodeOnlyMeasuresNothing) {
    const auto file = fx.make("decode-only.aiff", "sox " + toneWav(fx).string() + " {out}");
    auto track = env.add(0x601, file);
    SonelloAnalyzeJob::setDecodeOnly(true);
    analyze(track);
    auto status = env.status(track);
    EXPECT_FALSE(status->hasAnalyzingResult());
    EXPECT_EQ(status->state(), S::StateNone);
    EXPECT_EQ(manager->analyzedCount(), 1);
    EXPECT_DOUBLE_EQ(status->progress(), 1.0);
}

// A track whose album left the model meanwhile: no record is made, and the
// job's share of the run's progress is done.
TEST_F(AnalyzeJobTest, AlbumThatLeftTheModelIsSkipped) {
    auto track = env.add(0x701, toneWav(fx));
    auto job = std::make_shared<SonelloAnalyzeJob>(manager, env.group, env.albumOf(track), track);
    env.model->groups()->removeGroupAtIndex(1, false);
    job->_privateStart(message, 0);
    EXPECT_EQ(env.model->statusLibrary()->statusForTrack(track, false), nullptr);
    EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);
    EXPECT_EQ(manager->analyzedCount(), 0);
}

namespace {

// Records what reaches the manager.
class CountingManager : public SonelloAdjustmentJobManager {
public:
    CountingManager() : SonelloAdjustmentJobManager(nullptr) {}
    void trackChanged(std::shared_ptr<iTunesTrack>, bool scroll) override { ++tracks; trackScrolls += scroll; }
    void albumChanged(std::shared_ptr<SonelloAlbum>, bool scroll) override { ++albums; albumScrolls += scroll; }
    int tracks = 0, albums = 0, trackScrolls = 0, albumScrolls = 0;
};

class ClockedJob : public SonelloJob {
public:
    using SonelloJob::SonelloJob;
    void work(std::shared_ptr<void>) override {}
    void jobHasFinishedMainThreadCallback() override {}
    double now = 100.0;

protected:
    double currentTime() const override { return now; }
};

}  // namespace

// Unforced redraws of one kind come at most every 0.05 s per job; forced
// ones always pass (and scroll), and each forwarded one restarts the wait.
TEST(SonelloJobNotifications, UnforcedOnesAreRateLimitedPerKind) {
    auto manager = std::make_shared<CountingManager>();
    ClockedJob job(manager);
    job.trackChanged(nullptr, false);  // long after the last one (never)
    EXPECT_EQ(manager->tracks, 1);
    job.now += 0.04;
    job.trackChanged(nullptr, false);
    EXPECT_EQ(manager->tracks, 1);
    job.albumChanged(nullptr, false);  // the other kind has its own clock
    EXPECT_EQ(manager->albums, 1);
    job.trackChanged(nullptr, true);
    EXPECT_EQ(manager->tracks, 2);
    EXPECT_EQ(manager->trackScrolls, 1);
    job.now += 0.05;  // exactly the interval after the forced one: still held back
    job.trackChanged(nullptr, false);
    EXPECT_EQ(manager->tracks, 2);
    job.now += 0.001;
    job.trackChanged(nullptr, false);
    EXPECT_EQ(manager->tracks, 3);
    EXPECT_EQ(manager->trackScrolls, 1);
    EXPECT_EQ(manager->albumScrolls, 0);
}
