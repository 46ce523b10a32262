// SONELLO_THREADED_TEST
#include "portable/platformwrapper/ThreadCallable.h"

#include "keloCore/CoreMainLoop.h"
#include "portable/platformwrapper/AutoreleasePool.h"
#include "portable/platformwrapper/ExceptionBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
// A small exception family: ModelBrokenException is the concrete leaf, used to check that a
// rethrow keeps its concrete type.
SONELLO_DECLARE_EXCEPTION(ModelException, ExceptionBase);
class ModelBrokenException : public ExceptionImpl<ModelBrokenException, ModelException> {
public:
    const char* what() const noexcept override { return "ModelBrokenException"; }
};

// The process-wide main loop that serves the calls queued for the main thread.
kelo::CoreMainLoop& loop() {
    return kelo::CoreMainLoop::instance();
}

// The payload passed through the shared_ptr<void> argument; store casts it back.
struct Record {
    int value;
};

class Target : public ThreadCallable<Target> {
public:
    // The destroyed counter is optional: with null nothing is counted.
    explicit Target(std::atomic<int>* destroyed = nullptr) : _destroyed(destroyed) {}
    ~Target() override {
        if (_destroyed)
            ++*_destroyed;
    }

    void store(std::shared_ptr<void> p) {
        // A null payload is recorded as -1; any other payload is assumed to hold a Record.
        calls.push_back(p ? std::static_pointer_cast<Record>(p)->value : -1);
        // Overwritten by each call, so it tells the thread of the latest call only.
        onMainThread = currentThreadIsMainThread();
    }
    void throwModelBroken(std::shared_ptr<void>) { throw ModelBrokenException(); }
    void throwStandard(std::shared_ptr<void>) { throw std::runtime_error("dropped"); }

    std::vector<int> calls;  // main thread only
    bool onMainThread = false;

private:
    std::atomic<int>* _destroyed;
};

// Adds a method that Target lacks, reachable only through the form that names the subclass as an
// extra template argument.
class SubTarget : public Target {
public:
    void subMethod(std::shared_ptr<void> p) { subValue = std::static_pointer_cast<Record>(p)->value; }
    int subValue = 0;
};

// Wraps a value as the type-erased payload that every bound method takes.
std::shared_ptr<void> record(int value) {
    return std::make_shared<Record>(Record{value});
}
}  // namespace

// Both calls need a shared owner of the object and throw bad_weak_ptr for a stack object, before
// the method is called or queued.
TEST(ThreadCallable, ObjectWithoutSharedOwnerFailsBeforeAnythingIsQueued) {
    Target onStack;
    EXPECT_THROW(onStack.makeDelegate<&Target::store>(), std::bad_weak_ptr);
    EXPECT_THROW(onStack.callOnMainThread<&Target::store>(nullptr, false), std::bad_weak_ptr);
    EXPECT_TRUE(onStack.calls.empty());
}

// The delegate holds a strong reference: the target survives its last outside owner and goes only
// when the delegate is reset.
TEST(ThreadCallable, DelegateCallsTheBoundMethodAndKeepsItsTarget) {
    std::atomic<int> destroyed{0};
    auto target = std::make_shared<Target>(&destroyed);
    auto delegate = target->makeDelegate<&Target::store>();
    std::weak_ptr<Target> weak = target;
    target.reset();
    EXPECT_EQ(destroyed, 0);
    (*delegate)(record(11));
    // The weak pointer still locks because the delegate keeps the target.
    EXPECT_EQ(weak.lock()->calls, std::vector<int>{11});
    delegate.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(ThreadCallable, CallFromTheMainThreadRunsBeforeReturning) {
    auto target = std::make_shared<Target>();
    // On the main thread the call runs synchronously even with the wait flag false, so calls is
    // filled on return.
    target->callOnMainThread<&Target::store>(record(1), false);
    EXPECT_EQ(target->calls, std::vector<int>{1});
    // From the main thread exceptions reach the caller whatever the wait flag.
    EXPECT_THROW(target->callOnMainThread<&Target::throwModelBroken>(nullptr, false), ModelBrokenException);
    EXPECT_THROW(target->callOnMainThread<&Target::throwStandard>(nullptr, true), std::runtime_error);
}

TEST(ThreadCallable, SubclassMethodThroughTheExtraTemplateArgument) {
    auto target = std::make_shared<SubTarget>();
    // The subclass is named explicitly so the member pointer's class matches; the same form builds
    // delegates.
    target->callOnMainThread<SubTarget, &SubTarget::subMethod>(record(9), false);
    EXPECT_EQ(target->subValue, 9);
    auto delegate = target->makeDelegate<SubTarget, &SubTarget::subMethod>();
    (*delegate)(record(10));
    EXPECT_EQ(target->subValue, 10);
}

// The worker blocks on each waiting call until the main loop serves it, so runUntil must run while
// the worker is alive or the worker would wait forever.
TEST(ThreadCallable, WaitingCallFromWorkerRethrowsExceptionBaseWithItsConcreteType) {
    auto target = std::make_shared<Target>();
    std::atomic<bool> done{false};
    bool gotConcrete = false, standardPassedQuietly = false, storedBeforeReturn = false;
    std::thread worker([&] {
        try {
            target->callOnMainThread<&Target::throwModelBroken>(nullptr, true);
        } catch (const ModelBrokenException& e) {
            // The caught object is the concrete class thrown by rethrow, not the heap clone, so
            // isClone is false.
            gotConcrete = !e.isClone();
        } catch (...) {
        }
        try {
            target->callOnMainThread<&Target::throwStandard>(nullptr, true);
            // A standard exception does not reach a waiting caller on a worker; the call returns
            // normally.
            standardPassedQuietly = true;
        } catch (...) {
        }
        target->callOnMainThread<&Target::store>(record(4), true);
        // Read after the waiting call returned, when the main thread has already appended 4.
        storedBeforeReturn = !target->calls.empty() && target->calls.back() == 4;
        done = true;
    });
    ASSERT_TRUE(loop().runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(gotConcrete);
    EXPECT_TRUE(standardPassedQuietly);
    EXPECT_TRUE(storedBeforeReturn);
    EXPECT_TRUE(target->onMainThread);
}

// Calls queued from one worker run in that worker's order; calls from different workers may
// interleave.
TEST(ThreadCallable, QueuedCallsFromManyWorkersKeepEachWorkersOrder) {
    constexpr int workers = 6, perWorker = 100;
    auto target = std::make_shared<Target>();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWorker; ++i)
                target->callOnMainThread<&Target::store>(record(w * perWorker + i), false);
        });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(loop().runUntil([&] { return target->calls.size() == workers * perWorker; }));
    // Starts at -1, below every value. Each value's worker is value / perWorker (e.g. 237 belongs
    // to worker 2), and its values must rise.
    std::vector<int> last(workers, -1);
    for (int value : target->calls) {
        int w = value / perWorker;
        EXPECT_LT(last[w], value);
        last[w] = value;
    }
    EXPECT_TRUE(target->onMainThread);
}

