#pragma once

#include <condition_variable>
#include <mutex>

// A readers/writer lock in which a thread waiting for exclusive access blocks
// every further shared acquisition until it has been served. The job manager
// relies on that: an idle worker waits exclusively for the busy workers to
// finish their current jobs, and a busy worker that releases and retakes its
// shared hold between jobs must let it in rather than overtake it.
//
// boost::shared_mutex (1.74, pthread implementation) does not guarantee this:
// when the last reader leaves it clears the "writer waiting" mark, so a reader
// that asks again before the woken writer runs gets in first and the writer
// waits on, no longer blocking new readers.
//
// Meets the standard SharedMutex requirements (std::unique_lock,
// std::shared_lock). Waiting writers are served one after the other.
class ReadersWriterLock {
public:
    ReadersWriterLock() = default;
    ReadersWriterLock(const ReadersWriterLock&) = delete;
    ReadersWriterLock& operator=(const ReadersWriterLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _readers = 0;         // threads holding the lock shared
    int _waitingWriters = 0;  // threads waiting in lock()
    bool _writer = false;     // a thread holds the lock exclusively
};
