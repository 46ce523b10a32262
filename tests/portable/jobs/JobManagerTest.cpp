// SONELLO_THREADED_TEST
#include "portable/jobs/JobManager.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/DebugLog.h"
#include "keloCore/System.h"
#include "keloCore/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The shared main loop; the manager's main-thread callbacks only run while the test serves it.
kelo::CoreMainLoop& loop() {
    return kelo::CoreMainLoop::instance();
}

// What happened during a run, in the order it happened, from every thread.
class EventLog {
public:
    // Workers and the main thread all add events, so every access takes the mutex.
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(std::move(event));
    }
    // Returns a copy, so callers can search it without holding the lock while other threads keep
    // adding.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }
    int count(const std::string& event) {
        auto all = events();
        return static_cast<int>(std::count(all.begin(), all.end(), event));
    }
    // Position of the first `event`, -1 when absent.
    int indexOf(const std::string& event) {
        auto all = events();
        auto it = std::find(all.begin(), all.end(), event);
        return it == all.end() ? -1 : static_cast<int>(it - all.begin());
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _events;
};

// A job that logs "start X" / "end X" around a work function and "done X"
// in its main-thread callback.
class TestJob : public Job {
public:
    // An empty body is allowed; work() then only logs start and end.
    TestJob(std::string name, std::shared_ptr<EventLog> log, std::function<void(TestJob&)> body = {})
        : name(std::move(name)), _log(std::move(log)), _body(std::move(body)) {}

    // Keeps the per-thread object and the worker number it ran on, so tests can match them with
    // the manager's records.
    void work(std::shared_ptr<void> perThreadObject) override {
        seenPerThreadObject = perThreadObject;
        worker = threadNumber();
        _log->add("start " + name);
        if (_body)
            _body(*this);
        _log->add("end " + name);
        // Counted after "end" is logged, so a nonzero count means the body has returned.
        ++workCount;
    }
    void jobHasFinishedMainThreadCallback() override {
        callbackOnMainThread = kelo::Thread::isMainThread();
        _log->add("done " + name);
        ++callbackCount;
    }
    // Makes the protected stop check available to job bodies written as lambdas.
    bool isStopRequested() const { return stopRequested(); }

    const std::string name;
    std::shared_ptr<void> seenPerThreadObject;
    // Atomics, since a worker thread writes them and the main thread reads them.
    std::atomic<int> worker{-1};
    std::atomic<int> workCount{0};
    int callbackCount = 0;  // main thread only
    bool callbackOnMainThread = false;

private:
    std::shared_ptr<EventLog> _log;
    std::function<void(TestJob&)> _body;
};

// Records every hook of the manager.
class RecordingManager : public JobManager {
public:
    explicit RecordingManager(std::shared_ptr<EventLog> log) : _log(std::move(log)) {}

    // Each call makes a new int numbered by the running count, so each worker's object is a
    // distinct pointer that tests can trace.
    std::shared_ptr<void> createPerThreadObject() override {
        auto object = std::make_shared<int>(++perThreadObjectsMade);
        return object;
    }
    void threadHasStarted(std::shared_ptr<void> perThreadObject) override {
        // The thread's name is read before the lock and recorded, so a test can check how workers
        // are named.
        std::string name = kelo::Logger::currentThreadsNameUTF8();
        std::lock_guard<std::mutex> lock(_mutex);
        threadNames.insert(name);
        startedWith.insert(perThreadObject.get());
        // Stays true once any start hook has run on the main thread.
        startedOnMainThread = startedOnMainThread || kelo::Thread::isMainThread();
        _log->add("threadHasStarted");
    }
    void threadWillEnd(std::shared_ptr<void> perThreadObject) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Compared with startedWith, to show that each worker's end hook gets the same object as
        // its start hook.
        endedWith.insert(perThreadObject.get());
        _log->add("threadWillEnd");
    }
    void wasCancelledCallback() override { _log->add("wasCancelled"); }
    void willResumeMainThreadCallback() override {
        EXPECT_TRUE(kelo::Thread::isMainThread());
        _log->add("willResume");
    }
    void allJobsHaveFinishedMainThreadCallback() override {
        EXPECT_TRUE(kelo::Thread::isMainThread());
        _log->add("allFinished");
        ++allFinished;
    }

    std::atomic<int> perThreadObjectsMade{0};
    // Guards the sets and the flag, which the start and end hooks change from worker threads.
    std::mutex _mutex;
    std::set<void*> startedWith, endedWith;
    std::set<std::string> threadNames;
    bool startedOnMainThread = false;
    std::atomic<int> allFinished{0};

