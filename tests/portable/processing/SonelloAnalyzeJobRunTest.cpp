// SONELLO_THREADED_TEST: analyze jobs in a run's job graph on worker
// threads, with the main thread serving the codec openings and the redraws;
// a run cancelled while a track is being decoded.
#include "portable/processing/SonelloAnalyzeJob.h"

#include "keloCore/CoreMainLoop.h"
#include "portable/analysis/AVAudioDecoder.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include "../../support/AudioFixtures.h"
#include "ProcessingFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using processingtest::ModelWithGroup;
using processingtest::NotifiedController;
using processingtest::SteppingClockJob;
using sonello_test::AudioFixtures;
using S = SonelloStatus;
using Manager = SonelloAutomaticAdjustmentJobManager;

namespace {

kelo::CoreMainLoop& loop() { return kelo::CoreMainLoop::instance(); }

class RunController : public NotifiedController {
public:
    // Copies the counts out at the end, because the first test drops its own reference to the
    // manager, which may be gone by the time the checks run.
    void albumProcessorDidFinish(std::shared_ptr<Manager> manager) override {
        analyzedAtEnd = manager->analyzedCount();
        cancelled = manager->wasCancelled();
        finished = true;
    }
    bool finished = false;
    bool cancelled = false;
    int analyzedAtEnd = -1;
};

// Stands in for the adjustment: notes whether every track of its album had
// its result when it ran.
class AdjustmentProbe : public Job {
public:
    // All probes share one counter through the shared pointer, so the fixture sees the sum over
    // every album.
    AdjustmentProbe(std::shared_ptr<SonelloAlbum> album, std::shared_ptr<std::atomic<int>> early)
        : _album(std::move(album)), _early(std::move(early)) {}
    // A track counts as early when it has no status, or has neither a result nor an error; a
    // failed analysis therefore counts as done and does not trip the check.
    void work(std::shared_ptr<void>) override {
        auto library = SonelloModel::currentModel()->statusLibrary();
        for (const auto& track : _album->tracks()) {
            auto status = library->statusForTrack(track, false);
            if (!status || (!status->hasAnalyzingResult() && status->state() != S::StateError))
                ++*_early;
        }
    }
    void jobHasFinishedMainThreadCallback() override {}

private:
    std::shared_ptr<SonelloAlbum> _album;
    std::shared_ptr<std::atomic<int>> _early;
};

class AnalyzeRunTest : public ::testing::Test {
protected:
    // The decoder is initialised once for the suite, before any job decodes.
    static void SetUpTestSuite() { AVAudioDecoder::globalInitialize(); }

    // Real analyze jobs are paired with the probe standing in for the adjustment, so the run's
    // ordering of analysis before adjustment can be observed.
    std::shared_ptr<Manager> newManager(int threads) {
        auto manager = std::make_shared<Manager>(controller, Manager::SelectionModeAll);
        manager->setJobFactories(&SonelloAnalyzeJob::create,
                                 [this](const std::shared_ptr<Manager>&, const std::shared_ptr<SonelloGroup>&,
                                        const std::shared_ptr<SonelloAlbum>& album,
                                        const std::shared_ptr<iTunesTrack>&) -> std::shared_ptr<Job> {
                                     return std::make_shared<AdjustmentProbe>(album, early);
                                 });
        manager->setThreadCountLimit(threads);
        return manager;
    }

    AudioFixtures& fx = AudioFixtures::shared();
    ModelWithGroup env;
    std::shared_ptr<RunController> controller = std::make_shared<RunController>();
    std::shared_ptr<std::atomic<int>> early = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

// Two workers analyse an album of two tracks and a single. The quieter copy
// of the same noise measures 6.02 dB more gain; no adjustment starts before
// its album's analyses are done; the album ends idle with its progress full.
TEST_F(AnalyzeRunTest, TwoWorkersAnalyseAlbumsInTheirGraph) {
    const auto wav = fx.wav("run-noise.wav", 44100, 2, 3, "pinknoise vol 0.4");
    const auto loud = fx.make("run-loud.aiff", "sox " + wav.string() + " {out}");
    const auto quiet = fx.make("run-quiet.aiff", "sox " + wav.string() + " {out} vol 0.5");
    const auto single = fx.make("run-single.mp3", "lame --quiet -b 192 " + wav.string() + " {out}");
    auto loudTrack = env.add(0x11, loud, {.name = "Loud", .album = "Pair"});
    auto quietTrack = env.add(0x12, quiet, {.name = "Quiet", .album = "Pair"});
    auto singleTrack = env.add(0x13, single, {.name = "Single", .album = "Alone"});
    auto pair = env.albumOf(loudTrack);
    auto alone = env.albumOf(singleTrack);
    // Tracks are grouped by album name, so "Pair" holds two tracks and "Alone" holds one.
    ASSERT_EQ(pair->trackCount(), 2u);
    ASSERT_EQ(alone->trackCount(), 1u);

    auto manager = newManager(2);
    manager->addJobsForAlbum(env.group, pair, nullptr);
    manager->addJobsForAlbum(env.group, alone, nullptr);
    manager->startWorking();
    std::weak_ptr<Manager> weak = manager;
    manager.reset();
    ASSERT_TRUE(loop().runUntil([&] { return controller->finished; }, std::chrono::seconds(120)));
    ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }));

    EXPECT_FALSE(controller->cancelled);
    // One analysis per track across both albums.
    EXPECT_EQ(controller->analyzedAtEnd, 3);
    // No probe ran before all of its album's analyses had results.
    EXPECT_EQ(*early, 0);
    EXPECT_FALSE(controller->redrawOffTheMainThread);
    double loudGain = 0, quietGain = 0, singleGain = 0, peak = 0;
    ASSERT_TRUE(env.status(loudTrack)->analyzingResult(loudGain, peak));
    ASSERT_TRUE(env.status(quietTrack)->analyzingResult(quietGain, peak));
    ASSERT_TRUE(env.status(singleTrack)->analyzingResult(singleGain, peak));
    EXPECT_NEAR(quietGain - loudGain, 6.02, 0.03);
    // The encoder's low-pass takes a little of the noise's energy.
    EXPECT_NEAR(singleGain, loudGain, 0.5);
    for (const auto& track : {loudTrack, quietTrack, singleTrack}) {
        EXPECT_FALSE(env.status(track)->isProcessing());
        // A successful analysis leaves the state at StateNone; it does not set StateSuccess.
        EXPECT_EQ(env.status(track)->state(), S::StateNone);
    }
    auto albumStatus = env.model->statusLibrary()->statusForAlbum(pair, false, false);
    ASSERT_TRUE(albumStatus);
    EXPECT_FALSE(albumStatus->isProcessing());
    EXPECT_NEAR(albumStatus->progress(), 1.0, 1e-9);
}

