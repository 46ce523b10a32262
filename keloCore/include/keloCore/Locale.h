#pragma once

#include "keloCore/CFObject.h"

namespace kelo {

class Array;
class String;

// A locale, named by an identifier such as "de_DE".
class Locale : public CFObject {
public:
    Locale() noexcept = default;  // null
    // "de_DE", "de-DE", "de_DE.UTF-8" and the like.
    explicit Locale(const String& identifier);
    Locale(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::Locale) {}

    // The user's locale, from LC_ALL, LC_CTYPE or LANG ("en_US_POSIX" for C/POSIX).
    static Locale current();
    // Language identifiers ("de-DE", "en") in the user's order of preference,
    // from LANGUAGE, LC_ALL, LC_MESSAGES and LANG; never empty.
    static Array preferredLanguages();

    // Language and region joined by an underscore ("de_DE").
    String identifier() const;
};

}  // namespace kelo
