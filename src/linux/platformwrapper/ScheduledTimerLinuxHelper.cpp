/*
 * Keeps one main-loop timer and calls a delegate with its parameter each time it fires. schedule()
 * starts the loop timer, whose callback holds the helper only weakly. timerFired() runs the
 * delegate and ends a one-shot timer through invalidate(), which stops the loop timer and drops
 * the delegate, the parameter and _timerRef at most once. A mutex guards that state, and calls out
 * of the helper run without it.
 */
#include "linux/platformwrapper/ScheduledTimerLinuxHelper.h"

#include "linux/platformwrapper/ScheduledTimerLinux.h"

#include <utility>

ScheduledTimerLinuxHelper::ScheduledTimerLinuxHelper(std::shared_ptr<Delegate> delegate,
                                                     std::shared_ptr<void> parameter, double seconds, bool repeats,
                                                     std::shared_ptr<ScheduledTimerLinux> timerRef)
    : _delegate(std::move(delegate)),
      _parameter(std::move(parameter)),
      _seconds(seconds),
      _repeats(repeats),
      _timerRef(std::move(timerRef)) {}

void ScheduledTimerLinuxHelper::schedule() {
    std::weak_ptr<ScheduledTimerLinuxHelper> weakSelf = weak_from_this();
    // Held while scheduling, so that an invalidate() racing from another
    // thread sees the loop timer's id.
    std::lock_guard<std::mutex> lock(_mutex);
    // Already invalidated: no loop timer is started, so nothing fires later.
    if (!_timerRef)
        return;
    _timer = kelo::MainLoop::main().scheduleTimer(_seconds, _repeats, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->timerFired();
    });
}

void ScheduledTimerLinuxHelper::timerFired() {
    // Keeps the helper alive to the end, since the one-shot invalidate() below can release its
    // last owner.
    std::shared_ptr<ScheduledTimerLinuxHelper> keepAlive = shared_from_this();
    std::shared_ptr<Delegate> delegate;
    std::shared_ptr<void> parameter;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Copied under the lock and called outside it, because the delegate may call invalidate(),
        // which takes the same non-recursive mutex.
        delegate = _delegate;
        parameter = _parameter;
    }
    if (!delegate)
        return;  // invalidated
    // A one-shot timer is done even when its delegate throws.
    struct OneShotEnd {
        ScheduledTimerLinuxHelper* helper;
        ~OneShotEnd() {
            if (!helper->_repeats)
                helper->invalidate();
        }
    } oneShotEnd{this};
    (*delegate)(parameter);
}

void ScheduledTimerLinuxHelper::invalidate() {
    std::shared_ptr<ScheduledTimerLinuxHelper> keepAlive = shared_from_this();
    kelo::MainLoop::TimerId timer;
    std::shared_ptr<Delegate> delegate;
    std::shared_ptr<void> parameter;
    std::shared_ptr<ScheduledTimerLinux> timerRef;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_timerRef)
            return;
        // An id of 0 means no loop timer; an invalidate() before schedule() finds 0 and cancels
        // nothing.
        timer = std::exchange(_timer, 0);
        delegate = std::move(_delegate);
        parameter = std::move(_parameter);
        timerRef = std::move(_timerRef);
    }
    if (timer)
        kelo::MainLoop::main().cancelTimer(timer);
    timerRef->setHelper(nullptr);
    // delegate, parameter and the cycle are released here, outside the lock.
}
