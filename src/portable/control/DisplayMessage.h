#pragma once

#include "keloCore/String.h"

#include <cstdint>
#include <memory>
#include <mutex>

class DisplayProgress;

// A two-line status message with an optional progress, a priority (larger
// wins) and a delay before it is shown. Only the second line changes after
// the message is made. Always owned by a std::shared_ptr: adding, removing
// and changing it hand it to the message scheduler.
class DisplayMessage : public std::enable_shared_from_this<DisplayMessage> {
public:
    DisplayMessage(kelo::String message1, kelo::String message2, std::shared_ptr<DisplayProgress> progress,
                   int32_t priority, double secondsDelay = 0);
    DisplayMessage(const DisplayMessage&) = delete;
    DisplayMessage& operator=(const DisplayMessage&) = delete;

    kelo::String message1();
    kelo::String message2();
    const std::shared_ptr<DisplayProgress>& progress() const { return _progress; }
    int32_t priority() const { return _priority; }
    double secondsDelay() const { return _secondsDelay; }

    // Replaces the second line and updates the display when this message is
    // the one shown. Any thread.
    void changeMessage2(kelo::String message2);

    // Hand the message to the shared scheduler, or take it back. Any thread.
    // Without a shared owner these fail with std::bad_weak_ptr.
    void addToScheduler();
    void removeFromScheduler();

private:
    kelo::String _message1;
    kelo::String _message2;
    const std::shared_ptr<DisplayProgress> _progress;
    const int32_t _priority;
    const double _secondsDelay;
    std::mutex _mutex;  // guards the two lines
};
