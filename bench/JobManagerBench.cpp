// The job engine's own cost: trivial jobs pushed through a JobManager (per
// job: the queue, the run lock, the finished callback on the main thread),
// with one worker and with one per processor, with and without a dependency
// chain; and the run lock alone against boost::shared_mutex and
// std::shared_mutex, uncontended.

#include <benchmark/benchmark.h>

#include "keloCore/CoreMainLoop.h"
#include "portable/jobs/JobManager.h"
#include "portable/jobs/ReadersWriterLock.h"

#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace {

class EmptyJob : public Job {
public:
    void work(std::shared_ptr<void>) override {}
    void jobHasFinishedMainThreadCallback() override {}
};

class CountingManager : public JobManager {
public:
    void allJobsHaveFinishedMainThreadCallback() override { finished = true; }
    std::atomic<bool> finished{false};
};

// Arguments: number of jobs, thread-count limit (0: every processor),
// chained (1: each job waits for the one before).
void BM_TrivialJobs(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool chained = state.range(2) != 0;
    for (auto _ : state) {
        auto manager = std::make_shared<CountingManager>();
        manager->setThreadCountLimit(static_cast<int>(state.range(1)));
        std::vector<std::shared_ptr<Job>> jobs;
        for (int i = 0; i < count; ++i)
            jobs.push_back(std::make_shared<EmptyJob>());
        if (chained)
            for (int i = 0; i + 1 < count; ++i)
                jobs[i]->addDependentJob(jobs[i + 1]);
        for (const auto& job : jobs)
            manager->addJob(job);
        manager->startWorking();
        kelo::CoreMainLoop::instance().runUntil([&] { return manager->finished.load(); });
        std::weak_ptr<CountingManager> weak = manager;
        manager.reset();
        kelo::CoreMainLoop::instance().runUntil([&] { return weak.expired(); });
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TrivialJobs)
    ->Args({2000, 1, 0})
    ->Args({2000, 0, 0})
    ->Args({2000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

template <class Lock>
void BM_SharedLockUncontended(benchmark::State& state) {
    Lock lock;
    for (auto _ : state) {
        lock.lock_shared();
        lock.unlock_shared();
    }
}
BENCHMARK_TEMPLATE(BM_SharedLockUncontended, ReadersWriterLock);
BENCHMARK_TEMPLATE(BM_SharedLockUncontended, boost::shared_mutex);
BENCHMARK_TEMPLATE(BM_SharedLockUncontended, std::shared_mutex);

}  // namespace

BENCHMARK_MAIN();
