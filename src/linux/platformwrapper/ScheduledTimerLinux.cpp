#include "linux/platformwrapper/ScheduledTimerLinux.h"

#include <utility>

std::shared_ptr<ScheduledTimer> ScheduledTimer::createScheduledTimer(
    std::shared_ptr<DelegateWithParam<std::shared_ptr<void>>> delegate, std::shared_ptr<void> parameter,
    double seconds, bool repeats) {
    std::shared_ptr<ScheduledTimerLinux> timer(new ScheduledTimerLinux());
    // The scheduling, firing and ending rules are the toolkit timer's; this
    // only carries the parameter and keeps the returned object alive with it.
    timer->_timer = kelo::Timer::create(
        seconds, repeats,
        [self = timer, delegate = std::move(delegate), parameter = std::move(parameter)] { (*delegate)(parameter); });
    return timer;
}

void ScheduledTimerLinux::fire() {
    _timer->fire();
}

void ScheduledTimerLinux::invalidate() {
    _timer->invalidate();
}
