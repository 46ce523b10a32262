#pragma once

#include "keloCore/CFObject.h"

namespace kelo {

// Seconds since 1 January 2001 00:00:00 UTC.
using CFAbsoluteTime = double;
// Seconds from the Unix epoch to 1 January 2001.
inline constexpr double kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

class Date : public CFObject {
public:
    Date() noexcept = default;  // null
    explicit Date(CFAbsoluteTime absoluteTime);
    Date(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::Date) {}

    static Date now();
    static CFAbsoluteTime currentAbsoluteTime();
    static Date fromUnixTime(double secondsSince1970) { return Date(secondsSince1970 - kCFAbsoluteTimeIntervalSince1970); }

    CFAbsoluteTime absoluteTime() const noexcept;
    double unixTime() const noexcept { return absoluteTime() + kCFAbsoluteTimeIntervalSince1970; }
    // A non-null date is later than a null one; a null date is never later.
    bool isLaterThan(const Date& other) const noexcept;
};

}  // namespace kelo
