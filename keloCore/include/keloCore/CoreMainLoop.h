#pragma once

#include "keloCore/MainLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace kelo {

// The program's own main loop, for the command-line front end and the tests:
// a queue of calls and a set of timers, served by run() on the main thread.
class CoreMainLoop final : public MainLoop {
public:
    using Clock = std::chrono::steady_clock;

    // The process's core loop. It is never destroyed, so calls still queued at
    // exit are not run (or destroyed) while other statics go away.
    static CoreMainLoop& instance();

    // A call queued while the loop sleeps wakes it at once. Once awake, the
    // loop gathers the calls queued by other threads for up to
    // gatherInterval before serving them together, so that a stream of
    // notifications from busy workers does not wake it (and interrupt a
    // worker) for each one. Timers, quit() and waiting calls are not delayed.
    static constexpr std::chrono::milliseconds gatherInterval{10};

    void post(std::function<void()> call) override;
    TimerId scheduleTimer(double seconds, bool repeats, std::function<void()> fired) override;
    void cancelTimer(TimerId id) override;

    // Serves calls and timers until quit(). Call it on the main thread; it may
    // be called again from inside a call (a nested loop).
    void run();
    // Makes the innermost run() return after the call or timer it is serving.
    // Callable from any thread; a quit() before run() ends the next run() at once.
    void quit();

    // Serves calls and timers until `condition` holds (checked before each
    // step and at least every few milliseconds) or `timeout` has passed.
    // Returns whether the condition holds. For tests and for waiting loops.
    bool runUntil(const std::function<bool()>& condition,
                  Clock::duration timeout = std::chrono::seconds(30));

    // Serves what is due now (queued calls and due timers) without waiting.
    void runPending();

protected:
    void postAwaited(std::function<void()> call) override;

private:
    struct TimerEntry {
        Clock::time_point due;
        Clock::duration interval;
        bool repeats;
        std::function<void()> fired;
    };

    CoreMainLoop() = default;
    // Waits until something is due, `until` passes, or (when asked) quit() is
    // called; then fires at most one due timer and runs at most one call.
    // Returns whether it served anything.
    bool step(Clock::time_point until, bool stopOnQuit);
    void enqueue(std::function<void()> call, bool wake);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _calls;
    std::map<TimerId, std::shared_ptr<TimerEntry>> _timers;
    TimerId _nextTimerId = 1;
    bool _quit = false;
    // The loop sleeps and only a notification wakes it for a queued call.
    bool _wakeOnPost = false;
    // Until then the loop gathers queued calls instead of being woken for them.
    Clock::time_point _gatherUntil{};
};

}  // namespace kelo
