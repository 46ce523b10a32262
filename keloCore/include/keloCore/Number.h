#pragma once

// kelo::Number: a 16-, 32- or 64-bit signed integer or a double, kept as
// made. Reading as another type converts as a value cast: a double is
// truncated toward zero, a wider integer keeps its low bits.

#include "keloCore/CFObject.h"

#include <concepts>
#include <type_traits>

namespace kelo {

enum class NumberType : uint8_t { SInt16, SInt32, SInt64, Float64 };

class Number : public CFObject {
public:
    Number() noexcept = default;  // null
    // Signed types of up to 16 bits are stored as 16-bit, 32-bit ones as
    // 32-bit, wider ones as 64-bit; unsigned ones in the next wider signed
    // type (64-bit unsigned values keep their bits).
    template <std::integral T>
        requires(!std::is_same_v<T, bool>)
    Number(T value) : Number(storageType<T>(), static_cast<int64_t>(value)) {}
    Number(double value);
    Number(float value) : Number(static_cast<double>(value)) {}
    Number(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::Number) {}

    NumberType type() const noexcept;
    bool isFloatType() const noexcept { return type() == NumberType::Float64; }
    int intValue() const noexcept { return int32Value(); }
    int16_t int16Value() const noexcept;
    int32_t int32Value() const noexcept;
    int64_t int64Value() const noexcept;
    double doubleValue() const noexcept;

    // Value-cast rules shared with the typed getters of containers.
    static int64_t doubleToInt64(double value) noexcept;

private:
    template <class T>
    static constexpr NumberType storageType() {
        if constexpr (std::is_signed_v<T>)
            return sizeof(T) <= 2 ? NumberType::SInt16 : sizeof(T) <= 4 ? NumberType::SInt32 : NumberType::SInt64;
        else
            return sizeof(T) < 2 ? NumberType::SInt16 : sizeof(T) < 4 ? NumberType::SInt32 : NumberType::SInt64;
    }
    Number(NumberType type, int64_t value);
};

}  // namespace kelo
