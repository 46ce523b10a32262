#pragma once

// kelo::Array: an ordered list of values; kelo::MutableArray: editable.

#include "keloCore/CFObject.h"

#include <initializer_list>
#include <vector>

namespace kelo {

class Array : public CFObject {
public:
    Array() noexcept = default;  // null
    Array(std::initializer_list<CFObject> values);
    // Takes the values over without copying the list (for readers).
    explicit Array(std::vector<CFObject>&& values);
    explicit Array(std::vector<detail::Ref>&& values);
    Array(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::Array) {}

    CFIndex count() const noexcept;
    // The element, or a null handle when the index is out of range.
    CFObject valueAtIndex(CFIndex index) const;
    CFObject operator[](CFIndex index) const { return valueAtIndex(index); }
    // The element as T when it has T's type, else a null handle.
    template <class T>
    T at(CFIndex index) const { return T(checkedCFType, valueAtIndex(index)); }
    // The element (a number) as a 64-bit integer; 0 when it is not a number.
    int64_t int64AtIndex(CFIndex index) const;
    std::vector<CFObject> values() const;
    bool containsValue(const CFObject& value) const;

    // Read access without reference counting, valid while this value lives.
    const detail::Object* _valueAtIndexUnretained(CFIndex index) const noexcept;

protected:
    explicit Array(detail::Object* adopted) noexcept : CFObject(adopted) {}
    Array(CheckedCFTypeTag, const CFObject& value, bool mustBeMutable) noexcept
        : CFObject(checkedCFType, value, TypeID::Array, mustBeMutable) {}
};

class MutableArray : public Array {
public:
    MutableArray() noexcept = default;  // null
    // Empty; capacity is a hint (0: unlimited).
    explicit MutableArray(CFIndex capacity);
    MutableArray(AsCopyTag, const Array& source, CFIndex capacity = 0);
    MutableArray(CheckedCFTypeTag, const CFObject& value) noexcept : Array(checkedCFType, value, true) {}
    // A mutable array taking the values over (for readers).
    static MutableArray fromVector(std::vector<detail::Ref>&& values);

    // A null value is ignored.
    void add(const CFObject& value);
    void insert(CFIndex index, const CFObject& value);
    void remove(CFIndex index);
    void removeAll();
};

}  // namespace kelo
