#pragma once

#include "keloCore/String.h"

// The update check. So far only its version arithmetic is here, which the
// start-up also uses for the accepted licence version; fetching and judging
// the update document come with the online services.
class VersionCheck {
public:
    // Negative, zero or positive as `a` is older than, equal to or newer
    // than `b`: the parts between "." compared as integers from the left, a
    // missing part counting as 0 (so 1.2 equals 1.2.0 and 1.10 is newer than
    // 1.9). The result is the difference of the deciding parts. A null text
    // has no parts.
    static int compareVersionNumbers(const kelo::String& a, const kelo::String& b);
};
