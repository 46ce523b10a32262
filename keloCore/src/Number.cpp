/*
 * Implements numeric values. A detail::NumberObject holds either an int64 or a double, and its
 * hash and equality make an integer and an equal integral double interchangeable. Number wraps a
 * pointer to such an object, and a null pointer reads as zero. Non-negative SInt64 values below
 * 256 come from a table of shared objects that is built once.
 */
#include "keloCore/Number.h"

#include "keloCore/detail/Objects.h"

#include <charconv>
#include <cmath>

namespace kelo {

namespace detail {

size_t NumberObject::hash() const noexcept {
    // Integral doubles hash like the equal integer.
    if (isFloat()) {
        double d = _d;
        // The ±9.2e18 bound keeps the cast inside the int64 range; inside it, 3.0 hashes exactly
        // like the integer 3, which matches equals.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) {
            int64_t i = static_cast<int64_t>(d);
            return hashBytes(&i, sizeof i);
        }
        if (d == 0) d = 0;  // -0.0
        return hashBytes(&d, sizeof d);
    }
    return hashBytes(&_i, sizeof _i);
}

bool NumberObject::equals(const Object& other) const noexcept {
    // Assumes other is a NumberObject; the cast does not check.
    const auto& o = static_cast<const NumberObject&>(other);
    if (!isFloat() && !o.isFloat()) return _i == o._i;
    // Two doubles compare with ==, so NaN never equals itself and -0.0 equals 0.0.
    if (isFloat() && o.isFloat()) return _d == o._d;
    // One integer, one double: equal when the double is exactly that integer.
    double d = isFloat() ? _d : o._d;
    int64_t i = isFloat() ? o._i : _i;
    // For example, 2.0 equals 2, while 2.5, infinities and NaN never equal an integer.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18) return false;
    return static_cast<int64_t>(d) == i;
}

int NumberObject::tieBreak(const Object& other) const noexcept {
    const auto& o = static_cast<const NumberObject&>(other);
    if (!isFloat() && !o.isFloat()) return _i < o._i ? -1 : (_i > o._i ? 1 : 0);
    // Mixed pairs compare as doubles, so integers above 2^53 can tie with a nearby double.
    double a = doubleValue(), b = o.doubleValue();
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::string NumberObject::description() const {
    char buf[64];
    // to_chars gives the shortest text that reads back as the same double, and 64 characters are
    // enough for any int64 or double.
    auto r = isFloat() ? std::to_chars(buf, buf + sizeof buf, _d) : std::to_chars(buf, buf + sizeof buf, _i);
    return std::string(buf, r.ptr);
}

}  // namespace detail

namespace {
const detail::NumberObject* num(const detail::Object* o) { return static_cast<const detail::NumberObject*>(o); }
}  // namespace

Number::Number(NumberType type, int64_t value) {
    switch (type) {
        // Narrower types wrap to their width first, e.g. 70000 as SInt16 becomes 4464.
        case NumberType::SInt16: value = static_cast<int16_t>(value); break;
        case NumberType::SInt32: value = static_cast<int32_t>(value); break;
        default: break;
    }
    // Small 64-bit values (what the property-list reader makes for counts,
    // ratings and flags) share one value each instead of one per track.
    constexpr int64_t kShared = 256;
    if (type == NumberType::SInt64 && value >= 0 && value < kShared) {
        // Static local initialisation builds the table once, even across threads; each use takes
        // its own retain on a shared entry.
        static detail::NumberObject* const* const shared = [] {
            auto** table = new detail::NumberObject*[kShared];  // never freed
            for (int64_t i = 0; i < kShared; ++i) table[i] = new detail::NumberObject(NumberType::SInt64, i);
            return table;
        }();
        _obj = shared[value];
        _obj->retain();
        return;
    }
    // Other values get an object of their own.
    _obj = new detail::NumberObject(type, value);
}

Number::Number(double value) { _obj = new detail::NumberObject(value); }

int64_t Number::doubleToInt64(double value) noexcept {
    // Truncation toward zero; values outside the range saturate, NaN reads 0.
    if (std::isnan(value)) return 0;
    // 9223372036854775807.0 rounds to 2^63, so >= catches every value that would overflow the
    // cast: 1e19 gives INT64_MAX, and -2.7 gives -2.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// A null Number reports SInt32 and reads 0 in every accessor.
NumberType Number::type() const noexcept { return _obj ? num(_obj)->numberType() : NumberType::SInt32; }

// The narrowing keeps the low bits, so out-of-range values wrap rather than saturate.
int16_t Number::int16Value() const noexcept { return static_cast<int16_t>(int64Value()); }

int32_t Number::int32Value() const noexcept { return static_cast<int32_t>(int64Value()); }

int64_t Number::int64Value() const noexcept { return _obj ? num(_obj)->int64Value() : 0; }

double Number::doubleValue() const noexcept { return _obj ? num(_obj)->doubleValue() : 0.0; }

}  // namespace kelo
