#include "gui/QtMainLoop.h"

#include "keloCore/Thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QEvent::Type kServeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A call that throws is dropped, as the loop's contract says.
void runGuarded(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

QtMainLoop::QtMainLoop() = default;

QtMainLoop::~QtMainLoop() {
    for (auto& [id, entry] : _timers) delete entry.timer;
}

void QtMainLoop::_privateWakeLocked() {
    if (_eventPending) return;
    _eventPending = true;
    QCoreApplication::postEvent(this, new QEvent(kServeEvent));
}

void QtMainLoop::post(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.push_back(std::move(call));
    _privateWakeLocked();
}

bool QtMainLoop::event(QEvent* event) {
    if (event->type() != kServeEvent) return QObject::event(event);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _eventPending = false;
    }
    _privateServeQueue();
    return true;
}

void QtMainLoop::_privateServeQueue() {
    // A burst is served for at most a few milliseconds, then painting and
    // input get their turn; the rest follows from the next event.
    QElapsedTimer clock;
    clock.start();
    while (true) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_queue.empty()) return;
            call = std::move(_queue.front());
            _queue.pop_front();
            // A call may open a modal dialog whose loop must go on serving
            // the calls behind it (a worker may be waiting for one).
            if (!_queue.empty()) _privateWakeLocked();
        }
        runGuarded(call);
        if (clock.elapsed() > 8) return;
    }
}

void QtMainLoop::runPending() {
    QCoreApplication::sendPostedEvents(this, kServeEvent);
    _privateServeQueue();
}

kelo::MainLoop::TimerId QtMainLoop::scheduleTimer(double seconds, bool repeats, std::function<void()> fired) {
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        id = _nextTimerId++;
    }
    auto start = [this, id, seconds, repeats, fired = std::move(fired)]() mutable {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _queuedStarts.erase(id);
        }
        if (_cancelledBeforeStart.erase(id)) return;
        TimerEntry& entry = _timers[id];
        entry.fired = std::move(fired);
        entry.repeats = repeats;
        _privateStartTimer(id, seconds);
    };
    if (kelo::Thread::isMainThread()) {
        start();
    } else {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _queuedStarts.insert(id);
        }
        post(std::move(start));
    }
    return id;
}

void QtMainLoop::_privateStartTimer(TimerId id, double seconds) {
    TimerEntry& entry = _timers[id];
    entry.timer = new QTimer(this);
    entry.timer->setSingleShot(!entry.repeats);
    entry.timer->setTimerType(Qt::PreciseTimer);
    connect(entry.timer, &QTimer::timeout, this, [this, id] { _privateTimerFired(id); });
    const double ms = std::clamp(seconds * 1000.0, 0.0, 2.0e9);
    entry.timer->start(static_cast<int>(std::lround(ms)));
}

void QtMainLoop::_privateTimerFired(TimerId id) {
    auto found = _timers.find(id);
    if (found == _timers.end()) return;
    if (found->second.repeats) {
        // Copied: the callback may cancel its own timer.
        std::function<void()> fired = found->second.fired;
        runGuarded(fired);
        return;
    }
    // A one-shot timer releases its callback (and what it holds) once fired.
    std::function<void()> fired = std::move(found->second.fired);
    found->second.timer->deleteLater();
    _timers.erase(found);
    runGuarded(fired);
}

void QtMainLoop::cancelTimer(TimerId id) {
    if (!kelo::Thread::isMainThread()) {
        post([this, id] { cancelTimer(id); });
        return;
    }
    auto found = _timers.find(id);
    if (found == _timers.end()) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_queuedStarts.count(id)) _cancelledBeforeStart.insert(id);
        return;
    }
    found->second.timer->stop();
    found->second.timer->deleteLater();
    // A callback that cancels itself stays alive until it returns: the
    // running copy in _privateTimerFired holds it.
    _timers.erase(found);
}
