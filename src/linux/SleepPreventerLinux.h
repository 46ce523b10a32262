#pragma once

#include "portable/platformwrapper/SleepPreventer.h"

#include <mutex>

// Keeps the computer awake with a lock of the login manager (systemd-logind's
// Inhibit, "idle" in mode "block") on the system bus. The lock lasts while
// its file descriptor is open. Without logind nothing happens.
class SleepPreventerLinux : public SleepPreventer {
public:
    SleepPreventerLinux() = default;
    ~SleepPreventerLinux() override;
    SleepPreventerLinux(const SleepPreventerLinux&) = delete;
    SleepPreventerLinux& operator=(const SleepPreventerLinux&) = delete;

    bool startPreventSleep() override;
    void stopPreventSleep() override;
    bool preventingSleep() const override;

private:
    mutable std::mutex _mutex;
    int _lockDescriptor = -1;
};
