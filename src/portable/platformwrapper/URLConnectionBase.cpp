/*
 * Builds URL requests whose time-out and trusted CA file come from the process-wide network
 * settings, read once at creation.
 */
#include "portable/platformwrapper/URLConnectionBase.h"

#include "keloCore/Net/HTTPTransfer.h"

URLRequest::URLRequest(const kelo::String& address)
    : _address(address),
      _timeout(kelo::NetworkSettings::stallTimeout()),
      _caFile(kelo::NetworkSettings::trustedCAFile()) {}

std::shared_ptr<URLRequest> URLRequest::createURLRequest(const kelo::String& address) {
    // Plain new, because std::make_shared cannot reach the private constructor.
    return std::shared_ptr<URLRequest>(new URLRequest(address));
}
