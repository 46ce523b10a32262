#include "portable/jobs/JobManager.h"

#include "keloCore/DebugLog.h"
#include "keloCore/System.h"
#include "portable/platformwrapper/AutoreleasePool.h"

#include <algorithm>
#include <cstdio>
#include <thread>

JobManager::JobManager() : _workCondition(ConditionLock::create(0)) {}

JobManager::~JobManager() = default;

std::shared_ptr<void> JobManager::createPerThreadObject() {
    return nullptr;
}
void JobManager::wasCancelledCallback() {}
void JobManager::allJobsHaveFinishedMainThreadCallback() {}
void JobManager::threadHasStarted(std::shared_ptr<void>) {}
void JobManager::threadWillEnd(std::shared_ptr<void>) {}
void JobManager::willResumeMainThreadCallback() {}

void JobManager::setEndlessMode(bool endless) {
    std::lock_guard<std::mutex> lock(_endlessModeMutex);
    _endless = endless;
}

void JobManager::setThreadCountLimit(int limit) {
    _threadCountLimit = limit;
}

void JobManager::addJob(std::shared_ptr<Job> job) {
    std::lock_guard<std::mutex> lock(_jobsMutex);
    _waitingJobs.push_back(std::move(job));
    if (_privateIsEndless())
        _privateSetWorkCondition(1);  // wakes workers waiting for work
}

int JobManager::numberOfWaitingJobs() {
    std::lock_guard<std::mutex> lock(_jobsMutex);
    return static_cast<int>(_waitingJobs.size());
}

bool JobManager::wasCancelled() {
    std::lock_guard<std::mutex> lock(_jobsMutex);
    return _cancelled;
}

int JobManager::threadCountFor(int processors, int limit) {
    int count = processors;
    if (limit > 0)
        count = std::min(count, limit);
    // A machine that cannot tell its processor count still gets a worker:
    // without one the run would never report its end.
    return std::max(count, 1);
}

void JobManager::startWorking() {
    // Throws std::bad_weak_ptr before anything starts when no shared pointer
    // owns this manager.
    auto self = std::static_pointer_cast<JobManager>(shared_from_this());
    int count = threadCountFor(kelo::System::cores(), _threadCountLimit);
    {
        std::lock_guard<std::mutex> lock(_jobsMutex);
        _selfReference = self;
        _runningThreadCount = count;
    }
    for (int index = 0; index < count; ++index)
        callOnNewThread<&JobManager::_privateThreadedStartWorking>(std::make_shared<int>(index));
}

void JobManager::cancel() {
    // The dropped jobs are released after the lock: a job's destructor may
    // still do work (the closing half of a paired job does).
    std::list<std::shared_ptr<Job>> dropped;
    {
        std::lock_guard<std::mutex> lock(_jobsMutex);
        dropped.swap(_waitingJobs);
        for (const auto& job : _runningJobs)
            job->requestStop();
        _cancelled = true;
        setEndlessMode(false);
        _privateSetWorkCondition(1);  // workers waiting for work wake and end
    }
    resume();  // paused workers must be able to end
    wasCancelledCallback();
}

void JobManager::pause() {
    std::lock_guard<std::mutex> lock(_pauseStateMutex);
    if (_paused)
        return;
    {
        std::lock_guard<std::mutex> gate(_pauseGateMutex);
        _pauseGateClosed = true;
    }
    _paused = true;
}

void JobManager::resume() {
    std::lock_guard<std::mutex> lock(_pauseStateMutex);
    if (!_paused)
        return;
    callOnMainThread<&JobManager::_privatePerformWillResumeCallback>(nullptr, false);
    {
        std::lock_guard<std::mutex> gate(_pauseGateMutex);
        _pauseGateClosed = false;
    }
    _pauseGateOpened.notify_all();
    _paused = false;
}

void JobManager::_privatePerformWillResumeCallback(std::shared_ptr<void>) {
    willResumeMainThreadCallback();
}

void JobManager::_privatePerformHasFinishedCallbacks(std::shared_ptr<void>) {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard<std::mutex> lock(_finishedJobsMutex);
            if (_finishedJobs.empty()) {
                _finishedCallbackPending = false;
                return;
            }
            job = std::move(_finishedJobs.front());
            _finishedJobs.pop_front();
        }
        job->jobHasFinishedMainThreadCallback();
    }
}

