/*
 * Decides which DisplayMessage is shown and when its progress is redrawn. Waiting messages sit in
 * two maps, one keyed by show time and one by message. On the main thread,
 * _privateUpdateOnMainThread moves due messages into per-priority active lists and shows a message
 * from the highest priority, rotating through that list every rotationSeconds. It keeps one timer
 * for the next rotation or arrival. Calls from any thread change the maps under _mutex and post an
 * update, and the controller is called only outside the lock. Progress redraws are throttled to
 * one per progressIntervalSeconds, but a restart redraw is shown at once.
 */
#include "portable/control/DisplayMessageScheduler.h"

#include "keloCore/Date.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloController.h"

#include <algorithm>

namespace {
// Messages added at the same instant with the same delay are spread by this
// much, so that each has its own show time and they keep their order.
constexpr double showTimeStep = 0.001;
}  // namespace

// Every show time, rotation and progress throttle reads _clock, so this constructor's parameter
// sets the time source for all of them.
DisplayMessageScheduler::DisplayMessageScheduler() : DisplayMessageScheduler(&kelo::Date::currentAbsoluteTime) {}

DisplayMessageScheduler::DisplayMessageScheduler(Clock clock) : _clock(std::move(clock)) {}

DisplayMessageScheduler::~DisplayMessageScheduler() = default;

std::shared_ptr<DisplayMessageScheduler> DisplayMessageScheduler::sharedInstance() {
    // Made once, thread-safely; never destroyed, so that threads still
    // running at exit can use it.
    static auto* instance = new std::shared_ptr<DisplayMessageScheduler>(std::make_shared<DisplayMessageScheduler>());
    return *instance;
}

void DisplayMessageScheduler::_privatePostUpdate() {
    // Each public change funnels into this posted update. It recomputes the shown message from the
    // current state, so extra posts only repeat work.
    callOnMainThread<&DisplayMessageScheduler::_privateUpdateOnMainThread>(nullptr, false);
}

void DisplayMessageScheduler::setController(std::shared_ptr<SonelloController> controller) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _controller = std::move(controller);
    }
    _privatePostUpdate();
    // A new controller shows what is current now, even if the update above
    // finds nothing changed.
    callOnMainThread<&DisplayMessageScheduler::_privateUpdateMessagesOnMainThread>(nullptr, false);
    // The true flag makes this a restart show, drawn at once without the throttle.
    callOnMainThread<&DisplayMessageScheduler::_privateUpdateProgressOnMainThread>(std::make_shared<bool>(true),
                                                                                   false);
}

void DisplayMessageScheduler::addMessage(std::shared_ptr<DisplayMessage> message) {
    double showTime = _clock() + message->secondsDelay();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Two messages added at 100.0 with no delay get 100.0 and 100.001, and a third gets
        // 100.002. Because the map is ordered by time, they become active in the order they were
        // added.
        while (_waitingMessagesByTime.count(showTime))
            showTime += showTimeStep;
        _waitingMessagesByTime.emplace(showTime, message);
        _waitingMessagesByMessage.emplace(message, showTime);  // keeps an earlier entry
    }
    // Posted after unlocking: on the main thread the update runs at once.
    _privatePostUpdate();
}

void DisplayMessageScheduler::removeMessage(std::shared_ptr<DisplayMessage> message) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A message stays in the by-message map only until it becomes active, so finding it here
        // means it was never shown.
        auto waiting = _waitingMessagesByMessage.find(message);
        if (waiting != _waitingMessagesByMessage.end()) {
            auto byTime = _waitingMessagesByTime.find(waiting->second);
            if (byTime != _waitingMessagesByTime.end() && byTime->second == message)
                _waitingMessagesByTime.erase(byTime);
            _waitingMessagesByMessage.erase(waiting);
        } else {
            // The priority is const, so it finds the list the message was put in.
            auto list = _activeMessages.find(message->priority());
            if (list != _activeMessages.end()) {
                auto& messages = list->second;
                auto it = std::find(messages.begin(), messages.end(), message);
                if (it != messages.end()) {
                    // With [A, B, C] and B shown at index 1, removing A sets the index to 0, still
                    // on B. Removing B sets it to 0, and the next update adds 1 to show C.
                    // Removing C leaves the index at 1.
                    int position = static_cast<int>(it - messages.begin());
                    messages.erase(it);
                    if (messages.empty())
                        _activeMessages.erase(list);
                    // The current index counts in the list of the shown
                    // message only; keep it on the same message, or, when the
                    // shown message itself went, just before its successor.
                    if (_currentMessage && _currentMessage->priority() == message->priority() &&
                        _currentIndex >= position)
                        --_currentIndex;
                }
            }
        }
    }
    _privatePostUpdate();
}

void DisplayMessageScheduler::messageHasChanged(std::shared_ptr<DisplayMessage> message) {
    bool shown;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Pointers are compared by identity, and only the shown message triggers a redraw.
        shown = message && message == _currentMessage;
    }
    if (shown)
        callOnMainThread<&DisplayMessageScheduler::_privateUpdateMessagesOnMainThread>(nullptr, false);
}

void DisplayMessageScheduler::progressHasChanged(std::shared_ptr<DisplayProgress> progress) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A showing already on its way reads the progress when it runs.
        if (!progress || progress != _currentProgress || _progressUpdatePending)
            return;
        _progressUpdatePending = true;
    }
    callOnMainThread<&DisplayMessageScheduler::_privateUpdateProgressOnMainThread>(nullptr, false);
}

