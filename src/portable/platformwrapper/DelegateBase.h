#pragma once

#include <memory>
#include <utility>

class ThreadCallableBase;

// A bound method's target. The delegate keeps its target alive for as long as
// it lives: while queued to the main thread, while a thread runs it, while a
// timer holds it.
class DelegateBase {
public:
    explicit DelegateBase(std::shared_ptr<ThreadCallableBase> target) : _target(std::move(target)) {}
    virtual ~DelegateBase() = default;

    const std::shared_ptr<ThreadCallableBase>& target() const { return _target; }

protected:
    std::shared_ptr<ThreadCallableBase> _target;
};
