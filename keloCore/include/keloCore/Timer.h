#pragma once

#include "keloCore/MainLoop.h"

#include <functional>
#include <memory>
#include <mutex>

namespace kelo {

// A timer on the main loop that calls a delegate, once or every interval. The
// loop holds the timer while it is scheduled, so the caller may drop its
// pointer; invalidate() (or the single firing of a one-shot timer) ends it.
// Create, fire and invalidate timers on the main thread.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Delegate = std::function<void()>;

    static std::shared_ptr<Timer> create(double interval, bool repeats, Delegate delegate);

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Calls the delegate now; a timer that does not repeat then invalidates itself.
    void fire();
    // Drops the delegate, so no further call reaches its target, and stops
    // the loop's timer. Harmless when already invalidated.
    void invalidate();
    bool isValid() const;

private:
    Timer(bool repeats, Delegate delegate) : _delegate(std::move(delegate)), _repeats(repeats) {}

    mutable std::mutex _mutex;
    Delegate _delegate;
    bool _repeats;
    MainLoop::TimerId _loopTimer = 0;
};

}  // namespace kelo
