#pragma once

#include <functional>

namespace kelo {

class Thread {
public:
    // True on the thread that ran the program's static initialisation, i.e.
    // the process's main thread.
    static bool isMainThread();

    // Runs `call` on the main thread: at once when already there (exceptions
    // pass through), else queued to the main loop. When `wait` is set the
    // caller blocks until it ran, and any exception it threw is rethrown in
    // the caller. Without waiting an escaping exception is dropped.
    static void callOnMainThread(std::function<void()> call, bool wait);
};

}  // namespace kelo
