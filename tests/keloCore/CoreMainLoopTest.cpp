// SONELLO_THREADED_TEST
#include "keloCore/CoreMainLoop.h"
#include "keloCore/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using kelo::CoreMainLoop;

namespace {
CoreMainLoop& loop() {
    return CoreMainLoop::instance();
}
}  // namespace

TEST(CoreMainLoop, CallsFromManyThreadsRunOneAtATimeInQueueOrder) {
    constexpr int threads = 8, callsPerThread = 200;
    std::mutex queueing;
    int nextTicket = 0;
    std::vector<int> ranTickets;  // touched on the main thread only
    std::atomic<int> running{0};
    bool overlapped = false, offMainThread = false;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < callsPerThread; ++i) {
                // The ticket is taken under the same lock as the post, so
                // ticket order is queue order.
                std::lock_guard<std::mutex> lock(queueing);
                int ticket = nextTicket++;
                loop().post([&, ticket] {
                    if (running.fetch_add(1) != 0)
                        overlapped = true;
                    if (!kelo::Thread::isMainThread())
                        offMainThread = true;
                    ranTickets.push_back(ticket);
                    running.fetch_sub(1);
                });
            }
        });
    for (auto& w : workers)
        w.join();
    ASSERT_TRUE(loop().runUntil([&] { return ranTickets.size() == threads * callsPerThread; }));
    for (int i = 0; i < threads * callsPerThread; ++i)
        ASSERT_EQ(ranTickets[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offMainThread);
}

TEST(CoreMainLoop, PostAndWaitRethrowsAnyExceptionInTheCaller) {
    std::atomic<bool> done{false};
    bool sawRuntimeError = false, sawInt = false, ranOnMain = false;
    std::thread worker([&] {
        try {
            loop().postAndWait([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            sawRuntimeError = std::string(e.what()) == "boom";
        }
        try {
            loop().postAndWait([] { throw 42; });
        } catch (int value) {
            sawInt = value == 42;
        }
        loop().postAndWait([&] { ranOnMain = kelo::Thread::isMainThread(); });
        done = true;
    });
    ASSERT_TRUE(loop().runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(sawRuntimeError);
    EXPECT_TRUE(sawInt);
    EXPECT_TRUE(ranOnMain);
}

TEST(CoreMainLoop, PostAndWaitOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    loop().postAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(loop().postAndWait([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST(CoreMainLoop, AThrowingCallIsDroppedAndTheLoopGoesOn) {
    bool after = false;
    loop().post([] { throw std::runtime_error("dropped"); });
    loop().post([&] { after = true; });
    EXPECT_TRUE(loop().runUntil([&] { return after; }));
}

TEST(CoreMainLoop, OneShotTimerFiresOnceAndRepeatingTimerUntilCancelled) {
    int oneShot = 0, repeating = 0;
    loop().scheduleTimer(0.001, false, [&] { ++oneShot; });
    auto id = loop().scheduleTimer(0.001, true, [&] { ++repeating; });
    // Due times tie or the repeating one comes later each round, so by its
    // fifth firing the one-shot timer had every chance to fire again.
    ASSERT_TRUE(loop().runUntil([&] { return repeating >= 5; }));
    EXPECT_EQ(oneShot, 1);
    loop().cancelTimer(id);
    loop().cancelTimer(id);  // harmless
    int stopped = repeating;
    bool sentinel = false;
    loop().scheduleTimer(0.005, false, [&] { sentinel = true; });
    ASSERT_TRUE(loop().runUntil([&] { return sentinel; }));
    EXPECT_EQ(repeating, stopped);
}

TEST(CoreMainLoop, TimerCancelledFromItsOwnCallbackStops) {
    int fired = 0;
    bool sentinel = false;
    CoreMainLoop::TimerId id = 0;
    auto keep = std::make_shared<int>(7);  // the callback's captures stay valid while it runs
    id = loop().scheduleTimer(0.001, true, [&, keep] {
        ++fired;
        if (fired == 3) {
            loop().cancelTimer(id);
            EXPECT_EQ(*keep, 7);
            loop().scheduleTimer(0.005, false, [&] { sentinel = true; });
        }
    });
    ASSERT_TRUE(loop().runUntil([&] { return sentinel; }));
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(keep.use_count(), 1);  // the cancelled timer released its callback
}

TEST(CoreMainLoop, QuitFromAnotherThreadEndsRunAfterEarlierCalls) {
    int ran = 0;
    loop().post([&] { ++ran; });
    std::thread worker([&] {
        loop().post([&] { ++ran; });
        loop().quit();
    });
    loop().run();  // returns only through quit()
    worker.join();
    loop().runPending();
    EXPECT_EQ(ran, 2);
}

// Calls from a worker while the loop is busy are gathered; once the loop has
// gone to sleep, a plain call and a waiting call each wake it again.
TEST(CoreMainLoop, GatheredAndLateCallsAllRunInOrderAndWakeASleepingLoop) {
    std::vector<int> ran;  // touched on the main thread only
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, watchdogFired = false;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            loop().post([&, i] { ran.push_back(i); });
        std::this_thread::sleep_for(CoreMainLoop::gatherInterval * 5);  // the loop falls asleep
        loop().postAndWait([&] { ran.push_back(100); });
        std::this_thread::sleep_for(CoreMainLoop::gatherInterval * 5);
        loop().post([&] {
            ran.push_back(101);
            loop().quit();
        });
    });
    // Only a lost wake-up lets this fire; it ends the loop so that the test fails instead of hanging.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
            watchdogFired = true;
            loop().quit();
        }
    });
    loop().run();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    worker.join();
    loop().runPending();
    EXPECT_FALSE(watchdogFired);
    ASSERT_EQ(ran.size(), 102u);
    for (int i = 0; i < 102; ++i)
        EXPECT_EQ(ran[i], i);
}

TEST(CoreMainLoop, RunUntilGivesUpAtTheDeadline) {
    EXPECT_FALSE(loop().runUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(CoreMainLoop, RunPendingReturnsDespiteAZeroIntervalTimer) {
    int fired = 0;
    auto id = loop().scheduleTimer(0, true, [&] { ++fired; });
    loop().runPending();
    loop().cancelTimer(id);
    EXPECT_GE(fired, 1);
}
