#pragma once

#include <memory>

// Keeps the computer from going to sleep while it sits idle, for as long as
// work runs. A sleep that the user or the system forces is not prevented.
// Where the system offers no such service, nothing happens, silently.
class SleepPreventer {
public:
    virtual ~SleepPreventer() = default;

    // Starts keeping the computer awake; true when the system agreed.
    // Calling it again while it does so changes nothing.
    virtual bool startPreventSleep() = 0;
    // Lets the computer sleep again; does nothing when it wasn't kept awake.
    virtual void stopPreventSleep() = 0;
    virtual bool preventingSleep() const = 0;

    // The platform's preventer; the destructor stops it.
    static std::unique_ptr<SleepPreventer> create();
};
