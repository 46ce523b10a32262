/*
 * Sends usage statistics in one request whose answer is ignored. statisticsAddress builds the
 * query, and startSendingStatistics makes a sender that owns itself and starts its thread. The
 * thread opens the connection and spins a run loop until the main thread, told of the finished
 * transfer, sets _done, stops the loop and drops the self-reference.
 */
#include "portable/online/StatisticsSender.h"

#include "keloCore/DebugLog.h"
#include "keloCore/Format.h"
#include "keloCore/RunLoop.h"
#include "portable/online/OnlineServiceAddress.h"

#include <string>

std::atomic<int> StatisticsSender::_running{0};

kelo::String StatisticsSender::statisticsAddress(const kelo::String& host, const kelo::String& systemInformationQuery,
                                                 const Figures& f) {
    if (!OnlineServiceAddress::isValidHost(host) || systemInformationQuery.isNull()) return kelo::String();
    std::string query = "/appstats.php?" + systemInformationQuery.stdString();
    // Example: 0x0C0A05 is sent as "it=12.10.5"; a loadingDuration of 1.234 becomes "ld=1.23".
    query += kelo::format("&it=%d.%d.%d", (f.iTunesVersion >> 16) & 0xFF, (f.iTunesVersion >> 8) & 0xFF,
                          f.iTunesVersion & 0xFF);
    query += kelo::format("&lc=%ld", f.launchedCount);
    query += kelo::format("&ld=%.2f", f.loadingDuration);
    query += kelo::format("&tc=%ld", f.trackCount);
    query += kelo::format("&ac=%ld", f.eligibleTrackCount);
    query += kelo::format("&aly=%ld", f.analyzedCount);
    query += kelo::format("&saly=%ld", f.sessionAnalyzedCount);
    return OnlineServiceAddress::address(host, kelo::String(query));
}

void StatisticsSender::startSendingStatistics(const kelo::String& address) {
    if (address.isNull() || address.length() == 0) return;
    auto sender = std::make_shared<StatisticsSender>(address);
    sender->_self = sender;
    // Counted before the thread starts, so runningSenders is nonzero from this call until
    // _mainThreadFinished.
    ++_running;
    sender->callOnNewThread<&StatisticsSender::_privateThreaded>(nullptr);
}

void StatisticsSender::_privateThreaded(std::shared_ptr<void>) {
    kelo::Logger::setCurrentThreadsName("Stat");
    auto loop = kelo::RunLoop::current();
    {
        // The loop is handed over before the transfer can end.
        auto request = URLRequest::createURLRequest(_address);
        request->setMaximumBodySize(64u << 10);
        std::atomic_store(&_runLoop, loop);
        URLConnection::createURLConnection(request, std::static_pointer_cast<StatisticsSender>(shared_from_this()));
    }
    while (!_done.load(std::memory_order_seq_cst)) loop->run(600.0);
}

void StatisticsSender::urlConnectionReceivedData(std::shared_ptr<URLConnection>) {}

void StatisticsSender::urlConnectionFinished(std::shared_ptr<URLConnection>, bool) {
    // The answer is not looked at; a failure is not reported.
    callOnMainThread<&StatisticsSender::_mainThreadFinished>(nullptr, false);
}

void StatisticsSender::_mainThreadFinished(std::shared_ptr<void>) {
    // _done is set before the loop is stopped so the thread's while test ends; resetting _self
    // comes last because it may drop the final reference to this object.
    _done.store(true, std::memory_order_seq_cst);
    if (auto loop = std::atomic_load(&_runLoop)) loop->stop();
    --_running;
    _self.reset();
}
