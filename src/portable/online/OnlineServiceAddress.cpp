#include "portable/online/OnlineServiceAddress.h"

#include "keloCore/URL.h"

#include <cctype>
#include <string>

bool OnlineServiceAddress::isValidHost(const kelo::String& host) {
    if (host.isNull()) return false;
    const std::string text = host.stdString();
    if (text.empty() || text.size() > 300) return false;
    size_t portStart = std::string::npos;
    // Example "[::1]:8080": close is 4, the inside holds only hex digits and colons, and the port
    // text starts at 6.
    if (text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close == 1) return false;
        for (size_t i = 1; i < close; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text[i])) && text[i] != ':' && text[i] != '.') return false;
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            portStart = close + 2;
        }
    } else {
        // A second colon ends up in the port text and fails the digit test below.
        const size_t colon = text.find(':');
        const size_t nameEnd = colon == std::string::npos ? text.size() : colon;
        if (nameEnd == 0) return false;
        for (size_t i = 0; i < nameEnd; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (!std::isalnum(c) && c != '-' && c != '.') return false;
        }
        if (colon != std::string::npos) portStart = colon + 1;
    }
    if (portStart != std::string::npos) {
        const std::string port = text.substr(portStart);
        // Length and digits are checked first so stol can't throw; "0" or "70000" then fail the
        // range test.
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        const long value = std::stol(port);
        if (value < 1 || value > 65535) return false;
    }
    return true;
}

kelo::String OnlineServiceAddress::address(const kelo::String& host, const kelo::String& pathAndQuery) {
    if (!isValidHost(host) || pathAndQuery.isNull()) return kelo::String();
    return kelo::String("https://").stringByAppending(host).stringByAppending(pathAndQuery);
}

kelo::String OnlineServiceAddress::address(const kelo::String& host, const char* pathAndQuery) {
    return address(host, kelo::String(pathAndQuery));
}

// '%' is escaped too, so a percent sign already in the value stays literal.
kelo::String OnlineServiceAddress::queryValue(const kelo::String& value) {
    return kelo::URL::stringWithPercentEscapes(value, kelo::String(), kelo::String("!*'();:@&=+$,/?#[]%"),
                                               kelo::kCFStringEncodingUTF8);
}
