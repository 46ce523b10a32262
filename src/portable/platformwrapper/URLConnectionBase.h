#pragma once

// The asynchronous URL connection: a GET whose callbacks arrive on the thread
// that created it, while that thread runs its kelo::RunLoop. Used by the
// update check and the statistics, each on a worker thread of its own.

#include "keloCore/Data.h"
#include "keloCore/String.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class URLConnection;

class URLRequest {
public:
    // Always loaded from the server; fails after 60 s without data (or the
    // process-wide stall time-out when one is set), with the trusted CA file
    // set at the time of creation.
    static std::shared_ptr<URLRequest> createURLRequest(const kelo::String& address);

    const kelo::String& address() const { return _address; }
    double timeoutInterval() const { return _timeout; }
    void setTimeoutInterval(double seconds) { _timeout = seconds; }
    // A longer body fails the transfer (default 4 MB).
    size_t maximumBodySize() const { return _maximumBodySize; }
    void setMaximumBodySize(size_t bytes) { _maximumBodySize = bytes; }
    const std::string& trustedCAFile() const { return _caFile; }

private:
    explicit URLRequest(const kelo::String& address);

    kelo::String _address;
    double _timeout;
    size_t _maximumBodySize = 4u << 20;
    std::string _caFile;
};

class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual void urlConnectionReceivedData(std::shared_ptr<URLConnection> connection) = 0;
    // With success, data() holds the whole body, whatever the HTTP status.
    virtual void urlConnectionFinished(std::shared_ptr<URLConnection> connection, bool success) = 0;
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    // Starts the transfer at once; the callbacks arrive on the calling
    // thread's run loop. The connection keeps itself alive until it has
    // finished, so the caller need not keep the result. The delegate is held
    // weakly.
    static std::shared_ptr<URLConnection> createURLConnection(std::shared_ptr<URLRequest> request,
                                                              std::shared_ptr<URLConnectionDelegate> delegate);
    virtual ~URLConnection() = default;

    // The content length the response announced: 0 before a response, -1
    // when it announced none.
    virtual int64_t expectedBytes() const = 0;
    // Ends a running transfer; it then finishes as failed.
    virtual void cancel() = 0;

    const kelo::MutableData& data() const { return _data; }

    // Transfer threads that have not ended yet. A program about to exit
    // waits for 0, so that no thread is cut off while it tidies up.
    static int runningTransferThreads();

protected:
    URLConnection() : _data(0) {}

    kelo::MutableData _data;
    std::weak_ptr<URLConnectionDelegate> _delegate;
    std::shared_ptr<URLConnection> _self;  // while the transfer runs
};
