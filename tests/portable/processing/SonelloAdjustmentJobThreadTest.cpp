// SONELLO_THREADED_TEST
// Adjustment jobs of two albums and two single tracks on two workers at
// once, the way an automatic run has them after the analysis: every file
// gets its album's (or its own) change, the records and the run's progress
// add up, and the track that plays is paused and resumed.
#include "portable/processing/SonelloAdjustmentJob.h"

#include "../support/FakePlayerControl.h"
#include "AdjustmentFixtures.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/DebugLog.h"
#include "portable/control/DisplayProgress.h"
#include "portable/model/SonelloStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

using namespace adjustmentfixtures;
using sonello_test::FakePlayerControl;
using Op = FakePlayerControl::Op;

namespace {

// Reports the end of the run instead of passing it to a controller.
class FinishingManager : public RecordingManager {
public:
    void allJobsHaveFinishedMainThreadCallback() override { finished = true; }
    std::atomic<bool> finished{false};
};

TEST(SonelloAdjustmentJobThreadTest, AlbumsAndSinglesAdjustedOnTwoWorkers) {
    if (!haveAudioTools()) GTEST_SKIP() << "sox, lame and ffmpeg are needed (scripts/install-deps)";
    auto preferences = testPreferences();
    preferences->setPerceivedLoudness(90.0);
    preferences->setModifyComments(true);
    preferences->setResetManualAdjustments(false);
    ProcessingEnvironment env;
    FakePlayerControl player;

    struct Spec {
        int64_t id;
        const char* file;
        const char* album;
        int seconds;
        double gain;
    };
    // Album "First" mixes durations so its weighting matters, "Second" has equal durations so it
    // is a plain mean, and "Lone" and "Other" are one-track albums whose change is their own gain.
    const Spec specs[] = {
        {0x31, "a1.mp3", "First", 100, -6.0}, {0x32, "a2.m4a", "First", 300, -10.0},
        {0x33, "a3.aiff", "First", 100, -2.0}, {0x41, "b1.mp3", "Second", 60, 1.0},
        {0x42, "b2.mp3", "Second", 60, 3.0},  {0x51, "s1.m4a", "Lone", 200, -3.3},
        {0x61, "s2.mp3", "Other", 200, 0.4},
    };
    std::vector<TrackSpec> tracks;
    std::map<int64_t, std::string> paths, checksums;
    for (const Spec& s : specs) {
        std::string path = env.makeAudio(s.file);
        paths[s.id] = path;
        checksums[s.id] = tagfixtures::audioChecksum(path);
        tracks.push_back({s.id, s.file, s.album, path, s.seconds * 1000});
    }
    env.loadModel(tracks);
    // In this mode the tracks of an album share one change, which is why a1 to a3 expect the same
    // value.
    env.setAlbumMode(SonelloOptions::AlbumModeAlbums);
    // Each expected change sits 1.0 above its weighted gain: First gives -7.6 and expects -6.6,
    // Second gives 2.0 and expects 3.0, and the singles -3.3 and 0.4 expect -2.3 and 1.4.
    for (const Spec& s : specs) env.storeResult(s.id, s.gain, 20000.0);
    // Album gains weighted by duration: (-6*100 - 10*300 - 2*100) / 500 and (1 + 3) / 2.
    const std::map<int64_t, double> expectedChange = {{0x31, -6.6}, {0x32, -6.6}, {0x33, -6.6}, {0x41, 3.0},
                                                      {0x42, 3.0},  {0x51, -2.3}, {0x61, 1.4}};

    player.setPlayerState(iTunesPlayer::StatePlaying);
    player.setCurrentTrack(env.track(0x42));
    std::mutex seenMutex;
    std::set<std::string> threadNames;
    // Notes the name of the thread sending each Refresh; the mutex guards the set because the
    // requests come from the worker threads.
    player.setOnRequest([&](const FakePlayerControl::Request& r) {
        if (r.op != Op::Refresh) return;
        std::lock_guard<std::mutex> lock(seenMutex);
        threadNames.insert(kelo::Logger::currentThreadsNameUTF8());
    });

    auto manager = std::make_shared<FinishingManager>();
    // Adds one job per track, each handed its track's album.
    for (const Spec& s : specs)
        manager->addJob(std::make_shared<SonelloAdjustmentJob>(manager, env.defaultGroup(), env.albumOf(s.id),
                                                               env.track(s.id)));
    manager->setThreadCountLimit(2);
    manager->startWorking();
    // The main loop has to run here, because the jobs' main-thread callbacks, and with them the
    // finish flag, are served by it.
    ASSERT_TRUE(kelo::CoreMainLoop::instance().runUntil([&] { return manager->finished.load(); }));
    // The hook is cleared before the captured mutex and set go out of scope.
    player.setOnRequest(nullptr);

    for (const Spec& s : specs) {
        SCOPED_TRACE(s.file);
        EXPECT_EQ(tagValues(paths[s.id]), valuesForChange(expectedChange.at(s.id)));
        EXPECT_EQ(tagfixtures::audioChecksum(paths[s.id]), checksums[s.id]);
        auto status = env.status(s.id);
        EXPECT_EQ(status->state(), SonelloStatus::StateSuccess);
        EXPECT_EQ(storedValues(status), valuesForChange(expectedChange.at(s.id)));
        EXPECT_DOUBLE_EQ(status->progress(), 1.0);
        EXPECT_FALSE(status->isProcessing());
    }
    for (int64_t first : {0x31, 0x41}) {
        auto albumStatus = env.model()->statusLibrary()->statusForAlbum(env.albumOf(first), false, false);
        ASSERT_TRUE(albumStatus);
        EXPECT_DOUBLE_EQ(albumStatus->progress(), 1.0);
        EXPECT_FALSE(albumStatus->isProcessing());
    }
    EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);
    auto toggles = player.requestsOf(Op::TogglePlayPause);
    ASSERT_EQ(toggles.size(), 2u) << player.describe();
    EXPECT_EQ(player.state(), iTunesPlayer::StatePlaying);
    // One refresh per file: 7 in all.
    EXPECT_EQ(player.requestsOf(Op::Refresh).size(), std::size(specs));
    std::lock_guard<std::mutex> lock(seenMutex);
    // Only the two workers' names may appear, which shows that every refresh came from a worker
    // thread.
    for (const std::string& name : threadNames) EXPECT_TRUE(name == "Adj0" || name == "Adj1") << name;
}

}  // namespace
