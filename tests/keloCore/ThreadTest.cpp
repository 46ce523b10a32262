// SONELLO_THREADED_TEST
#include "keloCore/CoreMainLoop.h"
#include "keloCore/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using kelo::CoreMainLoop;
using kelo::Thread;

// isMainThread is true on the thread running the tests and false on a newly started std::thread.
TEST(Thread, MainThreadIsTheOneThatRanStaticInitialisation) {
    EXPECT_TRUE(Thread::isMainThread());
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = Thread::isMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
}

TEST(Thread, CallFromTheMainThreadRunsAtOnceAndExceptionsPassThrough) {
    bool ran = false;
    // Called on the main thread, the call runs immediately even without waiting, so ran is already
    // set when it returns.
    Thread::callOnMainThread([&] { ran = true; }, false);
    EXPECT_TRUE(ran);
    // An exception thrown by the callable on the main thread reaches the caller unchanged.
    EXPECT_THROW(Thread::callOnMainThread([] { throw std::out_of_range("x"); }, false), std::out_of_range);
}

TEST(Thread, WaitingCallFromWorkerRethrowsEveryExceptionType) {
    std::atomic<bool> done{false};
    bool gotOutOfRange = false, gotCustom = false, valueSeen = false;
    struct Custom {
        int code;
    };
    int value = 0;
    // With wait set to true, each call blocks the worker until the main thread has run the
    // callable. Exceptions of any type, including a plain struct, are rethrown in the worker.
    std::thread worker([&] {
        Thread::callOnMainThread([&] { value = Thread::isMainThread() ? 5 : -1; }, true);
        valueSeen = value == 5;  // the waiting call has run when it returns
        try {
            Thread::callOnMainThread([] { throw std::out_of_range("range"); }, true);
        } catch (const std::out_of_range&) {
            gotOutOfRange = true;
        }
        try {
            Thread::callOnMainThread([] { throw Custom{3}; }, true);
        } catch (const Custom& c) {
            gotCustom = c.code == 3;
        }
        done = true;
    });
    // The main thread must serve the loop here; otherwise the worker's waiting calls would never
    // run and the worker would stay blocked.
    ASSERT_TRUE(CoreMainLoop::instance().runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(valueSeen);
    EXPECT_TRUE(gotOutOfRange);
    EXPECT_TRUE(gotCustom);
}

TEST(Thread, NonWaitingCallFromWorkerRunsLaterOnTheMainThreadAndDropsExceptions) {
    std::atomic<bool> posted{false};
    bool ranOnMain = false, ranAfterThrow = false;
    std::thread worker([&] {
        // A non-waiting call only queues the callable when made off the main thread. The exception
        // it throws later is discarded, and the calls queued after it still run.
        Thread::callOnMainThread([] { throw std::runtime_error("nobody waits"); }, false);
        Thread::callOnMainThread([&] { ranOnMain = Thread::isMainThread(); }, false);
        Thread::callOnMainThread([&] { ranAfterThrow = true; }, false);
        posted = true;
    });
    worker.join();
    EXPECT_FALSE(ranAfterThrow);  // queued, not run: the main thread was not serving the loop
    // The callables run on this thread inside runUntil, so the predicate can read the plain bools
    // they write.
    ASSERT_TRUE(CoreMainLoop::instance().runUntil([&] { return ranAfterThrow; }));
    EXPECT_TRUE(ranOnMain);
}
