/*
 * Backs every Boolean handle with one of two process-wide BooleanObject values, so handles of the
 * same truth value share one object.
 */
#include "keloCore/Boolean.h"

#include "keloCore/detail/Objects.h"

namespace kelo {

namespace detail {

BooleanObject* BooleanObject::get(bool value) noexcept {
    // Two values for the whole process, never freed.
    static BooleanObject* const yes = new BooleanObject(true);
    static BooleanObject* const no = new BooleanObject(false);
    return value ? yes : no;
}

bool BooleanObject::equals(const Object& other) const noexcept {
    return value() == static_cast<const BooleanObject&>(other).value();
}

int BooleanObject::tieBreak(const Object& other) const noexcept {
    return int(value()) - int(static_cast<const BooleanObject&>(other).value());
}

}  // namespace detail

Boolean::Boolean(bool value) noexcept {
    // Takes a reference for this handle, which the CFObject destructor later gives back.
    _obj = detail::BooleanObject::get(value);
    _obj->retain();
}

// A null handle reads as false.
bool Boolean::value() const noexcept { return _obj && static_cast<const detail::BooleanObject*>(_obj)->value(); }

}  // namespace kelo
