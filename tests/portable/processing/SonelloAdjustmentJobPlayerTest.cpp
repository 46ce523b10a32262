// What an adjustment job asks of the player, against the player double:
// pausing the track that plays while its file is rewritten, the marker in
// the comment, the refresh, the volume nudge and the reset of a manual
// adjustment; and where the job's progress stands at each request.
#include "portable/processing/SonelloAdjustmentJob.h"

#include "../support/FakePlayerControl.h"
#include "AdjustmentFixtures.h"

#include "keloCore/DebugLog.h"
#include "portable/control/DisplayMessage.h"
#include "portable/model/SonelloStatus.h"

#include <gtest/gtest.h>

#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace adjustmentfixtures;
using sonello_test::FakePlayerControl;
using Op = FakePlayerControl::Op;

namespace {

const char* const kMarker = "Adjusted by Sonello [0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n";

class SonelloAdjustmentJobPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveAudioTools()) GTEST_SKIP() << "sox, lame and ffmpeg are needed (scripts/install-deps)";
        auto preferences = testPreferences();
        preferences->setPerceivedLoudness(89.0);
        preferences->setModifyComments(true);
        preferences->setResetManualAdjustments(false);
        env = std::make_unique<ProcessingEnvironment>();
        manager = RecordingManager::create();
        player = std::make_unique<FakePlayerControl>();
        a = env->makeAudio("a.mp3");
        b = env->makeAudio("b.mp3");
        env->loadModel({{kA, "Song A", "Album A", a}, {kB, "Song B", "Album B", b}});
        env->storeResult(kA, -3.0, 20000.0);
        env->storeResult(kB, -5.0, 20000.0);
    }
    void TearDown() override {
        player.reset();
        env.reset();
    }

    std::shared_ptr<SonelloAdjustmentJob> runJob(int64_t id, std::shared_ptr<void> perThreadObject = nullptr) {
        auto job = std::make_shared<SonelloAdjustmentJob>(manager, env->defaultGroup(), env->albumOf(id),
                                                          env->track(id));
        job->_privateStart(perThreadObject, 0);
        return job;
    }
    // Writes the values the job would write, so that it finds nothing to do.
    void preWrite(const std::string& path, double dB) {
        unsigned long hint = 0;
        iTunNORMTag::instantiate(boost::filesystem::path(path), hint, true, true)->setDBChange(dB, nullptr);
    }
    std::vector<Op> opsFor(int64_t id, std::initializer_list<Op> kinds) {
        std::vector<Op> out;
        for (const auto& r : player->requests())
            for (Op kind : kinds)
                if (r.op == kind && (r.persistentID == id || r.persistentID == 0)) out.push_back(r.op);
        return out;
    }

    static constexpr int64_t kA = 0xA1;
    static constexpr int64_t kB = 0xB2;
    std::unique_ptr<ProcessingEnvironment> env;
    std::shared_ptr<RecordingManager> manager;
    std::unique_ptr<FakePlayerControl> player;
    std::string a, b;
};

// The track that plays is paused before its file changes and resumed after
// the refresh; the job's thread is named after its worker.
TEST_F(SonelloAdjustmentJobPlayerTest, PlayingTrackIsPausedWhileItsFileIsRewritten) {
    player->setPlayerState(iTunesPlayer::StatePlaying);
    player->setCurrentTrack(env->track(kA));
    std::vector<std::string> textAtToggle;
    std::string threadAtRefresh;
    player->setOnRequest([&](const FakePlayerControl::Request& r) {
        if (r.op == Op::TogglePlayPause) {
            auto values = tagValues(a);
            textAtToggle.push_back(values.empty() ? "none" : textForValues(values));
        }
        if (r.op == Op::Refresh) threadAtRefresh = kelo::Logger::currentThreadsNameUTF8();
    });

    runJob(kA);

    auto toggles = player->requestsOf(Op::TogglePlayPause);
    ASSERT_EQ(toggles.size(), 2u) << player->describe();
    EXPECT_EQ(toggles[0].stateBefore, iTunesPlayer::StatePlaying);
    EXPECT_EQ(toggles[1].stateBefore, iTunesPlayer::StatePaused);
    EXPECT_EQ(player->state(), iTunesPlayer::StatePlaying);
    ASSERT_EQ(textAtToggle.size(), 2u);
    EXPECT_EQ(textAtToggle[0], "none") << "paused before the write";
    EXPECT_EQ(textAtToggle[1], textForValues(valuesForChange(-3.0))) << "resumed after it";
    auto ops = opsFor(kA, {Op::TogglePlayPause, Op::SetComments, Op::Refresh});
    EXPECT_EQ(ops, (std::vector<Op>{Op::TogglePlayPause, Op::SetComments, Op::Refresh, Op::TogglePlayPause}))
        << player->describe();
    EXPECT_EQ(threadAtRefresh, "Adj0");
}

