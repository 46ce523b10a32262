#include "keloCore/CoreMainLoop.h"

#include "keloCore/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kelo {

namespace {
// How long runUntil sleeps at most before looking at its condition again: the
// condition may change on another thread without anything being queued.
constexpr auto conditionPollInterval = std::chrono::milliseconds(5);

CoreMainLoop::Clock::duration durationFromSeconds(double seconds) {
    if (!(seconds > 0))  // negative and NaN intervals fire at once
        return CoreMainLoop::Clock::duration::zero();
    // About 100 years: far enough, and safely inside the clock's range.
    seconds = std::min(seconds, 3.0e9);
    return std::chrono::duration_cast<CoreMainLoop::Clock::duration>(std::chrono::duration<double>(seconds));
}

// Nobody waits for the result of a queued call or a timer: an escaping
// exception is logged and dropped.
template <class Callable>
void runDroppingExceptions(Callable& callable) {
    try {
        callable();
    } catch (const std::exception& e) {
        Logger::wantedLogger()("Main loop: dropped an exception of a call or timer: %s", e.what());
    } catch (...) {
        Logger::wantedLogger()("Main loop: dropped an exception of a call or timer");
    }
}
}  // namespace

CoreMainLoop& CoreMainLoop::instance() {
    static CoreMainLoop* loop = new CoreMainLoop();
    return *loop;
}

void CoreMainLoop::post(std::function<void()> call) {
    enqueue(std::move(call), false);
}

void CoreMainLoop::postAwaited(std::function<void()> call) {
    enqueue(std::move(call), true);
}

void CoreMainLoop::enqueue(std::function<void()> call, bool wake) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(std::move(call));
        wake = wake || _wakeOnPost;
        if (wake)
            _wakeOnPost = false;  // one notification is enough
    }
    if (wake)
        _wake.notify_all();
}

MainLoop::TimerId CoreMainLoop::scheduleTimer(double seconds, bool repeats, std::function<void()> fired) {
    auto entry = std::make_shared<TimerEntry>();
    entry->interval = durationFromSeconds(seconds);
    entry->due = Clock::now() + entry->interval;
    entry->repeats = repeats;
    entry->fired = std::move(fired);
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        id = _nextTimerId++;
        _timers.emplace(id, std::move(entry));
    }
    _wake.notify_all();
    return id;
}

void CoreMainLoop::cancelTimer(TimerId id) {
    std::shared_ptr<TimerEntry> removed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _timers.find(id);
        if (it == _timers.end())
            return;
        removed = std::move(it->second);
        _timers.erase(it);
    }
    // `removed` releases the callback outside the lock: its captures may
    // cancel other timers when they are destroyed.
}

bool CoreMainLoop::step(Clock::time_point until, bool stopOnQuit) {
    std::shared_ptr<TimerEntry> timer;
    std::function<void()> call;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            if (stopOnQuit && _quit)
                return false;
            Clock::time_point now = Clock::now();
            auto earliest = _timers.end();
            for (auto it = _timers.begin(); it != _timers.end(); ++it)
                if (earliest == _timers.end() || it->second->due < earliest->second->due)
                    earliest = it;
            if (earliest != _timers.end() && earliest->second->due <= now) {
                timer = earliest->second;
                if (timer->repeats)
                    timer->due = now + timer->interval;
                else
                    _timers.erase(earliest);
            }
            if (!_calls.empty()) {
                call = std::move(_calls.front());
                _calls.pop_front();
                // Serving starts a gathering window: calls queued from now on
                // wait for its end rather than wake the loop one by one.
                if (now >= _gatherUntil)
                    _gatherUntil = now + gatherInterval;
            }
            if (timer || call)
                break;
            Clock::time_point wakeAt = until;
            if (earliest != _timers.end())
                wakeAt = std::min(wakeAt, earliest->second->due);
            if (now >= until)
                return false;
            // Inside a gathering window the loop looks at the queue again when
            // the window ends; after that only a notification wakes it.
            _wakeOnPost = now >= _gatherUntil;
            if (!_wakeOnPost)
                wakeAt = std::min(wakeAt, _gatherUntil);
            if (wakeAt == Clock::time_point::max())
                _wake.wait(lock);
            else
                _wake.wait_until(lock, wakeAt);
            _wakeOnPost = false;
        }
    }
    if (timer)
        runDroppingExceptions(timer->fired);
    if (call) {
        runDroppingExceptions(call);
        call = nullptr;  // release the call's captures before the next one runs
    }
    return true;
}

void CoreMainLoop::run() {
    for (;;) {
        step(Clock::time_point::max(), true);
        std::lock_guard<std::mutex> lock(_mutex);
        if (_quit) {
            _quit = false;
            return;
        }
    }
}

void CoreMainLoop::quit() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
    }
    _wake.notify_all();
}

bool CoreMainLoop::runUntil(const std::function<bool()>& condition, Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        step(std::min(deadline, now + conditionPollInterval), false);
    }
}

void CoreMainLoop::runPending() {
    // Bounded by what is there now, so that a repeating zero-interval timer or
    // a call that queues itself again cannot keep this from returning.
    std::size_t steps;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        steps = _calls.size() + _timers.size();
    }
    while (steps-- > 0 && step(Clock::now(), false)) {
    }
}

}  // namespace kelo
