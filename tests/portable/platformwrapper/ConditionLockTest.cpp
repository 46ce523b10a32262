// SONELLO_THREADED_TEST
#include "portable/platformwrapper/ConditionLock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// A trylock whose condition differs returns false without taking the lock, so the following
// trylock with the right condition still succeeds.
TEST(ConditionLock, TrylockWithAnotherConditionFailsAndLeavesTheLockFree) {
    auto lock = ConditionLock::create(0);
    EXPECT_FALSE(lock->trylockIfCondition(1));
    ASSERT_TRUE(lock->trylockIfCondition(0));  // still free
    // Held: another thread can take it neither way.
    bool otherGotIt = true;
    // The thread is joined before otherGotIt is read, so the read sees its write; the trylock
    // fails because the main thread still holds the lock.
    std::thread([&] { otherGotIt = lock->trylockIfCondition(0); }).join();
    EXPECT_FALSE(otherGotIt);
    // Unlocking stores condition 1, so the lock is free yet a trylock for 0 fails and only a
    // trylock for 1 succeeds.
    lock->unlockWithCondition(1);
    EXPECT_FALSE(lock->trylockIfCondition(0));
    ASSERT_TRUE(lock->trylockIfCondition(1));
    lock->unlockWithCondition(1);
}

// Six threads block on condition 1, and each hands the lock on with condition 1 again. If any
// waiter unlocked with another value, the waiters after it would stay blocked and the joins would
// hang.
TEST(ConditionLock, UnlockWithConditionWakesAllWaitersEachGettingTheLockInTurn) {
    constexpr int waiters = 6;
    auto lock = ConditionLock::create(0);
    // Touched only while the lock is held, so no atomic is needed.
    int passed = 0;  // guarded by the lock itself
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
        threads.emplace_back([&] {
            lock->lockWhenCondition(1);
            ++passed;
            lock->unlockWithCondition(1);
        });
    // With the condition 0 throughout, no waiter can have passed.
    lock->lockWhenCondition(0);
    EXPECT_EQ(passed, 0);
    // Switching to 1 lets the waiters in one at a time.
    lock->unlockWithCondition(1);
    for (auto& t : threads)
        t.join();
    // Taking the lock again before reading passed keeps that read under the lock too; unlocking
    // with 0 leaves it as created.
    lock->lockWhenCondition(1);
    EXPECT_EQ(passed, waiters);
    lock->unlockWithCondition(0);
}

// Each side waits for its own value and unlocks with the other's, so the pushes strictly
// alternate; the main thread goes first because the lock starts at 0.
TEST(ConditionLock, HandsTurnsBackAndForthBetweenTwoThreads) {
    auto lock = ConditionLock::create(0);
    std::vector<int> turns;
    std::thread other([&] {
        for (int i = 0; i < 50; ++i) {
            lock->lockWhenCondition(1);
            turns.push_back(1);
            lock->unlockWithCondition(0);
        }
    });
    for (int i = 0; i < 50; ++i) {
        lock->lockWhenCondition(0);
        turns.push_back(0);
        lock->unlockWithCondition(1);
    }
    other.join();
    ASSERT_EQ(turns.size(), 100u);
    // Even positions belong to the main thread's 0 and odd ones to the other thread's 1, e.g.
    // turns[3] must be 1.
    for (size_t i = 0; i < turns.size(); ++i)
        EXPECT_EQ(turns[i], int(i % 2));
}