// A write that fails must not leave the user's music paused.
TEST_F(SonelloAdjustmentJobPlayerTest, PlayerIsResumedWhenTheWriteFails) {
    const bool root = ::geteuid() == 0;
    if (root) {
        if (tagfixtures::run("chattr +i " + quote(a) + " 2>/dev/null").status != 0)
            GTEST_SKIP() << "running as root without chattr +i, so no file can be made unwritable";
    } else {
        ::chmod(a.c_str(), 0444);
    }
    player->setPlayerState(iTunesPlayer::StatePlaying);
    player->setCurrentTrack(env->track(kA));
    runJob(kA);
    if (root) tagfixtures::run("chattr -i " + quote(a));
    EXPECT_EQ(env->status(kA)->fileError(), SonelloStatus::FileErrorNotWritable);
    EXPECT_EQ(env->status(kA)->state(), SonelloStatus::StateError);
    EXPECT_EQ(player->count(Op::TogglePlayPause), 2u) << player->describe();
    EXPECT_EQ(player->state(), iTunesPlayer::StatePlaying);
    EXPECT_EQ(player->count(Op::SetComments), 0u) << "nothing written, no marker";
}

// Another track playing, or this one paused: the player is left alone.
TEST_F(SonelloAdjustmentJobPlayerTest, PlayerIsLeftAloneUnlessThisVeryTrackPlays) {
    struct Case {
        const char* name;
        int state;
        int64_t current;
    };
    int n = 0;
    for (const Case& c : {Case{"other track playing", iTunesPlayer::StatePlaying, kB},
                          Case{"this track paused", iTunesPlayer::StatePaused, kA},
                          Case{"player unreachable", iTunesPlayer::StateUnknown, kA}}) {
        SCOPED_TRACE(c.name);
        env->status(kA)->clearAnalyzingResult();
        env->storeResult(kA, -3.5 - ++n, 20000.0);  // a new change each time
        player->clearRequests();
        player->setPlayerState(c.state);
        player->setCurrentTrack(env->track(c.current));
        player->setUnreachable(c.state == iTunesPlayer::StateUnknown);
        runJob(kA);
        EXPECT_EQ(player->count(Op::TogglePlayPause), 0u) << player->describe();
        EXPECT_EQ(player->state(), c.state);
        // Without a player the marker comment can't be placed: not adjusted yet.
        EXPECT_EQ(env->status(kA)->state(),
                  c.state == iTunesPlayer::StateUnknown ? SonelloStatus::StateError : SonelloStatus::StateSuccess);
    }
}

// The marker goes in front of the comment, or replaces an older one; only
// when the file was written and the preference asks for it.
TEST_F(SonelloAdjustmentJobPlayerTest, MarkerIsAddedOrReplacedOnlyWhenTheFileWasWritten) {
    struct Case {
        const char* name;
        const char* before;
        bool modifyComments;
        bool alreadyWritten;
        const char* afterPattern;  // null: the comment is not written
    };
    const Case cases[] = {
        {"empty comment", "", true, false, "^MARKER$"},
        {"plain text", "Live at the Roxy", true, false, "^MARKERLive at the Roxy$"},
        {"older marker", "Adjusted by Sonello 03/14/2020 09:26:53\nLive", true, false, "^MARKERLive$"},
        {"preference off", "Live", false, false, nullptr},
        // A run stopped between the value and the comment: the next run adds the marker.
        {"nothing to write, marker missing", "Live", true, true, "^MARKERLive$"},
        {"nothing to write, marker there", "Adjusted by Sonello 03/14/2020 09:26:53\nLive", true, true, nullptr},
    };
    const std::string marker(kMarker);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env->status(kA)->resetAll();
        testPreferences()->setModifyComments(c.modifyComments);
        double gain = -1.0 - (&c - cases);
        env->storeResult(kA, gain, 20000.0);
        if (c.alreadyWritten) preWrite(a, gain);
        player->clearRequests();
        player->setStoredComment(kA, kelo::String(c.before));

        runJob(kA);

        std::string after = player->storedComment(kA).stdString();
        if (c.afterPattern) {
            std::string pattern = c.afterPattern;
            pattern.replace(pattern.find("MARKER"), 6, marker);
            EXPECT_TRUE(std::regex_match(after, std::regex(pattern))) << "comment: " << after;
            EXPECT_EQ(player->count(Op::SetComments), 1u);
        } else {
            EXPECT_EQ(after, c.before);
            EXPECT_EQ(player->count(Op::SetComments), 0u);
        }
        // Refresh and nudge belong to a written file only.
        EXPECT_EQ(player->count(Op::Refresh), c.alreadyWritten ? 0u : 1u) << player->describe();
        EXPECT_EQ(player->count(Op::GetManualAdjustment), c.alreadyWritten ? 0u : 1u);
        EXPECT_EQ(env->status(kA)->state(), SonelloStatus::StateSuccess);
    }
    testPreferences()->setModifyComments(true);
}

