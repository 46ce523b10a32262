// Any body given to the multipart splitter: no crash, and every part it
// finds is a piece of the body.

#include "keloCore/Net/HTTPTransfer.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the boundary's length.
    const size_t boundaryLength = 1 + data[0] % 8;
    if (size < 1 + boundaryLength) return 0;
    const std::string boundary(reinterpret_cast<const char*>(data + 1), boundaryLength);
    const std::string body(reinterpret_cast<const char*>(data + 1 + boundaryLength), size - 1 - boundaryLength);
    for (const auto& part : kelo::splitMultipartBody(body, boundary))
        if (part.body.size() > body.size() || body.find(part.body) == std::string::npos) std::abort();
    (void)kelo::mixedReplaceBoundary(body);
    return 0;
}
