#include "linux/platformwrapper/ThreadCallableHelper.h"

#include "portable/platformwrapper/AutoreleasePool.h"

#include <utility>

ThreadCallableHelper::ThreadCallableHelper(std::shared_ptr<Delegate> delegate, std::shared_ptr<void> parameter)
    : _delegate(std::move(delegate)), _parameter(std::move(parameter)) {}

ThreadCallableHelper::~ThreadCallableHelper() {
    delete _catchedException;
}

void ThreadCallableHelper::clear() {
    _delegate.reset();
    _parameter.reset();
}

void ThreadCallableHelper::callWithPool() {
    void* pool = renewCocoaAutoreleasePool(nullptr, true);
    try {
        (*_delegate)(_parameter);
    } catch (...) {
        // A thread has nobody to report to; the method reports through its own channels.
    }
    renewCocoaAutoreleasePool(pool, false);
    clear();
}

void ThreadCallableHelper::callForMainThread() {
    try {
        (*_delegate)(_parameter);
    } catch (...) {
        // The caller has long returned.
    }
    clear();
}

void ThreadCallableHelper::callForMainThreadWaiting() {
    try {
        (*_delegate)(_parameter);
    } catch (const ExceptionBase& e) {
        _catchedException = e.clone();
    } catch (...) {
        // Only the application's own exceptions cross threads.
    }
    clear();
}

ExceptionBase* ThreadCallableHelper::takeCatchedException() {
    return std::exchange(_catchedException, nullptr);
}
