#pragma once

#include "keloCore/String.h"
#include "portable/platformwrapper/ThreadCallable.h"
#include "portable/platformwrapper/URLConnectionBase.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelo {
class RunLoop;
}

// Sends the usage statistics: fetches the statistics address once on a
// thread of its own ("Stat") and ignores the answer.
class StatisticsSender : public URLConnectionDelegate, public ThreadCallable<StatisticsSender> {
public:
    struct Figures {
        int32_t iTunesVersion = 0;  // packed major/minor/third as the library reports it
        long launchedCount = 0;
        double loadingDuration = 0.0;
        long trackCount = 0;
        long eligibleTrackCount = 0;
        long analyzedCount = 0;
        long sessionAnalyzedCount = 0;
    };
    // The statistics script's address for `host` with the system information
    // of `systemInformationQuery` (already escaped) and the figures; null
    // when the host is not set or not valid.
    static kelo::String statisticsAddress(const kelo::String& host, const kelo::String& systemInformationQuery,
                                          const Figures& figures);

    // Creates a sender that owns itself until it is done; the caller keeps
    // nothing. Call on the main thread. A null address sends nothing.
    static void startSendingStatistics(const kelo::String& address);

    // For the tests: the main thread has seen the end of every sender.
    static int runningSenders() { return _running.load(); }

    void urlConnectionReceivedData(std::shared_ptr<URLConnection> connection) override;
    void urlConnectionFinished(std::shared_ptr<URLConnection> connection, bool success) override;

    explicit StatisticsSender(const kelo::String& address) : _address(address) {}

private:
    void _privateThreaded(std::shared_ptr<void> unused);
    void _mainThreadFinished(std::shared_ptr<void> unused);

    std::shared_ptr<StatisticsSender> _self;
    kelo::String _address;
    std::atomic<bool> _done{false};
    std::shared_ptr<kelo::RunLoop> _runLoop;
    static std::atomic<int> _running;
};
