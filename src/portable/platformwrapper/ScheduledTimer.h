#pragma once

#include "portable/platformwrapper/DelegateWithParam.h"

#include <memory>

// A one-shot or repeating timer on the main loop that calls a delegate. The
// timer keeps itself alive while scheduled: dropping the returned pointer does
// not stop it, only invalidate() does (a one-shot timer invalidates itself
// after firing). Create, fire and invalidate timers on the main thread.
class ScheduledTimer {
public:
    virtual ~ScheduledTimer() = default;

    // Calls the delegate now; a one-shot timer is then invalidated.
    virtual void fire() = 0;
    // Stops the timer for good; harmless when already stopped.
    virtual void invalidate() = 0;

    static std::shared_ptr<ScheduledTimer> createScheduledTimer(
        std::shared_ptr<DelegateWithParam<std::shared_ptr<void>>> delegate, std::shared_ptr<void> parameter,
        double seconds, bool repeats);
};