// Where the comment lives in the file, a file unchanged since its marker was
// seen is not read for it again; a file changed since is, and gets its marker
// back. Where the player keeps the comment, it is asked every time.
TEST_F(SonelloAdjustmentJobPlayerTest, FileUnchangedSinceItsMarkerIsNotReadForIt) {
    player->setKeepsCommentsInFiles(true);
    env->storeResult(kA, -2.0, 20000.0);
    runJob(kA);
    ASSERT_EQ(env->status(kA)->state(), SonelloStatus::StateSuccess);
    ASSERT_EQ(player->count(Op::SetComments), 1u);

    player->clearRequests();
    runJob(kA);
    EXPECT_EQ(player->count(Op::GetComments), 0u) << player->describe();
    EXPECT_EQ(player->count(Op::SetComments), 0u);
    EXPECT_EQ(env->status(kA)->state(), SonelloStatus::StateSuccess);

    // Another program rewrote the file, and the marker with it.
    player->setStoredComment(kA, kelo::String("changed elsewhere"));
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    player->clearRequests();
    runJob(kA);
    EXPECT_EQ(player->count(Op::GetComments), 1u);
    EXPECT_TRUE(std::regex_match(player->storedComment(kA).stdString(),
                                 std::regex(std::string(kMarker) + "changed elsewhere")))
        << player->storedComment(kA).stdString();
    player->clearRequests();
    runJob(kA);
    EXPECT_EQ(player->count(Op::GetComments), 0u);

    player->setKeepsCommentsInFiles(false);
    player->clearRequests();
    runJob(kA);
    EXPECT_EQ(player->count(Op::GetComments), 1u);
    EXPECT_EQ(player->count(Op::SetComments), 0u);
}

// Failed requests only skip their step, except those of the marker comment:
// without its marker the track is not adjusted, and the next run adds it.
TEST_F(SonelloAdjustmentJobPlayerTest, FailedPlayerRequestsAreSkipped) {
    for (Op failing : {Op::GetComments, Op::SetComments, Op::Refresh, Op::GetManualAdjustment}) {
        SCOPED_TRACE(FakePlayerControl::opName(failing));
        env->status(kA)->resetAll();
        env->storeResult(kA, -2.0 - int(failing) * 0.5, 20000.0);
        player->clearRequests();
        player->setFailing(failing);
        player->setStoredComment(kA, kelo::String("keep"));
        runJob(kA);
        player->setFailing(failing, false);
        if (failing == Op::GetComments || failing == Op::SetComments) {
            EXPECT_EQ(env->status(kA)->state(), SonelloStatus::StateError);
            EXPECT_EQ(env->status(kA)->error(), SonelloStatus::ErrorFile);
            EXPECT_EQ(env->status(kA)->fileError(), SonelloStatus::FileErrorSave);
            EXPECT_EQ(tagValues(a), valuesForChange(-2.0 - int(failing) * 0.5));
            EXPECT_EQ(player->storedComment(kA).stdString(), "keep");
            if (failing == Op::GetComments) {
                EXPECT_EQ(player->count(Op::SetComments), 0u);
            }
            env->status(kA)->resetAll();
            runJob(kA);
            EXPECT_TRUE(std::regex_match(player->storedComment(kA).stdString(), std::regex(std::string(kMarker) + "keep")))
                << player->storedComment(kA).stdString();
        }
        EXPECT_EQ(env->status(kA)->state(), SonelloStatus::StateSuccess);
        EXPECT_EQ(env->status(kA)->error(), SonelloStatus::ErrorNone);
        if (failing == Op::GetManualAdjustment) {
            EXPECT_EQ(player->count(Op::SetManualAdjustment), 0u);
        }
        EXPECT_EQ(player->count(Op::Refresh), 1u) << player->describe();
        EXPECT_EQ(tagValues(a), valuesForChange(-2.0 - int(failing) * 0.5));
    }
}

