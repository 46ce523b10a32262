// SONELLO_THREADED_TEST
#include "portable/platformwrapper/ScheduledTimer.h"

#include "keloCore/CoreMainLoop.h"
#include "portable/platformwrapper/ThreadCallable.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
// The process-wide main loop that fires the scheduled timers in every test here.
kelo::CoreMainLoop& loop() {
    return kelo::CoreMainLoop::instance();
}

// Shared by reference between a test and its TimerTarget, so it must outlive the target and every
// timer bound to it.
struct Counter {
    int fired = 0;
    int destroyed = 0;
    int stopAt = 0;  // the delegate invalidates its timer at this count
    // A strong reference the delegate drops right after invalidating; until then it alone keeps a
    // repeating timer alive.
    std::shared_ptr<ScheduledTimer> timerToStop;
    bool sentinelFired = false;
};

// The object the timers' delegates call into. Its destructor counts in the Counter, so tests can
// see when a timer has let go of it.
class TimerTarget : public ThreadCallable<TimerTarget> {
public:
    explicit TimerTarget(Counter& counter) : _counter(counter) {}
    ~TimerTarget() override { ++_counter.destroyed; }

    void timerFired(std::shared_ptr<void>) {
        ++_counter.fired;
        // A stopAt of 0 turns this off; with stopAt 4, the fourth firing invalidates the timer and
        // drops the last strong pointer to it.
        if (_counter.stopAt && _counter.fired == _counter.stopAt) {
            _counter.timerToStop->invalidate();
            _counter.timerToStop.reset();
        }
    }
    void sentinelTimerFired(std::shared_ptr<void>) { _counter.sentinelFired = true; }
    // Counts before throwing, so a test can tell how often the delegate ran even though each call
    // ends in an exception.
    void throwingTimerFired(std::shared_ptr<void>) {
        ++_counter.fired;
        throw std::runtime_error("a failing timer");
    }

private:
    Counter& _counter;
};

// Runs the loop until a one-shot timer `factor` times later than `seconds`
// fired: every timer due earlier has had its turn by then.
void runPast(const std::shared_ptr<TimerTarget>& target, Counter& counter, double seconds) {
    // Cleared first, so a sentinel from an earlier call cannot end this wait at once.
    counter.sentinelFired = false;
    // With seconds 0.001 the sentinel is due at 0.005 s, after any timer due at 1 ms has had its
    // chance to fire again.
    ScheduledTimer::createScheduledTimer(target->makeDelegate<&TimerTarget::sentinelTimerFired>(), nullptr,
                                         seconds * 5, false);
    ASSERT_TRUE(loop().runUntil([&] { return counter.sentinelFired; }));
}
}  // namespace

TEST(ScheduledTimer, OneShotFiresOnceAndReleasesItsTarget) {
    Counter counter;
    auto target = std::make_shared<TimerTarget>(counter);
    // Only a weak pointer is kept, so nothing in the test holds the timer.
    std::weak_ptr<ScheduledTimer> weakTimer =
        ScheduledTimer::createScheduledTimer(target->makeDelegate<&TimerTarget::timerFired>(), nullptr, 0.001, false);
    // The returned pointer is already dropped; the timer keeps itself.
    EXPECT_FALSE(weakTimer.expired());
    std::weak_ptr<TimerTarget> weakTarget = target;
    // The timer's delegate is now the only owner of the target, so destroyed reaches 1 only when
    // the timer releases it.
    target.reset();
    ASSERT_TRUE(loop().runUntil([&] { return counter.fired == 1; }));
    EXPECT_TRUE(weakTimer.expired());
    EXPECT_EQ(counter.destroyed, 1);  // the timer let go of its target after its one firing
    EXPECT_EQ(counter.fired, 1);
}

TEST(ScheduledTimer, RepeatingTimerOutlivesItsPointerUntilInvalidatedFromItsDelegate) {
    Counter counter;
    auto target = std::make_shared<TimerTarget>(counter);
    auto timer =
        ScheduledTimer::createScheduledTimer(target->makeDelegate<&TimerTarget::timerFired>(), nullptr, 0.001, true);
    std::weak_ptr<ScheduledTimer> weakTimer = timer;
    counter.timerToStop = timer;  // the delegate's way to reach it
    counter.stopAt = 4;
    // Only the timer itself and counter.timerToStop hold it now; the delegate drops the latter at
    // the fourth firing.
    timer.reset();
    ASSERT_TRUE(loop().runUntil([&] { return counter.fired >= 4; }));
    // Running well past another interval shows that no fifth firing follows the invalidation.
    runPast(target, counter, 0.001);
    EXPECT_EQ(counter.fired, 4);
    EXPECT_TRUE(weakTimer.expired());
    // The timer no longer holds the delegate, so this reset destroys the target.
    target.reset();
    EXPECT_EQ(counter.destroyed, 1);
}

TEST(ScheduledTimer, InvalidateTwiceAndFireAfterInvalidateDoNothing) {
    Counter counter;
    auto target = std::make_shared<TimerTarget>(counter);
    auto timer =
        ScheduledTimer::createScheduledTimer(target->makeDelegate<&TimerTarget::timerFired>(), nullptr, 0.001, true);
    // A second invalidate and a fire after invalidating both leave the delegate uncalled.
    timer->invalidate();
    timer->invalidate();
    timer->fire();
    runPast(target, counter, 0.001);
    EXPECT_EQ(counter.fired, 0);
}

TEST(ScheduledTimer, FireCallsNowAndEndsAOneShotTimer) {
    Counter counter;
    auto target = std::make_shared<TimerTarget>(counter);
    auto oneShot =
        ScheduledTimer::createScheduledTimer(target->makeDelegate<&TimerTarget::timerFired>(), nullptr, 0.001, false);
    // fire calls the delegate synchronously: the count is 1 before the loop has run at all.
    oneShot->fire();
    EXPECT_EQ(counter.fired, 1);
    runPast(target, counter, 0.001);
    EXPECT_EQ(counter.fired, 1);  // it does not fire again when its time comes

    // A repeating timer fired by hand goes on.
    auto repeating =
        ScheduledTimer::createScheduledTimer(target->makeDelegate<&TimerTarget::timerFired>(), nullptr, 0.001, true);
    // A manual fire on a repeating timer leaves it scheduled, so the loop brings the count from 2
    // to 4.
    repeating->fire();
    EXPECT_EQ(counter.fired, 2);
    ASSERT_TRUE(loop().runUntil([&] { return counter.fired >= 4; }));
    // Invalidated here so it does not keep firing into later tests on the shared loop.
    repeating->invalidate();
}

// The throw from the delegate does not keep the one-shot timer scheduled or alive: there is no
// second call, and the timer is freed.
TEST(ScheduledTimer, OneShotWhoseDelegateThrowsIsStillDone) {
    Counter counter;
    auto target = std::make_shared<TimerTarget>(counter);
    std::weak_ptr<ScheduledTimer> weakTimer = ScheduledTimer::createScheduledTimer(
        target->makeDelegate<&TimerTarget::throwingTimerFired>(), nullptr, 0.001, false);
    ASSERT_TRUE(loop().runUntil([&] { return counter.fired == 1; }));
    runPast(target, counter, 0.001);
    EXPECT_EQ(counter.fired, 1);
    EXPECT_TRUE(weakTimer.expired());
}
