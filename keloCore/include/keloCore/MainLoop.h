#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kelo {

// The main thread's event loop as the rest of the program sees it. Two loops
// implement it: CoreMainLoop (command-line front end and tests) and the GUI's
// event loop (queued calls and QTimer). Everything that must run on the main
// thread goes through here: queued calls, waiting calls and timers.
class MainLoop {
public:
    using TimerId = std::uint64_t;

    virtual ~MainLoop();

    // Queues `call` to run on the main thread. Callable from any thread; the
    // calls run one at a time, in the order they were queued. An exception
    // escaping `call` is dropped by the loop.
    virtual void post(std::function<void()> call) = 0;

    // Queues `call` and blocks until it has run; an exception escaping it is
    // rethrown here, whatever its type. On the main thread `call` runs at once
    // (waiting for the loop there would never end). Never call it while the
    // main thread waits for the calling thread.
    virtual void postAndWait(std::function<void()> call);

    // Calls `fired` on the main thread after `seconds` and, when `repeats`,
    // every `seconds` after that, until cancelTimer. Returns a non-zero id.
    // An exception escaping `fired` is dropped by the loop. Once a one-shot
    // timer has fired, the loop releases `fired` (and what it captured).
    virtual TimerId scheduleTimer(double seconds, bool repeats, std::function<void()> fired) = 0;

    // Stops a timer for good and releases its callback. Harmless for an id that
    // already stopped (a one-shot timer after it fired, a second cancel) and
    // from inside the timer's own callback, which stays alive until it returns.
    virtual void cancelTimer(TimerId id) = 0;

    // The main thread's loop: the installed one, else CoreMainLoop::instance().
    static MainLoop& main();

    // Makes `loop` the main thread's loop (the GUI does this at start-up,
    // before any other thread runs). The loop lives until the process ends.
    static void install(std::shared_ptr<MainLoop> loop);

protected:
    // Queues a call that a thread is blocked on until it has run: a loop that
    // lets queued calls gather before serving them serves this one promptly.
    virtual void postAwaited(std::function<void()> call);
};

}  // namespace kelo
