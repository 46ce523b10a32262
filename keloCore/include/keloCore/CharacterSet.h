#pragma once

#include "keloCore/CFObject.h"

namespace kelo {

class Data;
class String;

// A set of Unicode code points.
class CharacterSet : public CFObject {
public:
    CharacterSet() noexcept = default;  // null
    // The code points of the string.
    explicit CharacterSet(const String& characters);
    // A bitmap: 8192 bytes for U+0000 to U+FFFF (bit n mod 8 of byte n div 8,
    // least significant bit first), optionally followed by supplementary
    // planes, each one byte holding the plane number 1 to 16 and 8192 bytes.
    // Null when the data has another shape.
    explicit CharacterSet(const Data& bitmap);
    CharacterSet(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::CharacterSet) {}

    bool contains(uint32_t codePoint) const;
    // The bitmap layout the Data constructor reads.
    Data bitmapRepresentation() const;
};

}  // namespace kelo
