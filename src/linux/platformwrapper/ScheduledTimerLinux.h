#pragma once

#include "keloCore/Timer.h"
#include "portable/platformwrapper/ScheduledTimer.h"

#include <memory>

// The Linux ScheduledTimer: a toolkit timer whose delegate calls the bound
// method with its parameter. That delegate holds this object, and this object
// holds the timer, so the pair stays alive while the timer is scheduled even
// when the caller drops its pointer; invalidate() (or a one-shot timer's
// firing) drops the delegate and so breaks the cycle. The destructor does not
// stop the timer.
class ScheduledTimerLinux : public ScheduledTimer {
public:
    void fire() override;
    void invalidate() override;

private:
    friend class ScheduledTimer;

    // Set once by createScheduledTimer before the object is handed out.
    std::shared_ptr<kelo::Timer> _timer;
};
