#pragma once

#include <atomic>

// A seam for tests: every step of a file rewrite that can fail on a real
// machine (a write, a flush, a length change, a reservation, a rename) asks
// here first. Without a hook installed the check is one atomic load; a test
// installs a hook that makes the n-th step fail with an errno value, write
// short, or end the process there, to see that no such fault damages a file.
class FileFaultInjection {
public:
    enum class Step { Write, Flush, Truncate, Reserve, Rename };

    // What the hook decides for one step.
    struct Outcome {
        int error = 0;            // non-zero: the step fails with this errno value
        long shortWrite = -1;     // a write step writes at most this many bytes
    };
    using Hook = Outcome (*)(Step);

    static void install(Hook hook) { _hook.store(hook, std::memory_order_release); }
    static void remove() { _hook.store(nullptr, std::memory_order_release); }

    // The outcome for a step about to run (no fault when no hook is set).
    static Outcome before(Step step) {
        Hook hook = _hook.load(std::memory_order_acquire);
        return hook ? hook(step) : Outcome{};
    }

private:
    static inline std::atomic<Hook> _hook{nullptr};
};
