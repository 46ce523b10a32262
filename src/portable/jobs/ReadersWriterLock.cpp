/*
 * Gives waiting writers priority using one mutex and one condition variable. lock() counts itself
 * in _waitingWriters before it waits, and lock_shared() will not enter while that count is
 * nonzero. A reader that releases and retakes its hold therefore queues behind the writer. Waiters
 * recheck their predicate after every notification.
 */
#include "portable/jobs/ReadersWriterLock.h"

void ReadersWriterLock::lock() {
    std::unique_lock<std::mutex> lock(_mutex);
    ++_waitingWriters;
    _changed.wait(lock, [this] { return !_writer && _readers == 0; });
    --_waitingWriters;
    _writer = true;
}

bool ReadersWriterLock::try_lock() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_writer || _readers > 0)
        return false;
    _writer = true;
    return true;
}

void ReadersWriterLock::unlock() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _writer = false;
    }
    // Readers and writers wait on the same condition; every one rechecks.
    _changed.notify_all();
}

void ReadersWriterLock::lock_shared() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return !_writer && _waitingWriters == 0; });
    ++_readers;
}

bool ReadersWriterLock::try_lock_shared() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_writer || _waitingWriters > 0)
        return false;
    ++_readers;
    return true;
}

void ReadersWriterLock::unlock_shared() {
    bool last;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Only the last reader's exit can admit a writer, so only that exit notifies.
        last = --_readers == 0;
    }
    if (last)
        _changed.notify_all();
}