private:
    std::shared_ptr<EventLog> _log;
};

// A limit of 0 means no limit (see the first test), so this is the worker count of a run with the
// default limit.
int processors() {
    return JobManager::threadCountFor(kelo::System::cores(), 0);
}

// Serves the main loop until the manager has reported the end of its run
// and then gone (its last worker dropped it), so that no worker outlives
// the test. The test must have dropped its own pointer.
::testing::AssertionResult runUntilManagerIsGone(const std::weak_ptr<RecordingManager>& manager,
                                                 const std::function<bool()>& finished) {
    // Two phases, each bounded at 60 seconds: first the end callback, then the release of the
    // manager; the failure message says which one never came.
    if (!loop().runUntil(finished, std::chrono::seconds(60)))
        return ::testing::AssertionFailure() << "the run did not finish";
    if (!loop().runUntil([&] { return manager.expired(); }, std::chrono::seconds(60)))
        return ::testing::AssertionFailure() << "the manager stayed alive after its run";
    return ::testing::AssertionSuccess();
}

// Blocks a job until the test opens it.
struct Latch {
    std::atomic<bool> open{false};
    // Polls every 200 µs; `open` is atomic, so a value set on the main thread is seen by the
    // waiting worker.
    void wait() const {
        while (!open)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

}  // namespace

TEST(JobManager, ThreadCountIsTheProcessorCountOrTheSmallerLimit) {
    struct Case {
        int processors, limit, expected;
    };
    // A limit of 0 or below means no limit, a limit above the processor count is cut to it, and 0
    // processors still gives one thread.
    for (Case c : {Case{8, 0, 8}, Case{8, -1, 8}, Case{8, -100, 8}, Case{8, 3, 3}, Case{8, 16, 8}, Case{8, 8, 8},
                   Case{1, 4, 1}, Case{0, 0, 1}, Case{0, 3, 1}})
        EXPECT_EQ(JobManager::threadCountFor(c.processors, c.limit), c.expected)
            << c.processors << " processors, limit " << c.limit;
}

TEST(JobManager, WithoutJobsEveryWorkerEndsAndTheEndIsReportedOnce) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    // The weak pointer lets the test see when the manager has been released without keeping it
    // alive.
    std::weak_ptr<RecordingManager> weak = manager;
    manager->startWorking();
    manager.reset();  // the manager keeps itself alive while it runs
    ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") > 0; }));
    // Nothing more is queued after the end: run what is pending.
    loop().runPending();
    EXPECT_EQ(log->count("allFinished"), 1);
    EXPECT_EQ(log->count("threadHasStarted"), processors());
    EXPECT_EQ(log->count("threadWillEnd"), processors());
    // The end comes after every worker's threadWillEnd.
    auto events = log->events();
    EXPECT_EQ(events.back(), "allFinished");
}

TEST(JobManager, ManagerWithoutSharedOwnerCannotStart) {
    auto log = std::make_shared<EventLog>();
    RecordingManager onStack(log);
    // A manager not owned by a shared_ptr throws from startWorking, and no hook or callback runs.
    EXPECT_THROW(onStack.startWorking(), std::bad_weak_ptr);
    loop().runPending();
    EXPECT_TRUE(log->events().empty());
}

