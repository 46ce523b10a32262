/*
 * A mutex with an integer condition: the lock calls return holding the mutex, and
 * unlockWithCondition releases it later.
 */
#include "portable/platformwrapper/ConditionLock.h"

std::shared_ptr<ConditionLock> ConditionLock::create(int condition) {
    return std::shared_ptr<ConditionLock>(new ConditionLock(condition));
}

void ConditionLock::lockWhenCondition(int condition) {
    std::unique_lock<std::mutex> lock(_mutex);
    _conditionChanged.wait(lock, [&] { return _condition == condition; });
    lock.release();  // the caller holds the mutex until unlockWithCondition
}

bool ConditionLock::trylockIfCondition(int condition) {
    if (!_mutex.try_lock())
        return false;
    if (_condition != condition) {
        _mutex.unlock();
        return false;
    }
    return true;
}

void ConditionLock::unlockWithCondition(int condition) {
    _condition = condition;
    _mutex.unlock();
    // Waiters are woken after the unlock, and each one tests the condition again under the mutex.
    _conditionChanged.notify_all();
}
