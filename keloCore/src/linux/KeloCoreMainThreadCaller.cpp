#include "KeloCoreMainThreadCaller.h"

#include <utility>

namespace kelo {

KeloCoreMainThreadCaller::KeloCoreMainThreadCaller(std::function<void()> call, bool threadIsWaiting)
    : _call(std::move(call)), _isWaiting(threadIsWaiting) {}

void KeloCoreMainThreadCaller::performCall() {
    try {
        _call();
    } catch (...) {
        _exception = std::current_exception();
    }
    // Release the callable's captures on the main thread, now, not whenever
    // the waiting caller lets go of this object.
    _call = nullptr;
}

}  // namespace kelo
