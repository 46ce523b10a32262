#include "keloCore/Thread.h"

#include "keloCore/MainLoop.h"
#include "linux/KeloCoreMainThreadCaller.h"

#include <memory>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelo {

namespace {
bool processMainThread() {
    // On Linux the main thread's thread id is the process id.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

struct MainThreadRecord {
    pthread_t thread = pthread_self();
    bool recorded = true;
};
// Recorded by static initialisation, which runs on the main thread.
const MainThreadRecord mainThreadRecord;
}  // namespace

bool Thread::isMainThread() {
    // Static initialisers of other files may ask before ours ran.
    if (!mainThreadRecord.recorded)
        return processMainThread();
    return pthread_equal(pthread_self(), mainThreadRecord.thread) != 0;
}

void Thread::callOnMainThread(std::function<void()> call, bool wait) {
    if (isMainThread()) {
        call();
        return;
    }
    auto caller = std::make_shared<KeloCoreMainThreadCaller>(std::move(call), wait);
    if (!wait) {
        // The exception of a call nobody waits for is dropped on the main thread.
        MainLoop::main().post([caller] { caller->performCall(); });
        return;
    }
    MainLoop::main().postAndWait([caller] { caller->performCall(); });
    std::exception_ptr exception = caller->takeOccuredException();
    caller.reset();
    if (exception)
        std::rethrow_exception(exception);
}

}  // namespace kelo
