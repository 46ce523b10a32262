#pragma once

// A background thread's own loop: other threads post calls to it, and the
// thread serves them while it runs the loop. Used by threads that wait for
// asynchronous transfers whose callbacks must arrive on that thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kelo {

class RunLoop {
public:
    // The calling thread's loop, made on first use; it lives while the thread
    // or anyone holding it does.
    static std::shared_ptr<RunLoop> current();

    // Queues a call for the loop's thread. Callable from any thread; a loop
    // whose thread no longer runs it drops its calls when it is released.
    void post(std::function<void()> call);

    // Serves posted calls, one at a time in order, until stop() or until
    // `seconds` have passed. Returns whether it was stopped. A stop() that
    // came while the loop did not run ends the next run at once.
    bool run(double seconds);

    // Makes the running (or next) run() return. Callable from any thread.
    void stop();

private:
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _calls;
    bool _stopped = false;
};

}  // namespace kelo