TEST(JobManager, LimitOfOneRunsOneWorkerWithItsOwnPerThreadObject) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    manager->setThreadCountLimit(1);
    std::vector<std::shared_ptr<TestJob>> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(std::make_shared<TestJob>(std::to_string(i), log));
        manager->addJob(jobs.back());
    }
    std::weak_ptr<RecordingManager> weak = manager;
    auto* raw = manager.get();
    manager->startWorking();
    // A second owner keeps `raw` valid while its sets are read; the owner is dropped at the end
    // and the test waits for the release.
    auto keep = manager;  // read its records after the run
    manager.reset();
    ASSERT_TRUE(loop().runUntil([&] { return raw->allFinished > 0; }));
    EXPECT_EQ(log->count("threadHasStarted"), 1);
    EXPECT_EQ(raw->perThreadObjectsMade, 1);
    // Worker hooks run on worker threads, never on the main thread.
    EXPECT_FALSE(raw->startedOnMainThread);
    for (const auto& job : jobs) {
        EXPECT_EQ(job->worker, 0);
        EXPECT_EQ(job->workCount, 1);
        EXPECT_EQ(job->callbackCount, 1);
        EXPECT_TRUE(job->callbackOnMainThread);
        ASSERT_TRUE(job->seenPerThreadObject);
        // The object each job saw is one the manager handed to a starting worker.
        EXPECT_EQ(raw->startedWith.count(job->seenPerThreadObject.get()), 1u);
    }
    EXPECT_EQ(raw->startedWith, raw->endedWith);
    // One worker runs the jobs in the order added.
    std::vector<std::string> starts;
    for (const auto& e : log->events())
        if (e.rfind("start ", 0) == 0)
            starts.push_back(e.substr(6));
    EXPECT_EQ(starts, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    keep.reset();
    ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }));
}

TEST(JobManager, DefaultThreadCountUsesEveryProcessorAndNumbersTheWorkers) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    manager->setThreadCountLimit(1000);
    const int n = processors();
    // Each job waits until all workers have one, so every worker gets a job.
    std::atomic<int> busy{0};
    std::vector<std::shared_ptr<TestJob>> jobs;
    for (int i = 0; i < n; ++i) {
        jobs.push_back(std::make_shared<TestJob>(std::to_string(i), log, [&](TestJob&) {
            ++busy;
            while (busy < n)
                std::this_thread::yield();
        }));
        manager->addJob(jobs.back());
    }
    std::weak_ptr<RecordingManager> weak = manager;
    manager->startWorking();
    auto keep = manager;
    manager.reset();
    ASSERT_TRUE(loop().runUntil([&] { return log->count("allFinished") == 1; }));
    EXPECT_EQ(log->count("threadHasStarted"), n);
    std::set<int> workers;
    for (const auto& job : jobs)
        workers.insert(job->worker);
    std::set<int> expected;
    for (int i = 0; i < n; ++i)
        expected.insert(i);
    EXPECT_EQ(workers, expected);
    std::set<std::string> names;
    for (int i = 0; i < n; ++i)
        names.insert("Job" + std::to_string(i));
    EXPECT_EQ(keep->threadNames, names);
    keep.reset();
    ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }));
}

