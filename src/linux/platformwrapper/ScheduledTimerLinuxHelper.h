#pragma once

#include "keloCore/MainLoop.h"
#include "portable/platformwrapper/DelegateWithParam.h"

#include <memory>
#include <mutex>

class ScheduledTimerLinux;

// The main-loop side of a ScheduledTimerLinux: owns the loop timer, the
// delegate and its parameter, and the reference to the ScheduledTimerLinux
// that keeps the pair alive until invalidate().
class ScheduledTimerLinuxHelper : public std::enable_shared_from_this<ScheduledTimerLinuxHelper> {
public:
    using Delegate = DelegateWithParam<std::shared_ptr<void>>;

    ScheduledTimerLinuxHelper(std::shared_ptr<Delegate> delegate, std::shared_ptr<void> parameter, double seconds,
                              bool repeats, std::shared_ptr<ScheduledTimerLinux> timerRef);

    // Starts the loop timer.
    void schedule();
    // Calls the delegate; a one-shot timer then invalidates itself.
    void timerFired();
    void fire() { timerFired(); }
    // Stops the loop timer and releases delegate, parameter and the cycle.
    void invalidate();

private:
    std::mutex _mutex;
    kelo::MainLoop::TimerId _timer = 0;
    std::shared_ptr<Delegate> _delegate;
    std::shared_ptr<void> _parameter;
    double _seconds;
    bool _repeats;
    std::shared_ptr<ScheduledTimerLinux> _timerRef;
};
