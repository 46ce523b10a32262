#pragma once

// The toolkit's blocking download: fetch a URL on the calling thread (never
// the main thread) and get the whole body of the last response.

#include "keloCore/Data.h"
#include "keloCore/String.h"
#include "keloCore/URL.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelo {

class URLRequest {
public:
    // The default time-out (NetworkSettings::stallTimeout, 60 s unless set)
    // and the trusted CA file at the time of creation.
    static std::shared_ptr<URLRequest> create(const URL& url);
    virtual ~URLRequest() = default;

    virtual URL url() const { return _url; }
    // Seconds without data after which the transfer fails.
    virtual double timeoutInterval() const { return _timeout; }
    virtual void setTimeoutInterval(double seconds) { _timeout = seconds; }
    // A longer body fails the transfer (default 4 MB).
    size_t maximumBodySize() const { return _maximumBodySize; }
    void setMaximumBodySize(size_t bytes) { _maximumBodySize = bytes; }
    const std::string& trustedCAFile() const { return _caFile; }

protected:
    explicit URLRequest(const URL& url);

private:
    URL _url;
    double _timeout;
    size_t _maximumBodySize = 4u << 20;
    std::string _caFile;
};

class URLResponse {
public:
    URLResponse(bool isHTTP, long statusCode, URL url, String mimeType, int64_t expectedContentSize)
        : _isHTTP(isHTTP), _statusCode(statusCode), _url(std::move(url)), _mimeType(std::move(mimeType)),
          _expectedContentSize(expectedContentSize) {}
    virtual ~URLResponse() = default;
    virtual bool isHTTP() const { return _isHTTP; }
    virtual long statusCode() const { return _isHTTP ? _statusCode : 0; }
    virtual URL url() const { return _url; }
    virtual String mimeType() const { return _mimeType; }
    // -1 when the response announced no length.
    virtual int64_t expectedContentSize() const { return _expectedContentSize; }

private:
    bool _isHTTP;
    long _statusCode;
    URL _url;
    String _mimeType;
    int64_t _expectedContentSize;
};

class URLConnection {
public:
    // Blocks until the transfer has ended. The body of the last response
    // (possibly empty); null after a failure. The HTTP status is not judged:
    // an error page is delivered like any other body.
    static Data synchronousDownload(std::shared_ptr<URLRequest> request, std::shared_ptr<URLResponse>& response);
    static Data synchronousDownload(std::shared_ptr<URLRequest> request);
};

}  // namespace kelo
