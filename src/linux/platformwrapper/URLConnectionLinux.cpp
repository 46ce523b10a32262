/*
 * Builds a connection that keeps itself alive through _self until its transfer ends, and turns the
 * helper's transfer events into delegate calls. Events after the end are ignored, and the delegate
 * is held weakly, so a delegate that is gone just gets no calls.
 */
#include "linux/platformwrapper/URLConnectionLinux.h"

#include "linux/platformwrapper/URLConnectionLinuxHelper.h"

std::shared_ptr<URLConnection> URLConnection::createURLConnection(std::shared_ptr<URLRequest> request,
                                                                  std::shared_ptr<URLConnectionDelegate> delegate) {
    auto connection = std::make_shared<URLConnectionLinux>(std::move(request), std::move(delegate));
    // Set before start() so the connection outlives a caller that drops the returned pointer;
    // transferEnded releases it.
    connection->_self = connection;
    connection->_helper->start(connection);
    return connection;
}

URLConnectionLinux::URLConnectionLinux(std::shared_ptr<URLRequest> request,
                                       std::shared_ptr<URLConnectionDelegate> delegate)
    : _request(std::move(request)), _helper(std::make_unique<URLConnectionLinuxHelper>()) {
    // Inherited, so it is assigned in the body rather than the initializer list.
    _delegate = delegate;
}

URLConnectionLinux::~URLConnectionLinux() = default;

void URLConnectionLinux::cancel() { _helper->cancel(); }

void URLConnectionLinux::transferReceivedResponse(int64_t expectedBytes) {
    if (_ended) return;
    _expectedBytes = expectedBytes;
    // Every response starts the body anew: a multipart reply leaves its last part.
    _data = kelo::MutableData(0);
}

void URLConnectionLinux::transferReceivedData(const uint8_t* bytes, size_t length) {
    if (_ended) return;
    _data.appendBytes(bytes, length);
    if (auto delegate = _delegate.lock()) delegate->urlConnectionReceivedData(shared_from_this());
}

void URLConnectionLinux::transferEnded(bool success) {
    if (_ended) return;
    _ended = true;
    // Keeps this alive through the delegate call and the _self release that follows.
    auto self = shared_from_this();
    if (auto delegate = _delegate.lock()) delegate->urlConnectionFinished(self, success);
    _self.reset();
}
