#pragma once

// Unicode helpers shared by the toolkit's string code.

#include "keloCore/String.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::detail {

// The text as the options compare it (decomposed, case-folded).
std::u16string transformForComparison(std::u16string_view s, CFStringCompareFlags options);
// -1, 0 or +1.
int compareUnits(std::u16string_view a, std::u16string_view b, CFStringCompareFlags options);

// Transformed text with, for each unit, the index of the source unit it came
// from (plus a final entry holding the source length).
struct FoldedText {
    std::u16string units;
    std::vector<uint32_t> source;
};
FoldedText foldForSearch(std::u16string_view s, CFStringCompareFlags options);
CFRange findUnits(std::u16string_view text, std::u16string_view target, CFStringCompareFlags options);

std::u16string toUpper(std::u16string_view s, const std::string& localeID);
// The ICU identifier of a locale (the current one when null).
std::string localeIdentifier(const Locale& locale);

}  // namespace kelo::detail
