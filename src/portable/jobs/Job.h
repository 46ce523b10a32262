#pragma once

#include "portable/platformwrapper/ThreadCallable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One unit of background work, run by a JobManager on one of its worker
// threads. A job may wait for other jobs (addDependentJob) and is asked to
// stop by requestStop(), which its work() notices by polling stopRequested().
// Always owned by a std::shared_ptr.
class Job : public ThreadCallable<Job> {
public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() override;

    // Main thread, after work() has returned (also for jobs that were asked
    // to stop while running).
    virtual void jobHasFinishedMainThreadCallback() = 0;
    // The actual work, on a worker thread. `perThreadObject` is what the
    // manager's createPerThreadObject() made for this worker. work() must
    // catch its own failures: nothing is thrown out of a job.
    virtual void work(std::shared_ptr<void> perThreadObject) = 0;

    // Asks work() to return early. Any thread.
    void requestStop();
    // Whether requestStop() was called; cheap enough to poll in inner loops
    // (it may see the request one poll late).
    bool stopRequested() const { return _stopRequested.load(std::memory_order_relaxed); }

    // `other` must not start before this job has finished. Call while
    // building the job graph, before the jobs are added to a manager.
    void addDependentJob(std::shared_ptr<Job> other);
    // How many jobs this one still waits for.
    int32_t unfinishedDependencies();

    // Worker-side entry: stores the thread number, runs work(), then releases
    // the jobs that wait for this one.
    void _privateStart(std::shared_ptr<void> perThreadObject, int threadNumber);

protected:
    // The index (0 to thread count - 1) of the worker running this job; valid
    // inside work(). Jobs use it to name the thread while they work.
    int32_t threadNumber() const { return _threadNumber; }

private:
    int32_t _threadNumber = 0;

    std::mutex _stopMutex;
    // Written under _stopMutex, read without it (atomic so that the unlocked
    // read is well defined).
    std::atomic<bool> _stopRequested{false};

    std::vector<std::shared_ptr<Job>> _dependentJobs;

    std::mutex _dependencyMutex;
    int32_t _unfinishedDependencies = 0;
};
