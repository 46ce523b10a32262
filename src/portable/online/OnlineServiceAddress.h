#pragma once

#include "keloCore/String.h"

// Addresses on the maker's web server. The host is a setting: a name or an
// IP address (IPv6 in brackets), optionally followed by ":port". Anything
// else (a path, a user, a query smuggled into the setting) makes the service
// count as not configured.
class OnlineServiceAddress {
public:
    static bool isValidHost(const kelo::String& host);
    // "https://" host pathAndQuery; null when the host is empty or invalid.
    static kelo::String address(const kelo::String& host, const char* pathAndQuery);
    static kelo::String address(const kelo::String& host, const kelo::String& pathAndQuery);
    // A value for a query: UTF-8, percent-escaped, the characters that
    // separate fields and paths included, so it can't add fields or change
    // the path.
    static kelo::String queryValue(const kelo::String& value);
};
