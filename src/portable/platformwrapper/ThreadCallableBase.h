#pragma once

#include "portable/platformwrapper/DelegateWithParam.h"

#include <memory>

// Base of every object whose methods run on the main thread, on a new thread
// or from a timer. Such objects are always owned by a std::shared_ptr: each
// call takes a strong reference from the weak self-reference, and fails with
// std::bad_weak_ptr on an object that no shared pointer owns.
class ThreadCallableBase : public std::enable_shared_from_this<ThreadCallableBase> {
public:
    using Delegate = DelegateWithParam<std::shared_ptr<void>>;

    virtual ~ThreadCallableBase() = default;

    // Calls `delegate` with `parameter` on the main thread: at once when the
    // caller is the main thread (exceptions pass through, whatever `wait`
    // says), else queued. Without waiting, exceptions of the call are dropped.
    // Waiting, an ExceptionBase subclass is rethrown here with its concrete
    // type and other exceptions are dropped.
    static void callOnMainThread(const std::shared_ptr<Delegate>& delegate, const std::shared_ptr<void>& parameter,
                                 bool wait);
    // Calls `delegate` with `parameter` on a new detached thread; exceptions
    // are dropped at the end of the thread.
    static void callOnNewThread(const std::shared_ptr<Delegate>& delegate, const std::shared_ptr<void>& parameter);
    static bool currentThreadIsMainThread();
};
