#pragma once

#include "keloCore/String.h"

namespace kelo {

// An editable string. One thread at a time may change it.
class MutableString : public String {
public:
    MutableString() noexcept = default;  // null
    // An empty editable string; capacity is a hint (0: unlimited).
    explicit MutableString(CFIndex capacity);
    // An editable copy; a null source gives a null string.
    MutableString(AsCopyTag, const String& source, CFIndex capacity = 0);
    MutableString(CheckedCFTypeTag, const CFObject& value) noexcept : String(checkedCFType, value, true) {}

    void append(const String& text);
    void insert(CFIndex index, const String& text);
    void deleteRange(CFRange range);
    void replaceRange(CFRange range, const String& text);
    // Replaces every occurrence over the whole text; returns the count.
    CFIndex findAndReplace(const String& target, const String& replacement, CFStringCompareFlags options = 0);
    // Upper-cases in place under the locale (the current one when null).
    void uppercase(const Locale& locale);
};

}  // namespace kelo