// Jobs A and B with B depending on A, added as B, A.
TEST(JobManager, DependentJobStartsOnlyAfterItsDependencyReturned) {
    // Repeated with one, two and four workers, so the rule holds both when B could run beside A
    // and when a single worker takes jobs in order.
    for (int limit : {1, 2, 4}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        auto log = std::make_shared<EventLog>();
        auto manager = std::make_shared<RecordingManager>(log);
        manager->setThreadCountLimit(limit);
        Latch releaseA;
        auto a = std::make_shared<TestJob>("A", log, [&](TestJob&) { releaseA.wait(); });
        auto b = std::make_shared<TestJob>("B", log);
        // Makes B wait for A: B counts one unfinished dependency, A none.
        a->addDependentJob(b);
        EXPECT_EQ(b->unfinishedDependencies(), 1);
        EXPECT_EQ(a->unfinishedDependencies(), 0);
        // B is added first, so a worker that ignored dependencies would start B before A.
        manager->addJob(b);
        manager->addJob(a);
        std::weak_ptr<RecordingManager> weak = manager;
        manager->startWorking();
        manager.reset();
        ASSERT_TRUE(loop().runUntil([&] { return log->indexOf("start A") >= 0; }));
        // While A is held by the latch, B has not started, even with free workers.
        EXPECT_EQ(log->indexOf("start B"), -1);
        releaseA.open = true;
        ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") == 1; }));
        EXPECT_LT(log->indexOf("end A"), log->indexOf("start B"));
        EXPECT_EQ(b->unfinishedDependencies(), 0);
        EXPECT_EQ(a->callbackCount, 1);
        EXPECT_EQ(b->callbackCount, 1);
        EXPECT_LT(log->indexOf("done B"), log->indexOf("allFinished"));
    }
}

TEST(JobManager, FinishedCallbacksComeInFinishingOrderBeforeTheEnd) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    manager->setThreadCountLimit(2);
    // Both jobs must run at once, which needs two workers.
    if (processors() < 2)
        GTEST_SKIP() << "needs two processors";
    Latch releaseFirst, releaseSecond;
    auto first = std::make_shared<TestJob>("first", log, [&](TestJob&) { releaseFirst.wait(); });
    auto second = std::make_shared<TestJob>("second", log, [&](TestJob&) { releaseSecond.wait(); });
    manager->addJob(first);
    manager->addJob(second);
    std::weak_ptr<RecordingManager> weak = manager;
    manager->startWorking();
    manager.reset();
    ASSERT_TRUE(loop().runUntil([&] { return log->indexOf("start first") >= 0 && log->indexOf("start second") >= 0; }));
    // The second job's callback arrives while the first job is still running; callbacks aren't
    // held back to keep the order in which jobs were added.
    releaseSecond.open = true;  // the job added last finishes first
    ASSERT_TRUE(loop().runUntil([&] { return second->callbackCount == 1; }));
    EXPECT_EQ(first->callbackCount, 0);
    releaseFirst.open = true;
    ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") == 1; }));
    EXPECT_LT(log->indexOf("done second"), log->indexOf("done first"));
    EXPECT_LT(log->indexOf("done first"), log->indexOf("allFinished"));
}

// The last worker waits for the end callback, which first delivers every
// finished job still queued: nothing is left for later.
TEST(JobManager, EveryCallbackRunsBeforeTheEndEvenWhenTheMainThreadWasBusy) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    std::vector<std::shared_ptr<TestJob>> jobs;
    for (int i = 0; i < 200; ++i) {
        jobs.push_back(std::make_shared<TestJob>(std::to_string(i), log));
        manager->addJob(jobs.back());
    }
    std::weak_ptr<RecordingManager> weak = manager;
    manager->startWorking();
    manager.reset();
    // Keep the main thread away from the loop until all work is done.
    while (log->count("threadWillEnd") < processors())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") == 1; }));
    auto events = log->events();
    int end = log->indexOf("allFinished");
    for (const auto& job : jobs) {
        EXPECT_EQ(job->callbackCount, 1) << job->name;
        EXPECT_LT(log->indexOf("done " + job->name), end);
    }
    // The end is the very last event; no job callback comes after it.
    EXPECT_EQ(end, static_cast<int>(events.size()) - 1);
}

