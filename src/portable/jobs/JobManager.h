#pragma once

#include "portable/jobs/Job.h"
#include "portable/jobs/ReadersWriterLock.h"
#include "portable/platformwrapper/ConditionLock.h"
#include "portable/platformwrapper/ThreadCallable.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

// Runs jobs on a pool of worker threads, in the order they were added, each
// job once the jobs it depends on have finished. One worker per processor,
// or fewer by setThreadCountLimit. Reports every finished job and, once, the
// end of all work to the main thread. Can be paused, resumed and cancelled;
// in endless mode the workers stay and wait for further jobs until cancel().
//
// Callbacks and their threads, in the order they occur for one run:
//   createPerThreadObject, threadHasStarted    each worker, before its first job
//   Job::work                                  a worker, per job
//   Job::jobHasFinishedMainThreadCallback      main, per job, in finishing order
//   willResumeMainThreadCallback               main, after resume() of a paused manager
//   wasCancelledCallback                       the caller of cancel(), inside it
//   threadWillEnd                              each worker, when it runs out of work
//   allJobsHaveFinishedMainThreadCallback      main, once, after every other callback
//
// Always owned by a std::shared_ptr; while workers run, the manager keeps
// itself alive, so its creator may drop it. The destructor neither cancels
// nor waits.
class JobManager : public ThreadCallable<JobManager> {
public:
    JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;
    ~JobManager() override;

    // Starts the workers. Subclasses override it to prepare their jobs and
    // then call this. Fails with std::bad_weak_ptr (before any thread starts)
    // on a manager that no shared pointer owns.
    virtual void startWorking();
    // Called once on each worker thread when it starts; the object is handed
    // to every job that worker runs. Default: an empty pointer.
    virtual std::shared_ptr<void> createPerThreadObject();
    virtual void wasCancelledCallback();
    virtual void allJobsHaveFinishedMainThreadCallback();
    virtual void threadHasStarted(std::shared_ptr<void> perThreadObject);
    virtual void threadWillEnd(std::shared_ptr<void> perThreadObject);
    virtual void willResumeMainThreadCallback();

    void setEndlessMode(bool endless);
    // 0 or less: no limit. Not synchronised: set it before startWorking().
    void setThreadCountLimit(int limit);
    // Any thread, any time. Without endless mode, a job added after every
    // worker has ended is never run.
    void addJob(std::shared_ptr<Job> job);
    int numberOfWaitingJobs();

    // Drops the waiting jobs (they never run and get no callback), asks the
    // running ones to stop, ends endless mode and lets the workers end.
    void cancel();
    // Running jobs continue; no worker takes a new job until resume().
    // Call pause() and resume() from the same thread (the main thread).
    void pause();
    void resume();
    bool wasCancelled();

    // How many workers a run starts on a machine with `processors` processors.
    static int threadCountFor(int processors, int limit);

    // Main-thread entry points.
    void _privatePerformHasFinishedCallbacks(std::shared_ptr<void>);
    void _privatePerformAllHaveFinishedCallback(std::shared_ptr<void>);
    void _privatePerformWillResumeCallback(std::shared_ptr<void>);
    // Worker entry point; the parameter points to the worker's index (an int).
    void _privateThreadedStartWorking(std::shared_ptr<void> workerIndex);

private:
    std::shared_ptr<Job> _privateNextJob(const std::shared_ptr<Job>& previous);
    bool _privateIsEndless();
    void _privatePassPauseGate();
    // Stores `condition` in the work condition whatever it held before.
    void _privateSetWorkCondition(int condition);

    // Guards the two lists, the running-thread count, the self reference and
    // the cancelled flag.
    std::mutex _jobsMutex;
    std::list<std::shared_ptr<Job>> _waitingJobs;
    std::list<std::shared_ptr<Job>> _runningJobs;
    // Held shared by each worker while it runs a job; taken exclusively by an
    // idle worker to wait until every other worker finished its current job.
    ReadersWriterLock _runLock;
    int32_t _runningThreadCount = 0;
    std::shared_ptr<JobManager> _selfReference;

    std::mutex _finishedJobsMutex;
    std::deque<std::shared_ptr<Job>> _finishedJobs;
    bool _finishedCallbackPending = false;

    // The pause gate: closed while paused; workers pass it before taking a
    // job. A flag with a condition rather than a held mutex, so that a
    // manager paused when it goes away is destroyed cleanly.
    std::mutex _pauseGateMutex;
    std::condition_variable _pauseGateOpened;
    bool _pauseGateClosed = false;

    std::mutex _pauseStateMutex;
    bool _paused = false;

    std::mutex _endlessModeMutex;
    bool _endless = false;

    // In endless mode 1 while waiting jobs exist, 0 when there are none.
    std::shared_ptr<ConditionLock> _workCondition;

    int32_t _threadCountLimit = 0;
    bool _cancelled = false;
};
