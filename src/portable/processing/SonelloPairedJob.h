#pragma once

#include "portable/jobs/Job.h"

#include <atomic>
#include <memory>
#include <mutex>

// One half of a pair of jobs whose effects must balance: the closing half
// (which has the opening half as its partner) runs whenever the opening half
// has run, also when the manager was cancelled and dropped the closing half
// from its queue: then it runs when its last reference goes, on whichever
// thread drops it. A pair whose opening half never ran does nothing at all.
//
// Always owned through a shared pointer whose deleter is
// SonelloPairedJob::deleter (the subclasses' create functions see to it).
class SonelloPairedJob : public Job {
public:
    // Runs a closing half that was dropped unrun, then deletes the job.
    static void deleter(SonelloPairedJob* job);

    explicit SonelloPairedJob(std::shared_ptr<SonelloPairedJob> partner = nullptr);
    ~SonelloPairedJob() override;

    void setPartner(std::shared_ptr<SonelloPairedJob> partner) { _partner = std::move(partner); }
    const std::shared_ptr<SonelloPairedJob>& partner() const { return _partner; }
    bool hasRun() const { return _hasRun.load(std::memory_order_acquire); }

    // Names the thread "Dep%d" and runs pairedWork().
    void work(std::shared_ptr<void> perThreadObject) override;
    // What the half does.
    virtual void pairedWork(std::shared_ptr<void> perThreadObject) = 0;

    // Called by the deleter just before the job is destroyed.
    void deleteJob();

private:
    // Runs pairedWork at most once: an opening half unless its closing half
    // gave it up, a closing half only after its opening half has run. A
    // closing half holds its partner's run mutex throughout, so it never
    // works while its opening half still does.
    void _privateRunOnce(const std::shared_ptr<void>& perThreadObject);

    std::shared_ptr<SonelloPairedJob> _partner;
    std::atomic<bool> _hasRun{false};

    // Guards _closingGivenUp and is held while pairedWork runs.
    std::mutex _runMutex;
    // Set on an opening half whose closing half was dropped before the
    // opening half had run: the opening half then does nothing either.
    bool _closingGivenUp = false;
};
