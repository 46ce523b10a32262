#pragma once

#include "keloCore/CFObject.h"

#include <array>

namespace kelo {

class String;

class UUID : public CFObject {
public:
    UUID() noexcept = default;  // null
    explicit UUID(const std::array<uint8_t, 16>& bytes);
    UUID(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::UUID) {}

    // A new random (version 4) UUID.
    static UUID create();
    std::array<uint8_t, 16> bytes() const;
    // 36 characters: upper-case hexadecimal in groups of 8-4-4-4-12.
    String string() const;
};

}  // namespace kelo
