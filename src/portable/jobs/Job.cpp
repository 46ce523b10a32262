/*
 * Tracks each job's count of unfinished prerequisites. Adding a dependent raises that job's count
 * under its own mutex, and finishing work() lowers the count of every dependent, so a scheduler
 * reads zero only after all prerequisites have returned.
 */
#include "portable/jobs/Job.h"

#include <utility>

Job::~Job() = default;

void Job::requestStop() {
    std::lock_guard<std::mutex> lock(_stopMutex);
    _stopRequested.store(true, std::memory_order_relaxed);
}

void Job::addDependentJob(std::shared_ptr<Job> other) {
    {
        std::lock_guard<std::mutex> lock(other->_dependencyMutex);
        ++other->_unfinishedDependencies;
    }
    _dependentJobs.push_back(std::move(other));
}

int32_t Job::unfinishedDependencies() {
    std::lock_guard<std::mutex> lock(_dependencyMutex);
    return _unfinishedDependencies;
}

void Job::_privateStart(std::shared_ptr<void> perThreadObject, int threadNumber) {
    // This is stored before work() runs, so threadNumber() is already valid inside it.
    _threadNumber = threadNumber;
    work(std::move(perThreadObject));
    // From here on each dependent may be taken by an idle worker.
    for (const auto& dependent : _dependentJobs) {
        std::lock_guard<std::mutex> lock(dependent->_dependencyMutex);
        --dependent->_unfinishedDependencies;
    }
}
