#pragma once

// kelo::String: an immutable sequence of UTF-16 code units, or null.
// Null (absent) and the empty string are different values.

#include "keloCore/CFObject.h"
#include "keloCore/Format.h"

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelo {

class Array;
class CharacterSet;
class Data;
class Locale;

// The platform's text encoding identifiers.
enum CFStringEncoding : uint32_t {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingNextStepLatin = 0x0B01,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingNonLossyASCII = 0x0BFF,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32 = 0x0c000100,
    kCFStringEncodingUTF32BE = 0x18000100,
    kCFStringEncodingUTF32LE = 0x1c000100,
};

// Options of compare and rangeOf.
using CFStringCompareFlags = CFOptionFlags;
inline constexpr CFStringCompareFlags kCFCompareCaseInsensitive = 1;
inline constexpr CFStringCompareFlags kCFCompareBackwards = 4;
inline constexpr CFStringCompareFlags kCFCompareAnchored = 8;
inline constexpr CFStringCompareFlags kCFCompareNonliteral = 16;
inline constexpr CFStringCompareFlags kCFCompareLocalized = 32;
inline constexpr CFStringCompareFlags kCFCompareNumerically = 64;

using CFComparisonResult = int;
inline constexpr CFComparisonResult kCFCompareLessThan = -1;
inline constexpr CFComparisonResult kCFCompareEqualTo = 0;
inline constexpr CFComparisonResult kCFCompareGreaterThan = 1;

class String : public CFObject {
public:
    String() noexcept = default;
    // NUL-terminated bytes in the encoding; null pointer or undecodable
    // bytes give a null string.
    String(const char* cString, CFStringEncoding encoding = kCFStringEncodingUTF8);
    // Bytes in the encoding. For an external representation a leading
    // byte-order mark is honoured and removed (UTF-16 without one is big-endian).
    String(const void* bytes, size_t length, CFStringEncoding encoding, bool isExternalRepresentation = false);
    // The data decoded as an external representation.
    String(const Data& data, CFStringEncoding encoding);
    // UTF-16 code units.
    String(const UniChar* units, size_t length);
    explicit String(std::u16string_view units) : String(units.data(), units.size()) {}
    explicit String(const std::u16string& units) : String(units.data(), units.size()) {}
    // UTF-8 text (null when not valid UTF-8).
    explicit String(std::string_view utf8);
    explicit String(const std::string& utf8) : String(std::string_view(utf8)) {}
    // An independent copy; a null source gives a null string.
    String(AsCopyTag, const String& source);
    // printf-style formatting; "%@" takes a kelo value (see Format.h).
    template <class... Args>
    String(WithFormatTag, const char* format, const Args&... args) : String(std::string_view(kelo::format(format, args...))) {}
    template <class... Args>
    String(WithFormatTag, const String& format, const Args&... args)
        : String(std::string_view(kelo::format(format.stdString().c_str(), args...))) {}
    String(WithFormatVATag, const char* format, va_list args);
    // The text of a file-system path (UTF-8).
    explicit String(const std::filesystem::path& path);
    String(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::String) {}

    CFIndex length() const noexcept;
    // The code units, valid while this value lives and is not changed.
    std::u16string_view view() const noexcept;

    String stringByAppending(const String& other) const;
    Array components(const String& separator) const;
    String substring(CFRange range) const;
    String substringFrom(CFIndex index) const;
    String substringTo(CFIndex index) const;
    UniChar characterAtIndex(CFIndex index) const;
    std::shared_ptr<const UniChar[]> characters() const;
    std::shared_ptr<const UniChar[]> characters(CFRange range) const;

    // NUL-terminated UTF-8; empty pointer when the text has lone surrogates.
    std::shared_ptr<const char[]> utf8() const;
    // UTF-8 text; lone surrogates become U+FFFD, a null string gives "".
    std::string stdString() const;
    // The encoded bytes; kCFStringEncodingUnicode starts with a byte-order
    // mark. Characters the encoding can't hold become lossByte, or make the
    // result null when lossByte is 0.
    Data data(CFStringEncoding encoding, uint8_t lossByte = 0) const;

    String uppercaseString() const;
    CFComparisonResult compare(const String& other, CFStringCompareFlags options = 0) const;
    bool hasPrefix(const String& prefix) const;
    bool hasSuffix(const String& suffix) const;
    CFRange rangeOf(const String& target, CFStringCompareFlags options = 0) const;
    CFRange rangeOf(const CharacterSet& set, CFStringCompareFlags options = 0) const;

    int intValue() const;
    uint64_t uint64ValueFromHex(bool* success = nullptr) const;
    static String hexString(uint64_t value, bool upperCase, bool stripLeadingZeros);
    static String hexString(const void* bytes, size_t length, bool upperCase);

    // The text under the key in the named string table for the user's
    // language; the key itself when there is none.
    static String localized(const char* key, const char* table = "Localizable");
    static String localized(const String& key, const String& table = String());

    std::filesystem::path path() const;
    String rot13String() const;

protected:
    explicit String(detail::Object* adopted) noexcept : CFObject(adopted) {}
    String(CheckedCFTypeTag, const CFObject& value, bool mustBeMutable) noexcept
        : CFObject(checkedCFType, value, TypeID::String, mustBeMutable) {}
};

}  // namespace kelo
