// SONELLO_THREADED_TEST
#include "keloCore/Timer.h"

#include "keloCore/CoreMainLoop.h"

#include <gtest/gtest.h>

#include <memory>

using kelo::CoreMainLoop;
using kelo::Timer;

namespace {
// Every timer is scheduled on the single shared loop instance, which is also the one the tests
// run.
CoreMainLoop& loop() {
    return CoreMainLoop::instance();
}

// Runs the loop until a one-shot timer five times later than `seconds` fired:
// every timer due earlier has had its turn by then.
void runPast(double seconds) {
    bool sentinel = false;
    // The returned pointer is discarded; the loop keeps the one-shot timer alive until it fires.
    Timer::create(seconds * 5, false, [&] { sentinel = true; });
    ASSERT_TRUE(loop().runUntil([&] { return sentinel; }));
}
}  // namespace

TEST(Timer, OneShotCallsItsDelegateExactlyOnceAndIsReleased) {
    int fired = 0;
    // target is captured by value, so after the local reset the delegate holds the only reference,
    // and its expiry shows that the delegate was destroyed.
    auto target = std::make_shared<int>(0);
    std::weak_ptr<int> weakTarget = target;
    std::weak_ptr<Timer> weakTimer = Timer::create(0.001, false, [&fired, target] { ++fired; });
    target.reset();
    EXPECT_FALSE(weakTimer.expired());  // the loop holds it
    ASSERT_TRUE(loop().runUntil([&] { return fired == 1; }));
    runPast(0.001);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(weakTimer.expired());
    EXPECT_TRUE(weakTarget.expired());  // the delegate went with the timer
}

// self keeps a strong reference that the delegate reaches by reference to invalidate the timer on
// its third firing. Once the loop lets go of the invalidated timer, self holds the only reference,
// so resetting it frees the timer.
TEST(Timer, RepeatingTimerInvalidatedFromItsOwnDelegateStops) {
    int fired = 0;
    std::shared_ptr<Timer> self;
    std::weak_ptr<Timer> weakTimer;
    {
        auto timer = Timer::create(0.001, true, [&] {
            if (++fired == 3)
                self->invalidate();
        });
        self = timer;
        weakTimer = timer;
    }
    ASSERT_TRUE(loop().runUntil([&] { return fired >= 3; }));
    runPast(0.001);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(self->isValid());
    self.reset();
    EXPECT_TRUE(weakTimer.expired());
}

TEST(Timer, FireCallsNowAndEndsAOneShotTimer) {
    int fired = 0;
    auto timer = Timer::create(0.001, false, [&] { ++fired; });
    // fire runs the delegate synchronously and invalidates a one-shot timer, so it does not fire
    // again when its time comes.
    timer->fire();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    runPast(0.001);
    EXPECT_EQ(fired, 1);
    timer->fire();  // invalidated: the delegate is gone
    timer->invalidate();
    EXPECT_EQ(fired, 1);
}

// Only a weak pointer is kept; the loop's own reference keeps the repeating timer alive, and lock
// is needed to reach it for invalidate.
TEST(Timer, RepeatingTimerKeepsFiringAfterItsPointerIsDropped) {
    int fired = 0;
    std::weak_ptr<Timer> weakTimer = Timer::create(0.001, true, [&] { ++fired; });
    ASSERT_TRUE(loop().runUntil([&] { return fired >= 3; }));
    auto timer = weakTimer.lock();
    ASSERT_TRUE(timer);
    timer->invalidate();
    int stoppedAt = fired;
    runPast(0.001);
    EXPECT_EQ(fired, stoppedAt);
}
