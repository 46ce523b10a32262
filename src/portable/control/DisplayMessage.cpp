/*
 * Holds a two-line message whose lines are read and replaced under a mutex, so a reader on any
 * thread gets a whole copy. Scheduling and change notices go to the shared DisplayMessageScheduler
 * with a shared_ptr to this object taken from shared_from_this, so the object must already be
 * owned by a std::shared_ptr.
 */
#include "portable/control/DisplayMessage.h"

#include "portable/control/DisplayMessageScheduler.h"

#include <utility>

DisplayMessage::DisplayMessage(kelo::String message1, kelo::String message2, std::shared_ptr<DisplayProgress> progress,
                               int32_t priority, double secondsDelay)
    : _message1(std::move(message1)),
      _message2(std::move(message2)),
      _progress(std::move(progress)),
      _priority(priority),
      _secondsDelay(secondsDelay) {}

kelo::String DisplayMessage::message1() {
    std::lock_guard<std::mutex> lock(_mutex);
    // A copy is returned while the lock is held, so a concurrent changeMessage2 cannot alter the
    // string while it is being read.
    return _message1;
}

kelo::String DisplayMessage::message2() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _message2;
}

void DisplayMessage::changeMessage2(kelo::String message2) {
    auto self = shared_from_this();  // fails before anything changes
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _message2 = std::move(message2);
    }
    // Notified after the lock is released, so the scheduler and the display it updates can read
    // the lines through the locking getters.
    DisplayMessageScheduler::sharedInstance()->messageHasChanged(self);
}

void DisplayMessage::addToScheduler() {
    DisplayMessageScheduler::sharedInstance()->addMessage(shared_from_this());
}

void DisplayMessage::removeFromScheduler() {
    DisplayMessageScheduler::sharedInstance()->removeMessage(shared_from_this());
}
