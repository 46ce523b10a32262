/*
 * Wraps seconds counted from the CF reference date in a shared DateObject, with hashing, ordering
 * and a UTC description. It converts to and from the system clock through the offset
 * kCFAbsoluteTimeIntervalSince1970.
 */
#include "keloCore/Date.h"

#include "keloCore/detail/Objects.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace kelo {

namespace detail {

size_t DateObject::hash() const noexcept {
    // -0.0 and 0.0 compare equal, so both are hashed as 0.0 to keep the hash in line with equals.
    double t = _t == 0 ? 0.0 : _t;
    return hashBytes(&t, sizeof t);
}

bool DateObject::equals(const Object& other) const noexcept { return _t == static_cast<const DateObject&>(other)._t; }

int DateObject::tieBreak(const Object& other) const noexcept {
    double o = static_cast<const DateObject&>(other)._t;
    return _t < o ? -1 : (_t > o ? 1 : 0);
}

std::string DateObject::description() const {
    // "2026-12-14 05:49:57 +0000"
    double unix = std::floor(_t + kCFAbsoluteTimeIntervalSince1970);
    // Non-finite or very large values print a marker instead of reaching gmtime_r.
    if (!std::isfinite(unix) || std::fabs(unix) > 1e15) return "(invalid date)";
    std::time_t tt = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    // The time is always broken down in UTC, hence the fixed +0000.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

}  // namespace detail

Date::Date(CFAbsoluteTime absoluteTime) { _obj = new detail::DateObject(absoluteTime); }

Date Date::now() { return Date(currentAbsoluteTime()); }

CFAbsoluteTime Date::currentAbsoluteTime() {
    using namespace std::chrono;
    double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return unix - kCFAbsoluteTimeIntervalSince1970;
}

CFAbsoluteTime Date::absoluteTime() const noexcept {
    return _obj ? static_cast<const detail::DateObject*>(_obj)->time() : 0.0;
}

// A null date is never later, and any non-null date is later than a null one.
bool Date::isLaterThan(const Date& other) const noexcept {
    if (!_obj) return false;
    if (!other._obj) return true;
    return absoluteTime() > other.absoluteTime();
}

}  // namespace kelo
