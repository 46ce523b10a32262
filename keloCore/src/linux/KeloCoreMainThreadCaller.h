#pragma once

#include <exception>
#include <functional>

namespace kelo {

// One queued main-thread call of kelo::Thread::callOnMainThread. The queued
// closure holds one reference; a waiting caller holds another and reads the
// exception after the call ran.
class KeloCoreMainThreadCaller {
public:
    KeloCoreMainThreadCaller(std::function<void()> call, bool threadIsWaiting);

    // Runs the call on the main thread, keeping any exception for the caller.
    void performCall();
    // The exception the call threw, or null; the waiting caller takes it
    // over, so that it is freed on the caller's thread.
    std::exception_ptr takeOccuredException() { return std::move(_exception); }
    bool isWaiting() const { return _isWaiting; }

private:
    std::function<void()> _call;
    bool _isWaiting;
    std::exception_ptr _exception;
};

}  // namespace kelo
