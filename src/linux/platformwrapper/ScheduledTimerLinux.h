#pragma once

#include "portable/platformwrapper/ScheduledTimer.h"

#include <memory>
#include <mutex>

class ScheduledTimerLinuxHelper;

// The Linux ScheduledTimer. It and its helper hold each other while the timer
// is scheduled, so the caller may drop its pointer; invalidate() breaks the
// cycle. The destructor does not stop the timer.
class ScheduledTimerLinux : public ScheduledTimer {
public:
    void fire() override;
    void invalidate() override;

private:
    friend class ScheduledTimerLinuxHelper;
    friend class ScheduledTimer;

    std::shared_ptr<ScheduledTimerLinuxHelper> helper();
    void setHelper(std::shared_ptr<ScheduledTimerLinuxHelper> helper);

    std::mutex _mutex;
    std::shared_ptr<ScheduledTimerLinuxHelper> _helper;
};
