/*
 * Checks DisplayProgress in three ways: how progress() turns expected and done amounts into a
 * share, how the song-processing speed factor is measured on a clock the test controls, and how a
 * progress value and a blink phase map to an icon index. The speed tests inject a clock lambda, so
 * each measurement depends only on the seconds the test adds to `now`. A speed factor of -1.0
 * means the speed is not known yet.
 */
#include "portable/control/DisplayProgress.h"

#include <gtest/gtest.h>

#include <memory>

// The results shown: nothing or a negative amount expected gives 0, done beyond expected stays at
// 1, negative done stays at 0, and indeterminate gives -1 even when nothing is expected.
TEST(DisplayProgress, ProgressIsTheDoneShareClampedOrMinusOneWhenIndeterminate) {
    struct Case {
        double expected, done;
        bool indeterminate;
        double result;
    };
    for (Case c : {Case{0, 0, false, 0.0}, Case{0, 5, false, 0.0}, Case{-2, 1, false, 0.0}, Case{4, 1, false, 0.25},
                   Case{4, 4, false, 1.0}, Case{4, 9, false, 1.0}, Case{4, -1, false, 0.0}, Case{4, 1, true, -1.0},
                   Case{0, 0, true, -1.0}}) {
        auto p = std::make_shared<DisplayProgress>();
        p->addExpectedProgress(c.expected);
        p->didMakeProgress(c.done);
        p->setIndeterminate(c.indeterminate);
        EXPECT_DOUBLE_EQ(p->progress(), c.result) << c.expected << " " << c.done << " " << c.indeterminate;
    }
    // Expected and done amounts add up across calls: 2+2 expected and 1+2 done give 3/4. Clearing
    // indeterminate brings the share back.
    auto p = std::make_shared<DisplayProgress>();
    p->addExpectedProgress(2);
    p->addExpectedProgress(2);
    p->didMakeProgress(1);
    p->didMakeProgress(2);
    EXPECT_DOUBLE_EQ(p->progress(), 0.75);
    p->setIndeterminate(true);
    p->setIndeterminate(false);
    EXPECT_DOUBLE_EQ(p->progress(), 0.75);
    EXPECT_FALSE(p->isForegroundProcess());
    p->setIsForegroundProcess(true);
    EXPECT_TRUE(p->isForegroundProcess());
}

// The clock lambda reads `now` through `this` on every call, so changing `now` moves time for
// `progress`.
class SpeedTest : public ::testing::Test {
protected:
    double now = 1000.0;
    std::shared_ptr<DisplayProgress> progress = std::make_shared<DisplayProgress>([this] { return now; });
};

// The factor stays -1 until more than 0.5 s has passed since the song started. At 1 s, 3 s of
// audio gives 3.0.
TEST_F(SpeedTest, UnknownUntilHalfASecondWithEnoughAudioHasPassed) {
    EXPECT_EQ(progress->songProcessingSpeedFactor(), -1.0);
    progress->startedProcessingSong();
    progress->processedSongSeconds(3.0);
    now += 0.5;  // not above 0.5 s
    EXPECT_EQ(progress->songProcessingSpeedFactor(), -1.0);
    now += 0.5;
    EXPECT_DOUBLE_EQ(progress->songProcessingSpeedFactor(), 3.0);  // 3 s of audio in 1 s
}

TEST_F(SpeedTest, SamplesAreSmoothedAndTooLittleAudioKeepsTheSamplePoint) {
    progress->startedProcessingSong();
    progress->processedSongSeconds(10.0);
    now += 1.0;
    ASSERT_DOUBLE_EQ(progress->songProcessingSpeedFactor(), 10.0);

    // Within 0.5 s of the last sample: unchanged, whatever was processed.
    progress->processedSongSeconds(100.0);
    now += 0.4;
    EXPECT_DOUBLE_EQ(progress->songProcessingSpeedFactor(), 10.0);
    // 0.8 s after the sample: 100 s of audio, rate 125, smoothed.
    now += 0.4;
    // Each new sample is blended as 0.25·sample + 0.75·old. Here 100 s of audio in 0.8 s is 125,
    // so the factor becomes 31.25 + 7.5 = 38.75.
    EXPECT_NEAR(progress->songProcessingSpeedFactor(), 0.25 * 125.0 + 0.75 * 10.0, 1e-9);
    double factor = progress->songProcessingSpeedFactor();

    // Only 0.1 s of audio (not above it) after 1 s: value and sample point kept.
    progress->processedSongSeconds(0.1);
    now += 1.0;
    EXPECT_DOUBLE_EQ(progress->songProcessingSpeedFactor(), factor);
    // The next sample measures from the old point: 2 s for 0.1 + 3.9 s of audio.
    progress->processedSongSeconds(3.9);
    now += 1.0;
    // 4 s of audio over 2 s is 2.0, so the factor becomes 0.5 + 0.75·38.75 = 29.5625.
    EXPECT_NEAR(progress->songProcessingSpeedFactor(), 0.25 * 2.0 + 0.75 * factor, 1e-9);
}

// Starts and ends are counted. The factor survives the first end and resets to -1 only when the
// last song ends.
TEST_F(SpeedTest, MeasurementEndsWithTheLastSongAndStartsAfreshWithTheNext) {
    progress->startedProcessingSong();
    progress->startedProcessingSong();  // two workers
    progress->processedSongSeconds(4.0);
    now += 2.0;
    ASSERT_DOUBLE_EQ(progress->songProcessingSpeedFactor(), 2.0);
    progress->endedProcessingSong();
    EXPECT_DOUBLE_EQ(progress->songProcessingSpeedFactor(), 2.0);
    progress->endedProcessingSong();
    EXPECT_EQ(progress->songProcessingSpeedFactor(), -1.0);

    now += 100.0;  // idle time does not count
    progress->startedProcessingSong();
    progress->processedSongSeconds(1.0);
    now += 1.0;
    EXPECT_DOUBLE_EQ(progress->songProcessingSpeedFactor(), 1.0);
}

// -1 maps to 5 in either blink phase. Otherwise the index rises with progress up to 4, and blink 1
// adds one.
TEST(DisplayProgress, IconIndexFollowsProgressAndBlink) {
    struct Case {
        double progress;
        int blink;
        int index;
    } cases[] = {
        {-1.0, 0, 5}, {-1.0, 1, 5}, {0.0, 0, 0}, {0.0, 1, 1}, {0.5, 0, 2}, {0.5, 1, 3},
        {0.79, 0, 3}, {0.8, 0, 4},  {1.0, 0, 4}, {1.0, 1, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayProgress::iconIndex(c.progress, c.blink), c.index) << c.progress << " blink " << c.blink;
}
