#pragma once

#include "keloCore/CFObject.h"

namespace kelo {

class Date;
class Locale;
class String;

// Formats dates with one fixed pattern in the Unicode date-format pattern
// syntax (literal text in single quotes; yyyy, MM, dd, HH, mm, ss, zzz),
// in the system's time zone.
class DateFormatter : public CFObject {
public:
    DateFormatter() noexcept = default;  // null
    // Null when the pattern is invalid. A null locale means the current one.
    DateFormatter(const String& pattern, const Locale& locale);
    DateFormatter(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::DateFormatter) {}

    // The date formatted; a null date gives a null string. Safe to call from
    // several threads at once.
    String stringFromDate(const Date& date) const;
};

}  // namespace kelo
