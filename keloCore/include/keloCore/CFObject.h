#pragma once

// Base of the kelo value types: a nullable handle holding one shared,
// thread-safe reference to an immutable (or explicitly mutable) value.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kelo {

using CFIndex = long;
using CFOptionFlags = unsigned long;
using UniChar = char16_t;

struct CFRange {
    CFIndex location = 0;
    CFIndex length = 0;
    friend bool operator==(const CFRange&, const CFRange&) = default;
};
inline constexpr CFIndex kCFNotFound = -1;
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

// Constructor tags.
struct AsCopyTag { explicit AsCopyTag() = default; };
struct WithFormatTag { explicit WithFormatTag() = default; };
struct WithFormatVATag { explicit WithFormatVATag() = default; };
struct NoCopyTag { explicit NoCopyTag() = default; };
struct CheckedCFTypeTag { explicit CheckedCFTypeTag() = default; };
inline constexpr AsCopyTag asCopy{};
inline constexpr WithFormatTag withFormat{};
inline constexpr WithFormatVATag withFormatVA{};
inline constexpr NoCopyTag noCopy{};
inline constexpr CheckedCFTypeTag checkedCFType{};

enum class TypeID : uint8_t {
    Null = 0,
    String,
    Data,
    Number,
    Boolean,
    Date,
    Array,
    Dictionary,
    Locale,
    DateFormatter,
    UUID,
    CharacterSet,
    URL,
};

namespace detail {

// The shared value behind a handle. One allocation per value; the reference
// count lives inside it.
class Object {
public:
    Object(TypeID type, bool isMutable) noexcept : _type(type), _mutable(isMutable) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() const noexcept { _refs.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept {
        if (_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }
    uint32_t retainCount() const noexcept { return _refs.load(std::memory_order_relaxed); }

    TypeID type() const noexcept { return _type; }
    bool isMutable() const noexcept { return _mutable; }

    // Content hash; equal values have equal hashes.
    virtual size_t hash() const noexcept = 0;
    // Content equality with a value of the same type.
    virtual bool equals(const Object& other) const noexcept = 0;
    // Total order among values of the same type, used only to break hash ties
    // (<0, 0, >0). 0 means "no content order": the identity decides.
    virtual int tieBreak(const Object& other) const noexcept;
    // Human-readable text ("%@" of a value that is not a string).
    virtual std::string description() const = 0;

protected:
    virtual ~Object() = default;
    // Frees the value; types allocated with trailing storage override it.
    virtual void destroy() const noexcept { delete this; }

private:
    mutable std::atomic<uint32_t> _refs{1};
    TypeID _type;
    bool _mutable;

protected:
    uint8_t _sub = 0;  // free for the concrete type
};

// An owning pointer to an Object (8 bytes); what containers store.
class Ref {
public:
    Ref() noexcept = default;
    // Takes over one reference that the caller owns.
    static Ref adopt(Object* o) noexcept { Ref r; r._p = o; return r; }
    static Ref share(const Object* o) noexcept {
        if (o) o->retain();
        Ref r; r._p = const_cast<Object*>(o); return r;
    }
    Ref(const Ref& o) noexcept : _p(o._p) { if (_p) _p->retain(); }
    Ref(Ref&& o) noexcept : _p(std::exchange(o._p, nullptr)) {}
    Ref& operator=(const Ref& o) noexcept { Ref(o).swap(*this); return *this; }
    Ref& operator=(Ref&& o) noexcept { Ref(std::move(o)).swap(*this); return *this; }
    ~Ref() { if (_p) _p->release(); }
    void swap(Ref& o) noexcept { std::swap(_p, o._p); }
    Object* get() const noexcept { return _p; }
    Object* operator->() const noexcept { return _p; }
    explicit operator bool() const noexcept { return _p != nullptr; }
    Object* release() noexcept { return std::exchange(_p, nullptr); }

private:
    Object* _p = nullptr;
};

}  // namespace detail

class CFObject {
public:
    CFObject() noexcept = default;
    CFObject(const CFObject& o) noexcept : _obj(o._obj) { if (_obj) _obj->retain(); }
    CFObject(CFObject&& o) noexcept : _obj(std::exchange(o._obj, nullptr)) {}
    CFObject& operator=(const CFObject& o) noexcept;
    CFObject& operator=(CFObject&& o) noexcept;
    virtual ~CFObject();

    // Content equality; two null handles are equal.
    virtual bool _isEqual(const CFObject& other) const;
    // Strict weak order for keying maps: null first, then by content hash;
    // not alphabetical and not stable from run to run.
    virtual bool _isLesser(const CFObject& other) const;

    // Drops the reference; the handle becomes null.
    void invalidate() noexcept;

    bool isNull() const noexcept { return _obj == nullptr; }
    bool isValid() const noexcept { return _obj != nullptr; }
    explicit operator bool() const noexcept { return _obj != nullptr; }

    TypeID typeID() const noexcept { return _obj ? _obj->type() : TypeID::Null; }
    bool isMutable() const noexcept { return _obj && _obj->isMutable(); }
    size_t hash() const noexcept { return _obj ? _obj->hash() : 0; }
    // Text of the value as "%@" shows it: a string's own text, a description
    // of anything else, "(null)" for a null handle.
    std::string description() const;

    // For the toolkit's own code (readers, containers): the shared value.
    detail::Object* _object() const noexcept { return _obj; }
    detail::Ref _ref() const noexcept { return detail::Ref::share(_obj); }
    static CFObject _fromRef(detail::Ref r) noexcept { CFObject o; o._obj = r.release(); return o; }
    // Moves the reference out; the handle becomes null.
    detail::Ref _takeRef() noexcept { return detail::Ref::adopt(std::exchange(_obj, nullptr)); }

protected:
    // Takes over one reference that the caller owns.
    explicit CFObject(detail::Object* adopted) noexcept : _obj(adopted) {}
    // Shares o's value when it has the given type (and is mutable if asked).
    CFObject(CheckedCFTypeTag, const CFObject& o, TypeID type, bool mustBeMutable = false) noexcept;
    void _reset(detail::Object* adopted) noexcept;

    detail::Object* _obj = nullptr;
};

inline bool operator==(const CFObject& a, const CFObject& b) { return a._isEqual(b); }
inline bool operator<(const CFObject& a, const CFObject& b) { return a._isLesser(b); }

}  // namespace kelo

template <>
struct std::hash<kelo::CFObject> {
    size_t operator()(const kelo::CFObject& o) const noexcept { return o.hash(); }
};