TEST(JobManager, CancelDropsWaitingJobsAndStopsRunningOnes) {
    for (int limit : {1, 2}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        auto log = std::make_shared<EventLog>();
        auto manager = std::make_shared<RecordingManager>(log);
        manager->setThreadCountLimit(limit);
        // Running jobs return only when asked to stop.
        auto untilStopped = [](TestJob& job) {
            while (!job.isStopRequested())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        std::vector<std::shared_ptr<TestJob>> running, waiting;
        // One running job per worker, so every worker is occupied and the five other jobs stay in
        // the queue.
        const int runningCount = std::min(limit, processors());
        for (int i = 0; i < runningCount; ++i) {
            running.push_back(std::make_shared<TestJob>("r" + std::to_string(i), log, untilStopped));
            manager->addJob(running.back());
        }
        for (int i = 0; i < 5; ++i) {
            waiting.push_back(std::make_shared<TestJob>("w" + std::to_string(i), log));
            manager->addJob(waiting.back());
        }
        std::weak_ptr<RecordingManager> weak = manager;
        manager->startWorking();
        // Waits until each running job has started before cancelling.
        ASSERT_TRUE(loop().runUntil([&] {
            return std::all_of(running.begin(), running.end(),
                               [&](const auto& j) { return log->indexOf("start " + j->name) >= 0; });
        }));
        EXPECT_FALSE(manager->wasCancelled());
        manager->cancel();
        // The cancel callback runs inside cancel(), on the calling thread.
        EXPECT_EQ(log->count("wasCancelled"), 1);
        EXPECT_TRUE(manager->wasCancelled());
        // Cancelling empties the queue at once.
        EXPECT_EQ(manager->numberOfWaitingJobs(), 0);
        ASSERT_TRUE(loop().runUntil([&] { return manager->allFinished == 1; }));
        EXPECT_TRUE(manager->wasCancelled());  // stays true after the run
        manager.reset();
        for (const auto& job : running) {
            EXPECT_TRUE(job->isStopRequested());
            EXPECT_EQ(job->callbackCount, 1);
            EXPECT_LT(log->indexOf("done " + job->name), log->indexOf("allFinished"));
        }
        // Dropped jobs never ran, got no callback and were never asked to stop.
        for (const auto& job : waiting) {
            EXPECT_EQ(job->workCount, 0);
            EXPECT_EQ(job->callbackCount, 0);
            EXPECT_FALSE(job->isStopRequested());
        }
        // The run's end callback came exactly once, even after the manager was released.
        ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }));
        EXPECT_EQ(log->count("allFinished"), 1);
    }
}

TEST(JobManager, PauseStopsNewJobsUntilResume) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    // One worker, so the second job can only start after the first and only if the pause lets it.
    manager->setThreadCountLimit(1);
    Latch releaseFirst;
    auto first = std::make_shared<TestJob>("first", log, [&](TestJob&) { releaseFirst.wait(); });
    auto second = std::make_shared<TestJob>("second", log);
    manager->addJob(first);
    manager->addJob(second);
    std::weak_ptr<RecordingManager> weak = manager;
    manager->startWorking();
    ASSERT_TRUE(loop().runUntil([&] { return log->indexOf("start first") >= 0; }));
    manager->pause();
    // Pausing twice must take a single resume to undo, as checked below.
    manager->pause();  // a second pause changes nothing
    releaseFirst.open = true;
    // The job that was already running still finishes and gets its callback during the pause.
    ASSERT_TRUE(loop().runUntil([&] { return first->callbackCount == 1; }));
    // The worker stands at the gate: give it every chance to pass wrongly.
    loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(log->indexOf("start second"), -1);
    EXPECT_EQ(manager->numberOfWaitingJobs(), 1);
    EXPECT_EQ(log->count("willResume"), 0);
    // Resuming from the main thread calls willResume at once, before any worker continues.
    manager->resume();
    EXPECT_EQ(log->count("willResume"), 1);  // called on the main thread: at once
    manager->resume();  // not paused any more: nothing
    manager.reset();
    ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") == 1; }));
    EXPECT_EQ(log->count("willResume"), 1);
    EXPECT_EQ(second->callbackCount, 1);
    // The resume callback came before the held job started.
    EXPECT_LT(log->indexOf("willResume"), log->indexOf("start second"));
}

