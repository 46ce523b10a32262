#pragma once

#include <atomic>
#include <memory>

class URLConnectionLinux;

// Runs one transfer on a thread of its own and hands its events to the run
// loop of the connection's thread. Destroying the helper cancels a transfer
// that still runs.
class URLConnectionLinuxHelper {
public:
    URLConnectionLinuxHelper() = default;
    ~URLConnectionLinuxHelper() { cancel(); }
    void start(const std::shared_ptr<URLConnectionLinux>& connection);
    void cancel() { _cancel->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> _cancel = std::make_shared<std::atomic<bool>>(false);
};
