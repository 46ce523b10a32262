#pragma once

namespace kelo {

// Holds the platform's per-thread pool of temporary objects for a scope.
// Linux has no such pools, so it does nothing.
class AutoAutoreleasePool {
public:
    AutoAutoreleasePool() = default;
    ~AutoAutoreleasePool() = default;
    AutoAutoreleasePool(const AutoAutoreleasePool&) = delete;
    AutoAutoreleasePool& operator=(const AutoAutoreleasePool&) = delete;

    // Drains the pool and opens a fresh one.
    void purge() {}
};

}  // namespace kelo
