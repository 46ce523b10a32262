#pragma once

#include "portable/platformwrapper/ScheduledTimer.h"
#include "portable/platformwrapper/ThreadCallable.h"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class DisplayMessage;
class DisplayProgress;
class SonelloController;

// Decides which status message is shown. The messages of the highest
// priority win; messages of equal top priority take turns every 2 seconds in
// the order they became active; a message with a delay becomes active only
// once its time has come. Messages and progress change on any thread; what
// reaches the user interface goes to the controller's displayMessage and
// displayProgress on the main thread, never while the scheduler's lock is
// held. Shows nothing until a controller is set.
class DisplayMessageScheduler : public ThreadCallable<DisplayMessageScheduler> {
public:
    // Absolute time in seconds; the default is kelo::Date::currentAbsoluteTime.
    using Clock = std::function<double()>;

    // How long each message of a rotation stays on display.
    static constexpr double rotationSeconds = 2.0;
    // Reported progress reaches the display at most this often. Workers report
    // every chunk they decode; waking the main thread for each of them costs
    // the workers more than the display gains. The last change is always shown.
    static constexpr double progressIntervalSeconds = 0.05;

    DisplayMessageScheduler();
    // A scheduler that reads the time from `clock` (the shared one uses the
    // system time).
    explicit DisplayMessageScheduler(Clock clock);
    DisplayMessageScheduler(const DisplayMessageScheduler&) = delete;
    DisplayMessageScheduler& operator=(const DisplayMessageScheduler&) = delete;
    ~DisplayMessageScheduler() override;

    // The process-wide scheduler, made on first use; it lives until the
    // process ends.
    static std::shared_ptr<DisplayMessageScheduler> sharedInstance();

    // The controller that displays the messages (empty: none).
    void setController(std::shared_ptr<SonelloController> controller);

    // Any thread.
    void addMessage(std::shared_ptr<DisplayMessage> message);
    void removeMessage(std::shared_ptr<DisplayMessage> message);
    void messageHasChanged(std::shared_ptr<DisplayMessage> message);
    void progressHasChanged(std::shared_ptr<DisplayProgress> progress);

    // Main-thread entry points. The first is also run by the update timer.
    void _privateUpdateOnMainThread(std::shared_ptr<void>);
    void _privateUpdateMessagesOnMainThread(std::shared_ptr<void>);
    // The parameter, when given, points to a bool: restart the display.
    void _privateUpdateProgressOnMainThread(std::shared_ptr<void> restart);
    // Shows reported progress: at once, or from the timer that waits out the interval.
    void _privateShowReportedProgressOnMainThread(std::shared_ptr<void>);

private:
    // With the mutex held: makes the waiting messages due at `now` active.
    void _privateCheckWaitingMessagesOnMainThread(double now);
    void _privatePostUpdate();
    // Hands the current progress to the controller; `restart` restarts its display.
    void _privateShowProgress(bool restart);

    // Priority -> messages in the order they became active.
    std::map<int, std::vector<std::shared_ptr<DisplayMessage>>> _activeMessages;
    // Position of the shown message in the list of its priority.
    int _currentIndex = 0;
    std::shared_ptr<DisplayMessage> _currentMessage;
    std::shared_ptr<DisplayProgress> _currentProgress;
    double _shownSince = 0;
    std::map<double, std::shared_ptr<DisplayMessage>> _waitingMessagesByTime;
    std::map<std::shared_ptr<DisplayMessage>, double> _waitingMessagesByMessage;
    std::shared_ptr<ScheduledTimer> _updateTimer;
    // A reported progress change waits to be shown: further reports need no call.
    bool _progressUpdatePending = false;
    // When reported progress was last shown (restarts do not count).
    double _progressShownAt = -std::numeric_limits<double>::infinity();
    std::shared_ptr<ScheduledTimer> _progressTimer;
    std::shared_ptr<SonelloController> _controller;
    std::mutex _mutex;  // guards all of the above

    const Clock _clock;
};