void DisplayMessageScheduler::_privateCheckWaitingMessagesOnMainThread(double now) {
    // Due messages come out earliest first and are appended to their priority lists in that order.
    while (!_waitingMessagesByTime.empty() && _waitingMessagesByTime.begin()->first <= now) {
        std::shared_ptr<DisplayMessage> message = std::move(_waitingMessagesByTime.begin()->second);
        _waitingMessagesByTime.erase(_waitingMessagesByTime.begin());
        _waitingMessagesByMessage.erase(message);
        _activeMessages[message->priority()].push_back(std::move(message));
    }
}

void DisplayMessageScheduler::_privateUpdateOnMainThread(std::shared_ptr<void>) {
    const double now = _clock();
    bool messageChanged = false, progressChanged = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _privateCheckWaitingMessagesOnMainThread(now);

        std::shared_ptr<DisplayMessage> candidate;
        int index = 0;
        size_t topCount = 0;
        if (!_activeMessages.empty()) {
            // Only the list with the largest priority key is ever shown.
            const auto& [priority, messages] = *_activeMessages.rbegin();
            topCount = messages.size();
            const int n = static_cast<int>(topCount);
            // When the shown message has another priority, or none is shown, index 0 of the top
            // list is shown. So a higher-priority arrival takes over at once.
            if (_currentMessage && _currentMessage->priority() == priority) {
                // Move on after the rotation time, and at once when the shown
                // message was removed (the index already stands before its
                // successor).
                bool removed = std::find(messages.begin(), messages.end(), _currentMessage) == messages.end();
                // In a list of 3 with index 2, once rotationSeconds have passed the index becomes
                // 3 and wraps to 0. An index of -1, left by removing the shown first message,
                // becomes 0.
                index = _currentIndex + (removed || now - _shownSince >= rotationSeconds ? 1 : 0);
                if (index < 0 || index >= n)
                    index = 0;
            }
            candidate = messages[index];
        }
        _currentIndex = index;
        // With no active messages the candidate is null, which clears the display.
        if (candidate != _currentMessage) {
            _currentMessage = candidate;
            // _shownSince resets only when the shown message changes, so a lone top message is
            // never re-shown.
            _shownSince = now;
            messageChanged = true;
            // Progress objects are compared by pointer, so messages sharing one progress do not
            // restart it.
            std::shared_ptr<DisplayProgress> progress = candidate ? candidate->progress() : nullptr;
            if (progress != _currentProgress) {
                _currentProgress = std::move(progress);
                progressChanged = true;
            }
        }

        bool hasWakeUp = false;
        double wakeUp = 0;
        // A rotation wake-up is set only when the top list has another message to move to.
        if (topCount > 1 && _currentMessage) {
            hasWakeUp = true;
            wakeUp = _shownSince + rotationSeconds;
        }
        if (!_waitingMessagesByTime.empty()) {
            double earliest = _waitingMessagesByTime.begin()->first;
            if (!hasWakeUp || earliest < wakeUp) {
                hasWakeUp = true;
                wakeUp = earliest;
            }
        }

        // The old timer is always invalidated first, so at most one update timer is pending.
        if (_updateTimer) {
            _updateTimer->invalidate();
            _updateTimer.reset();
        }
        // A wake-up already past is clamped to a delay of 0 and fires as soon as the timer can.
        if (hasWakeUp)
            _updateTimer = ScheduledTimer::createScheduledTimer(
                makeDelegate<&DisplayMessageScheduler::_privateUpdateOnMainThread>(), nullptr,
                std::max(wakeUp - now, 0.0), false);
    }
    // These calls run after the lock is released, so the controller's work never happens under
    // _mutex.
    if (messageChanged)
        _privateUpdateMessagesOnMainThread(nullptr);
    if (progressChanged)
        _privateUpdateProgressOnMainThread(std::make_shared<bool>(true));
}

void DisplayMessageScheduler::_privateUpdateMessagesOnMainThread(std::shared_ptr<void>) {
    std::shared_ptr<SonelloController> controller;
    std::shared_ptr<DisplayMessage> message;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        controller = _controller;
        message = _currentMessage;
    }
    if (controller)
        controller->displayMessage(message);
}

void DisplayMessageScheduler::_privateUpdateProgressOnMainThread(std::shared_ptr<void> restart) {
    // A restart show skips the throttle and leaves _progressShownAt and the pending flag
    // unchanged.
    if (restart && *std::static_pointer_cast<bool>(restart)) {
        _privateShowProgress(true);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // If the progress was last shown at 10.0, a report at 10.0 + progressIntervalSeconds/4
        // waits the remaining three quarters of the interval. An existing timer is kept, because
        // it will read the latest progress when it fires.
        const double wait = _progressShownAt + progressIntervalSeconds - _clock();
        if (wait > 0) {
            if (!_progressTimer)
                _progressTimer = ScheduledTimer::createScheduledTimer(
                    makeDelegate<&DisplayMessageScheduler::_privateShowReportedProgressOnMainThread>(), nullptr, wait,
                    false);
            return;
        }
    }
    _privateShowReportedProgressOnMainThread(nullptr);
}

void DisplayMessageScheduler::_privateShowReportedProgressOnMainThread(std::shared_ptr<void>) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A show that does not come from the timer cancels the timer, so the throttle window
        // starts again from this show.
        if (_progressTimer) {
            _progressTimer->invalidate();
            _progressTimer.reset();
        }
        // Clearing the flag lets the next progressHasChanged post an update again.
        _progressUpdatePending = false;
        _progressShownAt = _clock();
    }
    _privateShowProgress(false);
}

void DisplayMessageScheduler::_privateShowProgress(bool restart) {
    std::shared_ptr<SonelloController> controller;
    std::shared_ptr<DisplayProgress> progress;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        controller = _controller;
        progress = _currentProgress;
    }
    // Before setController there is nothing to draw on. The state is still kept, and setController
    // later shows it.
    if (controller)
        controller->displayProgress(progress, restart);
}
