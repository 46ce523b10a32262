/*
 * Gives each thread its own queue of callbacks that any thread can post to and that the owning
 * thread drains in order with run. run returns true when stop was called and false when its time
 * ran out with nothing queued, and post and stop wake a waiting run through the condition
 * variable.
 */
#include "keloCore/RunLoop.h"

#include <chrono>

namespace kelo {

std::shared_ptr<RunLoop> RunLoop::current() {
    // thread_local makes one loop per thread, created on its first call; the shared_ptr lets other
    // threads keep and post to it.
    thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

void RunLoop::post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(std::move(call));
    }
    _wake.notify_all();
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopped = true;
    }
    _wake.notify_all();
}

bool RunLoop::run(double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_stopped) {
            // The stop flag is consumed, so one stop ends one run, and a stop before run makes
            // that run return at once.
            _stopped = false;
            return true;
        }
        if (!_calls.empty()) {
            std::function<void()> call = std::move(_calls.front());
            _calls.pop_front();
            // Unlocked while the call runs so it can post or stop on this loop without
            // deadlocking.
            lock.unlock();
            call();
            call = nullptr;  // released outside the lock
            lock.lock();
            continue;
        }
        // Returns false only when the deadline passed with nothing queued and no stop; a spurious
        // wakeup just goes round again.
        if (_wake.wait_until(lock, until) == std::cv_status::timeout && _calls.empty() && !_stopped) return false;
    }
}

}  // namespace kelo