void JobManager::_privatePerformAllHaveFinishedCallback(std::shared_ptr<void>) {
    // Every finished job is reported before the end of all work.
    _privatePerformHasFinishedCallbacks(nullptr);
    allJobsHaveFinishedMainThreadCallback();
}

bool JobManager::_privateIsEndless() {
    std::lock_guard<std::mutex> lock(_endlessModeMutex);
    return _endless;
}

void JobManager::_privatePassPauseGate() {
    std::unique_lock<std::mutex> gate(_pauseGateMutex);
    _pauseGateOpened.wait(gate, [this] { return !_pauseGateClosed; });
}

void JobManager::_privateSetWorkCondition(int condition) {
    // The lock offers only conditional tries, and a try also fails while a
    // waking worker briefly holds the mutex; so try both values until one
    // attempt gets it. Nobody holds it for longer than a check.
    for (;;) {
        if (_workCondition->trylockIfCondition(condition) || _workCondition->trylockIfCondition(1 - condition)) {
            _workCondition->unlockWithCondition(condition);
            return;
        }
        std::this_thread::yield();
    }
}

std::shared_ptr<Job> JobManager::_privateNextJob(const std::shared_ptr<Job>& previous) {
    _privatePassPauseGate();
    std::lock_guard<std::mutex> lock(_jobsMutex);
    if (previous) {
        auto it = std::find(_runningJobs.begin(), _runningJobs.end(), previous);
        if (it != _runningJobs.end())
            _runningJobs.erase(it);
    }
    std::shared_ptr<Job> next;
    for (auto it = _waitingJobs.begin(); it != _waitingJobs.end(); ++it) {
        if ((*it)->unfinishedDependencies() == 0) {
            next = std::move(*it);
            _waitingJobs.erase(it);
            _runningJobs.push_back(next);
            break;
        }
    }
    if (_waitingJobs.empty() && _privateIsEndless())
        _privateSetWorkCondition(0);
    return next;
}

void JobManager::_privateThreadedStartWorking(std::shared_ptr<void> workerIndex) {
    const int index = *std::static_pointer_cast<int>(workerIndex);
    char name[32];
    std::snprintf(name, sizeof name, "Job%d", index);
    kelo::Logger::setCurrentThreadsName(name);  // the log shows Job0, Job1, ...

    std::shared_ptr<void> perThreadObject = createPerThreadObject();
    threadHasStarted(perThreadObject);

    for (;;) {
        const bool endless = _privateIsEndless();
        if (!endless && numberOfWaitingJobs() == 0)
            break;
        if (endless) {
            // Wait for work before taking the run lock: a worker holding it
            // shared while it sleeps here would keep a worker that waits for
            // it exclusively (below) from ever being served, and that one in
            // turn would block every running worker's next job.
            _workCondition->lockWhenCondition(1);
            _workCondition->unlockWithCondition(1);
        }
        _runLock.lock_shared();
        void* pool = nullptr;
        std::shared_ptr<Job> previous;
        while (std::shared_ptr<Job> job = _privateNextJob(previous)) {
            pool = renewCocoaAutoreleasePool(pool, true);
            // A worker waiting for the exclusive lock gets its turn here.
            _runLock.unlock_shared();
            _runLock.lock_shared();
            job->_privateStart(perThreadObject, index);
            bool post;
            {
                std::lock_guard<std::mutex> lock(_finishedJobsMutex);
                _finishedJobs.push_back(job);
                post = !_finishedCallbackPending;
                _finishedCallbackPending = true;
            }
            if (post)
                callOnMainThread<&JobManager::_privatePerformHasFinishedCallbacks>(nullptr, false);
            previous = std::move(job);
        }
        renewCocoaAutoreleasePool(pool, false);
        _runLock.unlock_shared();
        if (numberOfWaitingJobs() > 0) {
            // Only jobs waiting for unfinished dependencies are left. Sleep
            // until every other worker has finished the job it is running;
            // one of those may have released a waiting job.
            _runLock.lock();
            _runLock.unlock();
        }
    }

    int remaining;
    {
        std::lock_guard<std::mutex> lock(_jobsMutex);
        remaining = --_runningThreadCount;
    }
    threadWillEnd(perThreadObject);
    if (remaining == 0) {
        callOnMainThread<&JobManager::_privatePerformAllHaveFinishedCallback>(nullptr, true);
        std::shared_ptr<JobManager> self;
        {
            std::lock_guard<std::mutex> lock(_jobsMutex);
            self = std::move(_selfReference);
        }
        // `self` may be the last owner: the manager can go here.
    }
}
