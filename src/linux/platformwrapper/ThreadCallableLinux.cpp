// The platform half of ThreadCallableBase: main-thread calls go through the
// main loop, new-thread calls through detached std::threads.
#include "portable/platformwrapper/ThreadCallableBase.h"

#include "keloCore/MainLoop.h"
#include "keloCore/Thread.h"
#include "linux/platformwrapper/ThreadCallableHelper.h"

#include <thread>

bool ThreadCallableBase::currentThreadIsMainThread() {
    return kelo::Thread::isMainThread();
}

void ThreadCallableBase::callOnMainThread(const std::shared_ptr<Delegate>& delegate,
                                          const std::shared_ptr<void>& parameter, bool wait) {
    // On the main thread the delegate runs at once, and its exceptions reach the caller directly,
    // whatever wait says.
    if (currentThreadIsMainThread()) {
        (*delegate)(parameter);
        return;
    }
    auto helper = std::make_shared<ThreadCallableHelper>(delegate, parameter);
    if (!wait) {
        // Nobody waits, so the helper held by the posted task keeps the delegate and parameter
        // alive until it runs.
        kelo::MainLoop::main().post([helper] { helper->callForMainThread(); });
        return;
    }
    kelo::MainLoop::main().postAndWait([helper] { helper->callForMainThreadWaiting(); });
    // Taken out of the helper so that its destructor does not delete the copy that rethrow()
    // frees.
    ExceptionBase* exception = helper->takeCatchedException();
    helper.reset();
    if (exception)
        exception->rethrow();  // frees the copy
}

void ThreadCallableBase::callOnNewThread(const std::shared_ptr<Delegate>& delegate,
                                         const std::shared_ptr<void>& parameter) {
    auto helper = std::make_shared<ThreadCallableHelper>(delegate, parameter);
    // Detached: the caller returns at once and never learns of the call's end or its exceptions.
    std::thread([helper]() mutable {
        helper->callWithPool();
        helper.reset();
    }).detach();
}
