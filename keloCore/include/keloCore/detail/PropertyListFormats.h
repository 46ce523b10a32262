#pragma once

// The property-list readers and the pieces the reader and writer share. Only
// toolkit code uses this header.

#include "keloCore/PropertyList.h"
#include "keloCore/detail/Objects.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::detail {

// Containers nested deeper than this are refused by the readers and the
// writer (a mutable container can hold itself), so nothing recurses or
// grows without bound.
inline constexpr size_t kMaxPropertyListDepth = 512;

// nullptr when the bytes are not a valid property list of that format.
Ref readXMLPropertyList(const uint8_t* bytes, size_t length, PropertyListOptions options,
                        PropertyList::ReadError* error = nullptr);
Ref readBinaryPropertyList(const uint8_t* bytes, size_t length, PropertyListOptions options);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) noexcept;
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) noexcept;

// "2024-03-05T10:20:30Z" (and its shorter forms down to the year alone), as
// seconds since 2001; false when the text is not such a date.
bool parseISODate(std::string_view text, double& absoluteTime) noexcept;

// Base64, skipping white space and other characters outside the alphabet,
// up to the first "=".
std::vector<uint8_t> decodeBase64(std::string_view text);

}  // namespace kelo::detail
