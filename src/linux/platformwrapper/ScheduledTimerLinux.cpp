#include "linux/platformwrapper/ScheduledTimerLinux.h"

#include "linux/platformwrapper/ScheduledTimerLinuxHelper.h"

#include <utility>

std::shared_ptr<ScheduledTimer> ScheduledTimer::createScheduledTimer(
    std::shared_ptr<DelegateWithParam<std::shared_ptr<void>>> delegate, std::shared_ptr<void> parameter,
    double seconds, bool repeats) {
    auto timer = std::make_shared<ScheduledTimerLinux>();
    auto helper = std::make_shared<ScheduledTimerLinuxHelper>(std::move(delegate), std::move(parameter), seconds,
                                                              repeats, timer);
    timer->setHelper(helper);
    helper->schedule();
    return timer;
}

std::shared_ptr<ScheduledTimerLinuxHelper> ScheduledTimerLinux::helper() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _helper;
}

void ScheduledTimerLinux::setHelper(std::shared_ptr<ScheduledTimerLinuxHelper> helper) {
    std::shared_ptr<ScheduledTimerLinuxHelper> old;
    std::lock_guard<std::mutex> lock(_mutex);
    old = std::exchange(_helper, std::move(helper));
}

void ScheduledTimerLinux::fire() {
    if (auto h = helper())
        h->fire();
}

void ScheduledTimerLinux::invalidate() {
    if (auto h = helper())
        h->invalidate();
}
