/*
 * Gives CFObject its reference-counted handle behaviour and defines the byte hash and total order
 * used across the toolkit's values. Copies retain the incoming object before releasing the old
 * one, moves hand the pointer over, and the destructor releases. compareObjects puts null first,
 * then orders by hash, type and content, and falls back to the address, so only equal values
 * compare 0.
 */
#include "keloCore/CFObject.h"

#include "keloCore/detail/Objects.h"

#include <functional>

namespace kelo {

namespace detail {

int Object::tieBreak(const Object&) const noexcept { return 0; }

int compareObjects(const Object* a, const Object* b) noexcept {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    const size_t ha = a->hash(), hb = b->hash();
    if (ha != hb) return ha < hb ? -1 : 1;
    // Equal hashes: equal values are not less than each other; otherwise
    // order by type, then by content where the type has an order, and by
    // identity as the last resort.
    if (a->type() != b->type()) return a->type() < b->type() ? -1 : 1;
    if (a->equals(*b)) return 0;
    if (int c = a->tieBreak(*b)) return c < 0 ? -1 : 1;
    return std::less<const Object*>()(a, b) ? -1 : 1;
}

// The length is mixed into the seed, so runs of zero bytes of different lengths hash apart. The
// last 0 to 7 bytes are packed little-endian into one tail word.
uint32_t hashBytes(const void* bytes, size_t length) noexcept {
    // 64-bit multiply-mix over 8-byte words, folded to 32 bits.
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (length * 0xFF51AFD7ED558CCDull);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        w *= 0x87C37B91114253D5ull;
        w = (w << 31) | (w >> 33);
        h ^= w;
        h = ((h << 27) | (h >> 37)) * 5 + 0x52DCE729;
    }
    uint64_t tail = 0;
    for (size_t k = 0; i < length; ++i, ++k) tail |= static_cast<uint64_t>(p[i]) << (8 * k);
    h ^= tail * 0x4CF5AD432745937Full;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace detail

// Retaining before releasing keeps self-assignment correct, because the object's count cannot
// reach zero in between.
CFObject& CFObject::operator=(const CFObject& o) noexcept {
    if (o._obj) o._obj->retain();
    detail::Object* old = std::exchange(_obj, o._obj);
    if (old) old->release();
    return *this;
}

CFObject& CFObject::operator=(CFObject&& o) noexcept {
    // The guard stops a self-move from emptying the handle and releasing the object it still owns.
    if (this != &o) {
        detail::Object* old = std::exchange(_obj, std::exchange(o._obj, nullptr));
        if (old) old->release();
    }
    return *this;
}

CFObject::~CFObject() {
    if (_obj) _obj->release();
}

// A wrong type, or an immutable object when a mutable one is required, leaves this handle null.
CFObject::CFObject(CheckedCFTypeTag, const CFObject& o, TypeID type, bool mustBeMutable) noexcept {
    if (o._obj && o._obj->type() == type && (!mustBeMutable || o._obj->isMutable())) {
        _obj = o._obj;
        _obj->retain();
    }
}

void CFObject::_reset(detail::Object* adopted) noexcept {
    detail::Object* old = std::exchange(_obj, adopted);
    if (old) old->release();
}

void CFObject::invalidate() noexcept { _reset(nullptr); }

bool CFObject::_isEqual(const CFObject& other) const {
    if (_obj == other._obj) return true;
    if (!_obj || !other._obj) return false;
    if (_obj->type() != other._obj->type()) return false;
    return _obj->equals(*other._obj);
}

// Less-than through compareObjects, so a null handle sorts before any value.
bool CFObject::_isLesser(const CFObject& other) const { return detail::compareObjects(_obj, other._obj) < 0; }

std::string CFObject::description() const {
    if (!_obj) return "(null)";
    return _obj->description();
}

}  // namespace kelo
