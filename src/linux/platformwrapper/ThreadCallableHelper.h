#pragma once

#include "portable/platformwrapper/ExceptionBase.h"
#include "portable/platformwrapper/ThreadCallableBase.h"

#include <memory>

// One main-thread or new-thread call of a ThreadCallable object. It holds the
// delegate and the parameter until the call has run, so the target lives at
// least that long.
class ThreadCallableHelper {
public:
    using Delegate = ThreadCallableBase::Delegate;

    ThreadCallableHelper(std::shared_ptr<Delegate> delegate, std::shared_ptr<void> parameter);
    ~ThreadCallableHelper();
    ThreadCallableHelper(const ThreadCallableHelper&) = delete;
    ThreadCallableHelper& operator=(const ThreadCallableHelper&) = delete;

    // On a new thread: calls the delegate inside a memory pool, drops exceptions.
    void callWithPool();
    // On the main thread for a caller that does not wait: drops exceptions.
    void callForMainThread();
    // On the main thread for a waiting caller: keeps a copy of an escaping
    // ExceptionBase for the caller, drops other exceptions.
    void callForMainThreadWaiting();
    // The copy kept by callForMainThreadWaiting, or null; the caller takes it
    // over (its rethrow() frees it).
    ExceptionBase* takeCatchedException();

private:
    void clear();

    std::shared_ptr<Delegate> _delegate;
    std::shared_ptr<void> _parameter;
    ExceptionBase* _catchedException = nullptr;
};
