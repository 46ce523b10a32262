#pragma once

#include "keloCore/CFObject.h"

namespace kelo {

// true or false; a Boolean is not a number and a number is not a Boolean.
class Boolean : public CFObject {
public:
    Boolean() noexcept = default;  // null
    explicit Boolean(bool value) noexcept;
    Boolean(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::Boolean) {}

    bool value() const noexcept;
};

}  // namespace kelo
