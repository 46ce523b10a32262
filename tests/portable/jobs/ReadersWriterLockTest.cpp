// SONELLO_THREADED_TEST
#include "portable/jobs/ReadersWriterLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {
// Waits (bounded, so that a broken lock fails instead of hanging) until
// `condition` holds.
template <class Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
}  // namespace

TEST(ReadersWriterLock, SharedHoldersCoexistAndExcludeTheWriter) {
    ReadersWriterLock lock;
    lock.lock_shared();
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

// The property the job manager needs: once a writer waits, no new shared
// hold is granted, not even to a reader that just released and asks again
// before the woken writer has run.
TEST(ReadersWriterLock, WaitingWriterBlocksNewReadersUntilServed) {
    for (int round = 0; round < 200; ++round) {
        ReadersWriterLock lock;
        lock.lock_shared();
        std::atomic<bool> writerHolds{false}, writerDone{false};
        std::thread writer([&] {
            lock.lock();
            writerHolds = true;
            // Hold it until the main thread has tried to get in again.
            while (!writerDone)
                std::this_thread::yield();
            writerHolds = false;
            lock.unlock();
        });
        // The writer waits once a second shared hold is refused.
        ASSERT_TRUE(eventually([&] {
            if (!lock.try_lock_shared())
                return true;
            lock.unlock_shared();
            return false;
        }));
        EXPECT_FALSE(writerHolds);
        lock.unlock_shared();
        // Released and asked again at once: the waiting writer comes first.
        EXPECT_FALSE(lock.try_lock_shared()) << "round " << round;
        writerDone = true;
        lock.lock_shared();  // served after the writer
        EXPECT_FALSE(writerHolds);
        lock.unlock_shared();
        writer.join();
    }
}

TEST(ReadersWriterLock, BlockedReaderProceedsAfterTheWriter) {
    ReadersWriterLock lock;
    lock.lock_shared();
    std::atomic<int> order{0};
    int writerAt = -1, readerAt = -1;
    std::thread writer([&] {
        lock.lock();
        writerAt = order++;
        lock.unlock();
    });
    ASSERT_TRUE(eventually([&] {
        if (!lock.try_lock_shared())
            return true;
        lock.unlock_shared();
        return false;
    }));
    std::thread reader([&] {
        std::shared_lock<ReadersWriterLock> shared(lock);
        readerAt = order++;
    });
    lock.unlock_shared();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt, 0);
    EXPECT_EQ(readerAt, 1);
}

TEST(ReadersWriterLock, ManyThreadsKeepExclusiveAccessExclusive) {
    ReadersWriterLock lock;
    int counter = 0;          // written only under the exclusive lock
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 3 == 0) {
                    std::unique_lock<ReadersWriterLock> exclusive(lock);
                    if (inside.fetch_add(1) != 0)
                        overlap = true;
                    ++counter;
                    inside.fetch_sub(1);
                } else {
                    std::shared_lock<ReadersWriterLock> shared(lock);
                    volatile int seen = counter;
                    (void)seen;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap);
    int expected = 0;
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 2000; ++i)
            expected += (i + t) % 3 == 0;
    EXPECT_EQ(counter, expected);
}
