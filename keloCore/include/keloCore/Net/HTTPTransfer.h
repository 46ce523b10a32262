#pragma once

// The one place that talks HTTP: a blocking GET on libcurl that both URL
// connection layers build on. TLS is always verified against the system's
// certificate store (or the trusted CA file, when one is set); redirects are
// followed but never from HTTPS to plain HTTP; the usual *_proxy environment
// variables are honoured.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelo {

// Process-wide transfer settings, read when a request is created.
class NetworkSettings {
public:
    // A PEM file of certificate authorities to trust instead of the system's
    // store (private mirrors, tests); empty: the system's store.
    static void setTrustedCAFile(const std::string& path);
    static std::string trustedCAFile();
    // Seconds without any data after which a transfer fails (default 60).
    static void setStallTimeout(double seconds);
    static double stallTimeout();

private:
    static std::mutex _mutex;
    static std::string _caFile;
    static double _stallTimeout;
};

struct HTTPTransferOptions {
    std::string caFile;           // empty: the system's store
    double stallTimeout = 60.0;   // seconds without data (and to connect)
    size_t maximumBodySize = 4u << 20;  // a longer body fails the transfer
};

struct HTTPResponseInfo {
    long statusCode = 0;          // 0: not an HTTP response
    std::string url;              // after redirects
    std::string mimeType;         // the content type without parameters, lower case
    int64_t expectedContentSize = -1;  // -1: not announced
};

struct HTTPTransferCallbacks {
    // A response begins; its body follows through `data`. Called again for
    // every part of a multipart/x-mixed-replace reply, so the last body wins.
    std::function<void(const HTTPResponseInfo&)> response;
    std::function<void(const uint8_t* bytes, size_t length)> data;
};

// Fetches `url` with GET on the calling thread. True when the transfer
// completed (whatever the HTTP status); false on any failure: no connection,
// refused certificate or redirect, stall, a body over the cap, `cancel` set.
bool performHTTPTransfer(const std::string& url, const HTTPTransferOptions& options,
                         const HTTPTransferCallbacks& callbacks, const std::atomic<bool>* cancel = nullptr);

// The parts of a multipart body, in order (each part's own headers parsed
// for its content type). Empty when the body has no closing or opening
// boundary. Exposed for the fuzzer and the tests.
struct MultipartPart {
    std::string contentType;
    std::string body;
};
std::vector<MultipartPart> splitMultipartBody(const std::string& body, const std::string& boundary);

// The boundary parameter of a multipart/x-mixed-replace content type;
// empty when the type is another one or names no boundary.
std::string mixedReplaceBoundary(const std::string& contentType);

}  // namespace kelo