namespace {

// Holds the worker at its first progress redraw during decoding until the
// main thread has cancelled the run.
class CancellingManager : public Manager {
public:
    explicit CancellingManager(std::shared_ptr<SonelloController> controller)
        : Manager(std::move(controller), SelectionModeAll) {}
    // Only the first unscrolled redraw blocks: the flag is set under the lock, the main thread is
    // woken, and the worker waits until it is cancelled, with a 60 s cap so a failing test cannot
    // hang. Later redraws pass straight through.
    void trackChanged(std::shared_ptr<iTunesTrack> track, bool scroll) override {
        if (!scroll) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!decoding) {
                decoding = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(60), [&] { return cancelled; });
            }
        }
        // Every call, blocked or not, still reaches the base manager.
        Manager::trackChanged(std::move(track), scroll);
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool decoding = false;
    bool cancelled = false;
};

}  // namespace

// Cancelling while a track is decoded: that track keeps no result and is
// left unprocessed, the album waiting behind it is never analysed, and the
// run still ends with its report.
TEST_F(AnalyzeRunTest, CancelWhileDecodingStopsTheTrackAndDropsTheRest) {
    // Ten seconds of noise keeps decoding underway when the first progress redraw arrives.
    const auto longFile =
        fx.make("run-long.aiff", "sox -R -n -r 44100 -c 2 -b 16 {out} synth 10 pinknoise vol 0.3");
    auto longTrack = env.add(0x21, longFile, {.name = "Long", .album = "First", .totalTime = 10000});
    // The same file in a second album gives a job that has to queue behind the first.
    auto laterTrack = env.add(0x22, longFile, {.name = "Later", .album = "Second", .totalTime = 10000});

    auto manager = std::make_shared<CancellingManager>(controller);
    manager->setJobFactories(
        [](const std::shared_ptr<Manager>& m, const std::shared_ptr<SonelloGroup>& g,
           const std::shared_ptr<SonelloAlbum>& a, const std::shared_ptr<iTunesTrack>& t) -> std::shared_ptr<Job> {
            return std::make_shared<SteppingClockJob>(m, g, a, t);
        },
        [this](const std::shared_ptr<Manager>&, const std::shared_ptr<SonelloGroup>&,
               const std::shared_ptr<SonelloAlbum>& album, const std::shared_ptr<iTunesTrack>&) -> std::shared_ptr<Job> {
            return std::make_shared<AdjustmentProbe>(album, early);
        });
    // With one worker, album "Second" cannot start while "First" is held.
    manager->setThreadCountLimit(1);
    manager->addJobsForAlbum(env.group, env.albumOf(longTrack), nullptr);
    manager->addJobsForAlbum(env.group, env.albumOf(laterTrack), nullptr);
    manager->startWorking();

    // The main loop keeps running, serving the worker's main-thread work, until the worker sits
    // blocked inside the trackChanged override.
    ASSERT_TRUE(loop().runUntil([&] {
        std::lock_guard<std::mutex> lock(manager->mutex);
        return manager->decoding;
    }, std::chrono::seconds(120)));
    // The cancel is issued before the worker is released, so the job sees the stop as soon as it
    // resumes; the flag is then set under the lock so the waiting predicate reads it consistently.
    manager->cancel();
    {
        std::lock_guard<std::mutex> lock(manager->mutex);
        manager->cancelled = true;
    }
    manager->changed.notify_all();
    ASSERT_TRUE(loop().runUntil([&] { return controller->finished; }, std::chrono::seconds(120)));

    EXPECT_TRUE(controller->cancelled);
    EXPECT_EQ(controller->analyzedAtEnd, 1);  // a stopped analysis counts
    auto status = env.status(longTrack);
    EXPECT_FALSE(status->hasAnalyzingResult());
    EXPECT_EQ(status->state(), S::StateNone);
    EXPECT_FALSE(status->isProcessing());
    EXPECT_DOUBLE_EQ(status->progress(), 1.0);
    // The queued album was dropped before its job ran, so no status record was ever made for its
    // track.
    EXPECT_EQ(env.model->statusLibrary()->statusForTrack(laterTrack, false), nullptr);
}