// The volume adjustment moves one step away and back, so that the player
// applies the new value; the value is cached in the record.
TEST_F(SonelloAdjustmentJobPlayerTest, VolumeAdjustmentIsNudgedAwayAndBack) {
    struct Case {
        int32_t adjustment, away;
    };
    int n = 0;
    for (const Case& c : {Case{-100, -99}, Case{0, -1}, Case{-99, -100}, Case{35, 34}}) {
        SCOPED_TRACE(c.adjustment);
        env->status(kA)->resetAll();
        env->storeResult(kA, -2.0 - ++n, 20000.0);
        player->clearRequests();
        player->setStoredManualAdjustment(kA, c.adjustment);
        runJob(kA);
        auto sets = player->requestsOf(Op::SetManualAdjustment, kA);
        ASSERT_EQ(sets.size(), 2u) << player->describe();
        EXPECT_EQ(sets[0].number, c.away);
        EXPECT_EQ(sets[1].number, c.adjustment);
        EXPECT_EQ(player->storedManualAdjustment(kA), c.adjustment);
        int32_t cached = 0;
        EXPECT_TRUE(env->status(kA)->cachedManualAdjustment(cached));
        EXPECT_EQ(cached, c.adjustment);
    }
}

// With the preference on, a manual adjustment is set back to 0; that alone
// counts as a write (message, marker, refresh), also for a silent track.
TEST_F(SonelloAdjustmentJobPlayerTest, ResetManualAdjustmentCountsAsWritten) {
    testPreferences()->setResetManualAdjustments(true);
    preWrite(a, -3.0);  // the tag already holds the change
    player->setStoredManualAdjustment(kA, 20);
    auto message = std::make_shared<DisplayMessage>(kelo::String("Processing"), kelo::String(""), nullptr, 3);
    std::string lineAtRefresh;
    player->setOnRequest([&](const FakePlayerControl::Request& r) {
        if (r.op == Op::Refresh) lineAtRefresh = message->message2().stdString();
    });
    runJob(kA, message);
    auto sets = player->requestsOf(Op::SetManualAdjustment, kA);
    ASSERT_EQ(sets.size(), 3u) << player->describe();
    EXPECT_EQ(sets[0].number, 0) << "reset";
    EXPECT_EQ(sets[1].number, -1) << "nudge";
    EXPECT_EQ(sets[2].number, 0);
    EXPECT_EQ(player->count(Op::Refresh), 1u);
    EXPECT_TRUE(std::regex_match(player->storedComment(kA).stdString(), std::regex(std::string("^") + kMarker)));
    EXPECT_NE(lineAtRefresh.find("Song A"), std::string::npos) << "the worker's line names the track";
    EXPECT_EQ(player->count(Op::TogglePlayPause), 0u);
    auto status = env->status(kA);
    EXPECT_EQ(status->state(), SonelloStatus::StateSuccess);
    kelo::Date cachedDate, analysisDate;
    int32_t cached = 1;
    ASSERT_TRUE(status->cachedManualAdjustment(cached, &cachedDate));
    EXPECT_EQ(cached, 0);
    double gain, peak;
    ASSERT_TRUE(status->analyzingResult(gain, peak, &analysisDate));
    EXPECT_FALSE(cachedDate.isLaterThan(analysisDate)) << "both dated when the job finished";
    EXPECT_FALSE(analysisDate.isLaterThan(cachedDate));

    // A silent track with a manual adjustment: its tag is recorded as it is.
    player->clearRequests();
    preWrite(b, 2.0);
    env->storeResult(kB, -4.0, 1.0);
    player->setStoredManualAdjustment(kB, -30);
    runJob(kB);
    EXPECT_EQ(player->count(Op::Refresh), 1u) << player->describe();
    EXPECT_EQ(env->status(kB)->error(), SonelloStatus::ErrorSilent);
    EXPECT_EQ(env->status(kB)->state(), SonelloStatus::StateError);
    EXPECT_EQ(storedValues(env->status(kB)), tagValues(b));
    EXPECT_EQ(tagValues(b), valuesForChange(2.0));
    testPreferences()->setResetManualAdjustments(false);
}

// Progress at each request: 0.2 when the file is open, then 0.46, 0.66 and
// 0.68 for a written file, or 1.8 at once for an unchanged one.
TEST_F(SonelloAdjustmentJobPlayerTest, ProgressStepsOfAWrittenFile) {
    player->setPlayerState(iTunesPlayer::StatePlaying);
    player->setCurrentTrack(env->track(kA));
    std::vector<double> progressAt;
    auto status = env->status(kA);
    player->setOnRequest([&](const FakePlayerControl::Request& r) {
        if (r.op == Op::TogglePlayPause || r.op == Op::GetComments || r.op == Op::Refresh)
            progressAt.push_back(status->progress() * 2.0);
    });
    runJob(kA);
    ASSERT_EQ(progressAt.size(), 4u) << player->describe();
    EXPECT_NEAR(progressAt[0], 0.2, 1e-9);          // pause
    EXPECT_NEAR(progressAt[1], 0.66, 1e-9);         // comment read after the message step
    EXPECT_NEAR(progressAt[2], 0.2 + 0.46 + 0.66, 1e-9);  // refresh
    EXPECT_NEAR(progressAt[3], 2.0, 1e-9);          // resume
}

}  // namespace