namespace {
// Reports what happened to it into a Probe that outlives it.
struct Probe {
    // Set true from the start, so a single call off the main thread shows up as false.
    std::atomic<int> calledAlive{0};  // calls seen before the destructor ran
    std::atomic<int> destroyed{0};
    std::atomic<bool> ranOnMainThread{true};
};

class Witness : public ThreadCallable<Witness> {
public:
    explicit Witness(Probe& probe) : _probe(probe) {}
    ~Witness() override { ++_probe.destroyed; }
    void call(std::shared_ptr<void>) {
        // Counts a call only while the destructor has not yet run.
        if (_probe.destroyed == 0)
            ++_probe.calledAlive;
        _probe.ranOnMainThread = currentThreadIsMainThread();
    }
    void callThrowing(std::shared_ptr<void> p) {
        call(p);
        throw ModelBrokenException();
    }

private:
    Probe& _probe;
};
}  // namespace

TEST(ThreadCallable, QueuedCallKeepsItsTargetAliveAfterOtherOwnersLeft) {
    Probe probe;
    auto witness = std::make_shared<Witness>(probe);
    // Moving the pointer into the lambda leaves the worker and, later, the queued call as the only
    // owners.
    std::thread worker([witness = std::move(witness)]() mutable {
        witness->callOnMainThread<&Witness::call>(nullptr, false);
        witness.reset();  // the queued call is now the only owner
    });
    worker.join();
    // After the join, the queued call alone keeps the witness; it is freed once the loop has
    // served that call.
    EXPECT_EQ(probe.destroyed, 0);
    ASSERT_TRUE(loop().runUntil([&] { return probe.destroyed == 1; }));
    EXPECT_EQ(probe.calledAlive, 1);
    EXPECT_TRUE(probe.ranOnMainThread);
}

TEST(ThreadCallable, NewThreadCallRunsOffTheMainThreadAndKeepsTheTargetAlive) {
    Probe probe;
    auto witness = std::make_shared<Witness>(probe);
    // The new thread's call holds a strong reference, so the reset below does not destroy the
    // witness before the call runs.
    witness->callOnNewThread<&Witness::call>(nullptr);
    witness.reset();
    // The thread's call is the last owner; the object goes when it is done.
    ASSERT_TRUE(loop().runUntil([&] { return probe.destroyed == 1; }));
    EXPECT_EQ(probe.calledAlive, 1);
    EXPECT_FALSE(probe.ranOnMainThread);
}

// An exception thrown on the new thread does not escape: the call still counts once and the
// witness is still freed afterwards.
TEST(ThreadCallable, NewThreadCallDropsItsExceptions) {
    Probe probe;
    auto witness = std::make_shared<Witness>(probe);
    witness->callOnNewThread<&Witness::callThrowing>(nullptr);
    witness.reset();
    ASSERT_TRUE(loop().runUntil([&] { return probe.destroyed == 1; }));
    EXPECT_EQ(probe.calledAlive, 1);
}

// On this platform the pool renewal returns null for either flag.
TEST(ThreadCallable, NoMemoryPoolsOnLinux) {
    EXPECT_EQ(renewCocoaAutoreleasePool(nullptr, true), nullptr);
    EXPECT_EQ(renewCocoaAutoreleasePool(nullptr, false), nullptr);
}