TEST(JobManager, CancelWhilePausedEndsTheRun) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    manager->setThreadCountLimit(1);
    Latch releaseFirst;
    auto first = std::make_shared<TestJob>("first", log, [&](TestJob&) { releaseFirst.wait(); });
    auto second = std::make_shared<TestJob>("second", log);
    manager->addJob(first);
    manager->addJob(second);
    std::weak_ptr<RecordingManager> weak = manager;
    manager->startWorking();
    ASSERT_TRUE(loop().runUntil([&] { return log->indexOf("start first") >= 0; }));
    manager->pause();
    releaseFirst.open = true;
    ASSERT_TRUE(loop().runUntil([&] { return first->callbackCount == 1; }));
    manager->cancel();
    manager.reset();
    ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") == 1; }));
    EXPECT_EQ(second->workCount, 0);
    EXPECT_EQ(second->callbackCount, 0);
    // Cancelling a paused run resumes it first, so willResume is logged once and comes before
    // wasCancelled; the queued job is dropped rather than run.
    EXPECT_EQ(log->count("willResume"), 1);
    EXPECT_LT(log->indexOf("willResume"), log->indexOf("wasCancelled"));
}

TEST(JobManager, EndlessWorkersPickUpJobsAddedLaterAndEndOnCancel) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    // In endless mode workers with an empty queue wait for new jobs instead of ending the run.
    manager->setEndlessMode(true);
    std::weak_ptr<RecordingManager> weak = manager;
    manager->startWorking();
    // Workers with nothing to do wait; the run does not end on its own.
    ASSERT_TRUE(loop().runUntil([&] { return log->count("threadHasStarted") == processors(); }));
    // Serves the loop for 50 ms to show that idle workers do not end by themselves.
    loop().runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(log->count("threadWillEnd"), 0);

    auto fromMain = std::make_shared<TestJob>("main", log);
    manager->addJob(fromMain);
    ASSERT_TRUE(loop().runUntil([&] { return fromMain->callbackCount == 1; }));

    // Workers went idle again; a job added from another thread wakes them.
    auto fromWorker = std::make_shared<TestJob>("other", log);
    // Adding from a thread other than the main one must wake an idle worker just the same.
    std::thread adder([&] { manager->addJob(fromWorker); });
    adder.join();
    ASSERT_TRUE(loop().runUntil([&] { return fromWorker->callbackCount == 1; }));
    EXPECT_EQ(log->count("allFinished"), 0);

    // Turning endless mode off alone does not wake the waiting workers;
    // cancel() does.
    manager->cancel();
    // The manager is released after cancel; the run still ends, and every worker reaches its end
    // hook.
    manager.reset();
    ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") == 1; }));
    EXPECT_EQ(log->count("threadWillEnd"), processors());
}

TEST(JobManager, EndlessJobsWithDependenciesAddedInBatches) {
    auto log = std::make_shared<EventLog>();
    auto manager = std::make_shared<RecordingManager>(log);
    manager->setEndlessMode(true);
    std::weak_ptr<RecordingManager> weak = manager;
    manager->startWorking();
    std::vector<std::shared_ptr<TestJob>> all;
    for (int batch = 0; batch < 20; ++batch) {
        // A chain added back to front: each waits for the one before.
        std::vector<std::shared_ptr<TestJob>> chain;
        for (int i = 0; i < 4; ++i)
            chain.push_back(std::make_shared<TestJob>(std::to_string(batch) + "." + std::to_string(i), log));
        for (int i = 0; i + 1 < 4; ++i)
            chain[i]->addDependentJob(chain[i + 1]);
        // Added last to first, so each job is queued before the job it waits for.
        for (int i = 3; i >= 0; --i)
            manager->addJob(chain[i]);
        all.insert(all.end(), chain.begin(), chain.end());
        // Each batch runs to its last job before the next is added, so the workers go idle in
        // between.
        ASSERT_TRUE(loop().runUntil([&] { return chain.back()->callbackCount == 1; }));
        for (int i = 0; i + 1 < 4; ++i)
            EXPECT_LT(log->indexOf("end " + chain[i]->name), log->indexOf("start " + chain[i + 1]->name));
    }
    manager->cancel();
    manager.reset();
    ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") == 1; }));
    for (const auto& job : all) {
        // Every job of every batch ran and got its callback exactly once.
        EXPECT_EQ(job->workCount, 1);
        EXPECT_EQ(job->callbackCount, 1);
    }
}

