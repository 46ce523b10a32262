#pragma once

#include "portable/platformwrapper/DelegateBase.h"

#include <memory>

// A method of a ThreadCallable object bound to that object, called with one
// parameter (always a std::shared_ptr<void> in this program).
template <class Param>
class DelegateWithParam : public DelegateBase {
public:
    using Stub = void (*)(std::shared_ptr<ThreadCallableBase> target, Param parameter);

    DelegateWithParam(std::shared_ptr<ThreadCallableBase> target, Stub stub)
        : DelegateBase(std::move(target)), _stub(stub) {}

    // A delegate calling `Method` of the class `T` on `target`.
    template <class T, void (T::*Method)(Param)>
    static std::shared_ptr<DelegateWithParam> from_method(std::shared_ptr<ThreadCallableBase> target) {
        return std::make_shared<DelegateWithParam>(std::move(target), &method_stub<T, Method>);
    }

    // Converts the target to its class (statically: the caller chose T) and
    // calls the method.
    template <class T, void (T::*Method)(Param)>
    static void method_stub(std::shared_ptr<ThreadCallableBase> target, Param parameter) {
        T* object = static_cast<T*>(target.get());
        (object->*Method)(parameter);
    }

    void operator()(Param parameter) const {
        // Copies: the call may drop the last other reference to either.
        std::shared_ptr<ThreadCallableBase> target = _target;
        Param copy = parameter;
        _stub(target, copy);
    }

private:
    Stub _stub;
};
