#include "keloCore/Timer.h"

#include <utility>

namespace kelo {

std::shared_ptr<Timer> Timer::create(double interval, bool repeats, Delegate delegate) {
    std::shared_ptr<Timer> timer(new Timer(repeats, std::move(delegate)));
    // The loop's callback owns the timer until the loop timer is cancelled.
    // Held while scheduling, so that a firing never misses the loop timer's id.
    std::lock_guard<std::mutex> lock(timer->_mutex);
    timer->_loopTimer = MainLoop::main().scheduleTimer(interval, repeats, [timer] { timer->fire(); });
    return timer;
}

void Timer::fire() {
    Delegate delegate;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        delegate = _delegate;  // a copy: the delegate may invalidate this timer
    }
    if (!delegate)
        return;
    // A one-shot timer is done even when its delegate throws.
    struct OneShotEnd {
        Timer* timer;
        ~OneShotEnd() {
            if (!timer->_repeats)
                timer->invalidate();
        }
    } oneShotEnd{this};
    delegate();
}

void Timer::invalidate() {
    // Cancelling releases the loop's reference, perhaps the last one.
    std::shared_ptr<Timer> keepAlive = shared_from_this();
    Delegate old;
    MainLoop::TimerId loopTimer;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        old = std::move(_delegate);
        _delegate = nullptr;
        loopTimer = std::exchange(_loopTimer, 0);
    }
    if (loopTimer)
        MainLoop::main().cancelTimer(loopTimer);
}

bool Timer::isValid() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _loopTimer != 0;
}

}  // namespace kelo
