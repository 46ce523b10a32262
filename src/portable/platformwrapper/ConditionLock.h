#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

// A mutex that carries an integer condition: lock when the condition has a
// value, unlock setting a new one. The holder unlocks on the thread that locked.
class ConditionLock {
public:
    static std::shared_ptr<ConditionLock> create(int condition);

    ConditionLock(const ConditionLock&) = delete;
    ConditionLock& operator=(const ConditionLock&) = delete;

    // Waits until the condition equals `condition`; returns holding the lock.
    void lockWhenCondition(int condition);
    // Takes the lock without blocking when it is free and the condition equals
    // `condition`; returns true holding it, else false with the lock left as it was.
    bool trylockIfCondition(int condition);
    // Stores `condition`, releases the lock and wakes every waiter.
    void unlockWithCondition(int condition);

private:
    explicit ConditionLock(int condition) : _condition(condition) {}

    std::mutex _mutex;
    std::condition_variable _conditionChanged;
    int _condition;
};