// Many small jobs with random dependencies (always on jobs of lower number,
// so the graph has no cycle), added in random order, with random pauses.
TEST(JobManager, ManySmallJobsWithRandomDependencies) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const int count = 400;
        auto log = std::make_shared<EventLog>();
        auto manager = std::make_shared<RecordingManager>(log);
        // The limits cycle over the seeds: 1, 2, 3, 0 (all processors) and 1.
        manager->setThreadCountLimit(static_cast<int>(seed % 4));  // 0 (all processors) to 3
        // A shared counter stamps each start and end, so comparing stamps orders events across
        // threads.
        std::atomic<int> clock{0};
        std::vector<std::atomic<int>> startedAt(count), endedAt(count);
        std::vector<std::shared_ptr<TestJob>> jobs;
        std::vector<std::vector<int>> dependencies(count);
        for (int i = 0; i < count; ++i)
            jobs.push_back(std::make_shared<TestJob>(std::to_string(i), log, [&, i](TestJob&) {
                startedAt[i] = ++clock;
                // volatile keeps the loop from being removed; i % 7 gives jobs between 0 and 1200
                // steps of work.
                volatile double x = 0;
                for (int k = 0; k < 200 * (i % 7); ++k)
                    x = x + k;
                endedAt[i] = ++clock;
            }));
        for (int i = 1; i < count; ++i) {
            // Up to three dependencies, each on a lower-numbered job; a repeated pick is skipped,
            // so no edge is added twice.
            int n = static_cast<int>(random() % 4);
            for (int d = 0; d < n; ++d) {
                int on = static_cast<int>(random() % i);
                if (std::find(dependencies[i].begin(), dependencies[i].end(), on) != dependencies[i].end())
                    continue;
                dependencies[i].push_back(on);
                jobs[on]->addDependentJob(jobs[i]);
            }
        }
        std::vector<int> order(count);
        for (int i = 0; i < count; ++i)
            order[i] = i;
        // Shuffled, so the order of adding says nothing about the order the dependencies need.
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order)
            manager->addJob(jobs[i]);
        std::weak_ptr<RecordingManager> weak = manager;
        manager->startWorking();
        // Three pause and resume cycles with random waits of 0 to 4 ms, cutting into the run at
        // various points.
        for (int p = 0; p < 3; ++p) {
            loop().runUntil([] { return false; }, std::chrono::milliseconds(random() % 5));
            manager->pause();
            loop().runUntil([] { return false; }, std::chrono::milliseconds(random() % 5));
            manager->resume();
        }
        manager.reset();
        ASSERT_TRUE(runUntilManagerIsGone(weak, [&] { return log->count("allFinished") == 1; }));
        int end = log->indexOf("allFinished");
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(jobs[i]->workCount, 1) << i;
            EXPECT_EQ(jobs[i]->callbackCount, 1) << i;
            EXPECT_LT(log->indexOf("done " + jobs[i]->name), end) << i;
            // A worker number of 0 or more shows each job ran on a worker.
            EXPECT_GE(jobs[i]->worker, 0);
            for (int on : dependencies[i])
                EXPECT_LT(endedAt[on], startedAt[i]) << i << " ran before its dependency " << on;
        }
    }
}
