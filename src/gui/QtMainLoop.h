#pragma once

#include "keloCore/MainLoop.h"

#include <QObject>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

class QTimer;

// The main loop of the window: queued calls and timers run on the Qt event
// loop of the main thread, so they also run while a modal dialog or a menu
// has its own loop. Calls that other threads queue in a burst are served
// together from one event, so that busy workers don't flood the event queue.
class QtMainLoop final : public QObject, public kelo::MainLoop {
    Q_OBJECT
public:
    // Make it on the main thread, after the QApplication.
    QtMainLoop();
    ~QtMainLoop() override;

    void post(std::function<void()> call) override;
    TimerId scheduleTimer(double seconds, bool repeats, std::function<void()> fired) override;
    void cancelTimer(TimerId id) override;

    // Runs what is queued now, without waiting (tests).
    void runPending();

protected:
    bool event(QEvent* event) override;

private:
    struct TimerEntry {
        QTimer* timer = nullptr;
        std::function<void()> fired;
        bool repeats = false;
    };
    void _privateServeQueue();
    void _privateStartTimer(TimerId id, double seconds);
    void _privateTimerFired(TimerId id);
    // Under _mutex: makes sure one event is on its way to serve the queue.
    void _privateWakeLocked();

    std::mutex _mutex;
    std::deque<std::function<void()>> _queue;
    bool _eventPending = false;
    TimerId _nextTimerId = 1;
    // Main thread only.
    std::map<TimerId, TimerEntry> _timers;
    // Timers scheduled from other threads whose start is still queued
    // (under _mutex), and those of them cancelled meanwhile (main thread).
    std::set<TimerId> _queuedStarts;
    std::set<TimerId> _cancelledBeforeStart;
};
