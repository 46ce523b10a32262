/*
 * Wraps performHTTPTransfer in a blocking download. A URLRequest takes the process-wide stall
 * timeout and CA file when it is created. synchronousDownload copies the request's settings into
 * transfer options, collects the body in a buffer and turns the last reported response into a
 * URLResponse.
 */
#include "keloCore/Net/URLConnection.h"

#include "keloCore/Net/HTTPTransfer.h"

namespace kelo {

URLRequest::URLRequest(const URL& url)
    : _url(url), _timeout(NetworkSettings::stallTimeout()), _caFile(NetworkSettings::trustedCAFile()) {}

std::shared_ptr<URLRequest> URLRequest::create(const URL& url) {
    return std::shared_ptr<URLRequest>(new URLRequest(url));
}

Data URLConnection::synchronousDownload(std::shared_ptr<URLRequest> request) {
    std::shared_ptr<URLResponse> ignored;
    return synchronousDownload(std::move(request), ignored);
}

Data URLConnection::synchronousDownload(std::shared_ptr<URLRequest> request, std::shared_ptr<URLResponse>& response) {
    // The response is cleared first, so a rejected request leaves it null.
    response.reset();
    // A null request or a null URL returns empty Data with no response.
    if (!request || request->url().isNull()) return Data();
    HTTPTransferOptions options;
    options.caFile = request->trustedCAFile();
    options.stallTimeout = request->timeoutInterval();
    options.maximumBodySize = request->maximumBodySize();

    MutableData buffer;
    std::shared_ptr<URLResponse> last;
    HTTPTransferCallbacks callbacks;
    // Every response starts the body anew, so a multipart reply yields its last part.
    callbacks.response = [&](const HTTPResponseInfo& info) {
        last = std::make_shared<URLResponse>(info.statusCode != 0, info.statusCode, URL(String(info.url)),
                                             String(info.mimeType), info.expectedContentSize);
        buffer = MutableData(0);
    };
    callbacks.data = [&](const uint8_t* bytes, size_t length) {
        // Makes sure bytes always land in a real buffer, even if no response callback has reset it
        // yet.
        if (buffer.isNull()) buffer = MutableData(0);
        buffer.appendBytes(bytes, length);
    };
    const bool success = performHTTPTransfer(request->url().string().stdString(), options, callbacks);
    // The response is handed back even when the transfer fails, for instance when a status arrived
    // before the size cap was hit.
    response = last;
    if (!success) return Data();
    return buffer;
}

}  // namespace kelo
