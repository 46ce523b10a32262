#pragma once

#include "keloCore/CFObject.h"
#include "keloCore/String.h"

#include <filesystem>

namespace kelo {

class CharacterSet;

class URL : public CFObject {
public:
    URL() noexcept = default;  // null
    // The URL the string denotes, relative to the base when the base is not
    // null; null when the string is not a valid URL.
    URL(const String& string, const URL& base);
    explicit URL(const String& string) : URL(string, URL()) {}
    // A file URL for an absolute path.
    static URL fileURL(const std::filesystem::path& path);
    URL(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::URL) {}

    // The absolute URL text.
    String string() const;
    // The local path of a file URL with percent escapes decoded as UTF-8;
    // empty when the URL is not a local file URL.
    std::filesystem::path filePath() const;

    // Characters that may not stand in a URL (and the further ones) become
    // %XX per byte of their encoding; leaveUnescaped ones never do.
    static String stringWithPercentEscapes(const String& string, const String& leaveUnescaped,
                                           const String& toEscape, CFStringEncoding encoding);
};

}  // namespace kelo
