/*
 * Checks that a buffer begins with ten fields, each one blank followed by eight hexadecimal
 * digits.
 */
#include "portable/soundcheck/checkHex.h"

namespace {
inline bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
}  // namespace

bool checkHex(const char* start, const char* end) {
    if (!start || !end || end < start || end - start < 90)
        return false;
    for (int field = 0; field < 10; ++field) {
        // Field n starts at byte 9n, so field 9 spans bytes 81 to 89, the last of the 90 bytes
        // checked above.
        const char* f = start + field * 9;
        if (f[0] != ' ')
            return false;
        for (int i = 1; i <= 8; ++i)
            if (!isHexDigit(f[i]))
                return false;
    }
    return true;
}
