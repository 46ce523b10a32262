#include "keloCore/MainLoop.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/Thread.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace kelo {

namespace {
std::atomic<MainLoop*> installedLoop{nullptr};
}

MainLoop::~MainLoop() = default;

MainLoop& MainLoop::main() {
    MainLoop* loop = installedLoop.load(std::memory_order_acquire);
    return loop ? *loop : CoreMainLoop::instance();
}

void MainLoop::install(std::shared_ptr<MainLoop> loop) {
    // Kept for the whole run: threads may still post to it while the process ends.
    static auto* keeper = new std::shared_ptr<MainLoop>();
    *keeper = loop;
    installedLoop.store(loop.get(), std::memory_order_release);
}

void MainLoop::postAwaited(std::function<void()> call) {
    post(std::move(call));
}

void MainLoop::postAndWait(std::function<void()> call) {
    if (Thread::isMainThread()) {
        call();
        return;
    }
    struct Handshake {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr exception;
    };
    auto handshake = std::make_shared<Handshake>();
    postAwaited([handshake, call = std::move(call)] {
        std::exception_ptr exception;
        try {
            call();
        } catch (...) {
            exception = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(handshake->mutex);
        // Moved, never copied: the waiting caller then holds the only
        // reference and the exception is freed on its thread.
        handshake->exception = std::move(exception);
        handshake->finished = true;
        handshake->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(handshake->mutex);
    handshake->done.wait(lock, [&] { return handshake->finished; });
    std::exception_ptr exception = std::move(handshake->exception);
    lock.unlock();
    if (exception)
        std::rethrow_exception(exception);
}

}  // namespace kelo
