// The cost of crossing to the main thread, made per processed track and per
// progress change: queued calls of a ThreadCallable object from a worker
// (post only, and served by the core loop), and waiting calls from a worker
// (the full round trip), against a bare kelo::Thread call.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "keloCore/CoreMainLoop.h"
#include "keloCore/Thread.h"
#include "portable/platformwrapper/ThreadCallable.h"

namespace {

class Counter : public ThreadCallable<Counter> {
public:
    void increment(std::shared_ptr<void>) { ++count; }
    long count = 0;  // main thread only
};

// Queued calls, each served by the main loop: queue and run, one call at a time.
void BM_QueuedCallServedByCoreLoop(benchmark::State& state) {
    auto counter = std::make_shared<Counter>();
    auto& loop = kelo::CoreMainLoop::instance();
    std::atomic<bool> stop{false};
    std::atomic<long> posted{0};
    std::thread worker([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            counter->callOnMainThread<&Counter::increment>(nullptr, false);
            posted.fetch_add(1, std::memory_order_relaxed);
            // Keep the queue short, as real callers do.
            while (posted.load(std::memory_order_relaxed) - counter->count > 1000 && !stop.load())
                std::this_thread::yield();
        }
    });
    for (auto _ : state) {
        long before = counter->count;
        loop.runUntil([&] { return counter->count > before; });
    }
    stop = true;
    worker.join();
    loop.runUntil([&] { return counter->count == posted.load(); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuedCallServedByCoreLoop)->UseRealTime();

// A worker's waiting call: queue, run on the main thread, wake the worker.
template <bool UseThreadCallable>
void BM_WaitingCallRoundTrip(benchmark::State& state) {
    auto counter = std::make_shared<Counter>();
    auto& loop = kelo::CoreMainLoop::instance();
    const long calls = state.range(0);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (long i = 0; i < calls; ++i) {
                if constexpr (UseThreadCallable)
                    counter->callOnMainThread<&Counter::increment>(nullptr, true);
                else
                    kelo::Thread::callOnMainThread([&] { ++counter->count; }, true);
            }
            done = true;
        });
        loop.runUntil([&] { return done.load(); });
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK_TEMPLATE(BM_WaitingCallRoundTrip, true)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WaitingCallRoundTrip, false)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
