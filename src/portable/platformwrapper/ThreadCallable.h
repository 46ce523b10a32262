#pragma once

#include "portable/platformwrapper/ThreadCallableBase.h"

#include <memory>
#include <type_traits>

// Mixin of a class T whose own methods `void m(std::shared_ptr<void>)` are
// called on the main thread, on a new thread or by a timer:
//   callOnMainThread<&T::m>(parameter, wait);
// For a method of a subclass S of T, name the subclass first:
//   callOnMainThread<S, &S::m>(parameter, wait);
// (the object is converted to S statically, without a run-time check).
template <class T>
class ThreadCallable : public ThreadCallableBase {
public:
    using Param = std::shared_ptr<void>;

    template <void (T::*Method)(Param)>
    std::shared_ptr<Delegate> makeDelegate() {
        return Delegate::template from_method<T, Method>(shared_from_this());
    }
    template <class S, void (S::*Method)(Param)>
    std::shared_ptr<Delegate> makeDelegate() {
        static_assert(std::is_base_of_v<T, S>, "the method must belong to a subclass");
        return Delegate::template from_method<S, Method>(shared_from_this());
    }

    template <void (T::*Method)(Param)>
    void callOnMainThread(Param parameter, bool wait) {
        ThreadCallableBase::callOnMainThread(makeDelegate<Method>(), parameter, wait);
    }
    template <class S, void (S::*Method)(Param)>
    void callOnMainThread(Param parameter, bool wait) {
        ThreadCallableBase::callOnMainThread(makeDelegate<S, Method>(), parameter, wait);
    }

    template <void (T::*Method)(Param)>
    void callOnNewThread(Param parameter) {
        ThreadCallableBase::callOnNewThread(makeDelegate<Method>(), parameter);
    }
    template <class S, void (S::*Method)(Param)>
    void callOnNewThread(Param parameter) {
        ThreadCallableBase::callOnNewThread(makeDelegate<S, Method>(), parameter);
    }
};
