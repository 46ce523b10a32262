#include "portable/processing/SonelloPairedJob.h"

#include "keloCore/DebugLog.h"

#include <string>

void SonelloPairedJob::deleter(SonelloPairedJob* job) {
    if (!job)
        return;
    job->deleteJob();
    delete job;
}

SonelloPairedJob::SonelloPairedJob(std::shared_ptr<SonelloPairedJob> partner) : _partner(std::move(partner)) {}

SonelloPairedJob::~SonelloPairedJob() = default;

void SonelloPairedJob::work(std::shared_ptr<void> perThreadObject) {
    kelo::Logger::setCurrentThreadsName(("Dep" + std::to_string(threadNumber())).c_str());
    _privateRunOnce(perThreadObject);
}

void SonelloPairedJob::_privateRunOnce(const std::shared_ptr<void>& perThreadObject) {
    if (_partner) {
        // A closing half: it balances its opening half, so it works only
        // when that has worked. If the opening half has not (a graph whose
        // halves were taken out of order, or one dropped unrun), the opening
        // half is given up so that the pair stays balanced.
        std::lock_guard<std::mutex> partnerLock(_partner->_runMutex);
        std::lock_guard<std::mutex> lock(_runMutex);
        if (_hasRun.load(std::memory_order_relaxed))
            return;
        if (_partner->hasRun())
            pairedWork(perThreadObject);
        else
            _partner->_closingGivenUp = true;
        _hasRun.store(true, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> lock(_runMutex);
    if (_hasRun.load(std::memory_order_relaxed))
        return;
    if (!_closingGivenUp)
        pairedWork(perThreadObject);
    _hasRun.store(true, std::memory_order_release);
}

void SonelloPairedJob::deleteJob() {
    // A half dropped unrun. Only a closing half acts: it runs when its
    // opening half has run, else it gives the opening half up. Not renamed:
    // this may be any thread, the main thread included.
    if (!hasRun() && _partner)
        _privateRunOnce(nullptr);
}
