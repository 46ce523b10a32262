#pragma once

// The concrete values behind the kelo handles. Only toolkit code (the value
// types and the property-list reader and writer) uses this header.

#include "keloCore/CFObject.h"
#include "keloCore/Number.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::detail {

uint32_t hashBytes(const void* bytes, size_t length) noexcept;
// The order behind CFObject::_isLesser (<0, 0, >0): null first, then by hash,
// then by type and content; equal values compare 0.
int compareObjects(const Object* a, const Object* b) noexcept;
// Whether two contained values are equal: the same object, or both present,
// of one type and equal in content.
inline bool sameValue(const Object* a, const Object* b) noexcept {
    if (a == b) return true;
    if (!a || !b || a->type() != b->type()) return false;
    return a->equals(*b);
}

// ---- strings -----------------------------------------------------------

class StringObject : public Object {
public:
    std::u16string_view view() const noexcept { return {_chars, _length}; }
    const char16_t* chars() const noexcept { return _chars; }
    size_t length() const noexcept { return _length; }

    size_t hash() const noexcept override;
    bool equals(const Object& other) const noexcept override;
    int tieBreak(const Object& other) const noexcept override;
    std::string description() const override;

    // An immutable string with its code units in the same allocation.
    static StringObject* create(std::u16string_view units);
    // An immutable string of n code units for the caller to fill in before
    // the value is shared.
    static StringObject* createUninitialized(size_t n, char16_t** units);
    // A string from UTF-8; nullptr when the bytes are not valid UTF-8.
    static StringObject* createFromUTF8(const char* bytes, size_t length);

protected:
    explicit StringObject(bool isMutable) noexcept : Object(TypeID::String, isMutable) {}
    const char16_t* _chars = nullptr;
    uint32_t _length = 0;
    mutable std::atomic<uint32_t> _hash{0};
};

class MutableStringObject final : public StringObject {
public:
    explicit MutableStringObject(std::u16string text) : StringObject(true), _text(std::move(text)) { sync(); }
    std::u16string& text() noexcept { return _text; }
    // Call after every change of text().
    void sync() noexcept {
        _chars = _text.data();
        _length = static_cast<uint32_t>(_text.size());
        _hash.store(0, std::memory_order_relaxed);
    }

private:
    std::u16string _text;
};

// ---- data ---------------------------------------------------------------

class DataObject : public Object {
public:
    const uint8_t* bytes() const noexcept { return _bytes; }
    size_t length() const noexcept { return _length; }
    size_t hash() const noexcept override;
    bool equals(const Object& other) const noexcept override;
    int tieBreak(const Object& other) const noexcept override;
    std::string description() const override;

protected:
    explicit DataObject(bool isMutable) noexcept : Object(TypeID::Data, isMutable) {}
    const uint8_t* _bytes = nullptr;
    size_t _length = 0;
};

class VectorDataObject final : public DataObject {
public:
    VectorDataObject(std::vector<uint8_t> bytes, bool isMutable) : DataObject(isMutable), _vec(std::move(bytes)) { sync(); }
    std::vector<uint8_t>& vec() noexcept { return _vec; }
    void sync() noexcept { _bytes = _vec.data(); _length = _vec.size(); }

private:
    std::vector<uint8_t> _vec;
};

class ExternalDataObject final : public DataObject {
public:
    ExternalDataObject(const void* bytes, size_t length, bool freeWhenDone) noexcept;
    ~ExternalDataObject() override;

private:
    bool _free;
};

// ---- numbers, Booleans, dates ----------------------------------------------

class NumberObject final : public Object {
public:
    NumberObject(NumberType type, int64_t value) noexcept : Object(TypeID::Number, false) {
        _sub = static_cast<uint8_t>(type);
        _i = value;
    }
    explicit NumberObject(double value) noexcept : Object(TypeID::Number, false) {
        _sub = static_cast<uint8_t>(NumberType::Float64);
        _d = value;
    }
    NumberType numberType() const noexcept { return static_cast<NumberType>(_sub); }
    bool isFloat() const noexcept { return numberType() == NumberType::Float64; }
    int64_t int64Value() const noexcept { return isFloat() ? Number::doubleToInt64(_d) : _i; }
    double doubleValue() const noexcept { return isFloat() ? _d : static_cast<double>(_i); }

    size_t hash() const noexcept override;
    bool equals(const Object& other) const noexcept override;
    int tieBreak(const Object& other) const noexcept override;
    std::string description() const override;

private:
    union {
        int64_t _i;
        double _d;
    };
};

class BooleanObject final : public Object {
public:
    // The two shared values (never freed).
    static BooleanObject* get(bool value) noexcept;
    bool value() const noexcept { return _sub != 0; }
    size_t hash() const noexcept override { return value() ? 0x5bd1e995u : 0x27d4eb2fu; }
    bool equals(const Object& other) const noexcept override;
    int tieBreak(const Object& other) const noexcept override;
    std::string description() const override { return value() ? "true" : "false"; }

private:
    explicit BooleanObject(bool value) noexcept : Object(TypeID::Boolean, false) { _sub = value ? 1 : 0; }
};

class DateObject final : public Object {
public:
    explicit DateObject(double t) noexcept : Object(TypeID::Date, false), _t(t) {}
    double time() const noexcept { return _t; }
    size_t hash() const noexcept override;
    bool equals(const Object& other) const noexcept override;
    int tieBreak(const Object& other) const noexcept override;
    std::string description() const override;

private:
    double _t;
};

// ---- containers ------------------------------------------------------------

class ArrayObject final : public Object {
public:
    ArrayObject(std::vector<Ref> items, bool isMutable) : Object(TypeID::Array, isMutable), items(std::move(items)) {}
    size_t hash() const noexcept override { return items.size(); }
    bool equals(const Object& other) const noexcept override;
    int tieBreak(const Object& other) const noexcept override;
    std::string description() const override;

    std::vector<Ref> items;
};

// Entries in insertion order plus, above a few entries, an open-addressing
// index over the keys' cached hashes.
class DictionaryObject final : public Object {
public:
    using Entry = std::pair<Ref, Ref>;  // key (a StringObject), value

    // Later duplicates replace earlier ones; entries with a null key or
    // value or a non-string key are dropped.
    DictionaryObject(std::vector<Entry> entries, bool isMutable);
    size_t hash() const noexcept override { return _entries.size(); }
    bool equals(const Object& other) const noexcept override;
    int tieBreak(const Object& other) const noexcept override;
    std::string description() const override;

    const std::vector<Entry>& entries() const noexcept { return _entries; }
    // Position of the key, or -1.
    long find(std::u16string_view key, uint32_t keyHash) const noexcept;
    long find(const StringObject& key) const noexcept {
        return find(key.view(), static_cast<uint32_t>(key.hash()));
    }
    void set(Ref key, Ref value);
    void remove(const StringObject& key);
    void clear();

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr size_t kLinearLimit = 8;
    static uint32_t keyHash(const Ref& key) noexcept { return static_cast<uint32_t>(key->hash()); }
    // The index holds entry positions in 1, 2 or 4 bytes, as few as the
    // count allows (all ones marks an empty slot).
    size_t slots() const noexcept { return _index.size() / _width; }
    uint32_t slot(size_t i) const noexcept {
        switch (_width) {
            case 1: return _index[i] == 0xFF ? kEmpty : _index[i];
            case 2: {
                uint16_t v;
                std::memcpy(&v, &_index[2 * i], 2);
                return v == 0xFFFF ? kEmpty : v;
            }
            default: {
                uint32_t v;
                std::memcpy(&v, &_index[4 * i], 4);
                return v;
            }
        }
    }
    void setSlot(size_t i, uint32_t v) noexcept {
        switch (_width) {
            case 1: _index[i] = static_cast<uint8_t>(v); break;
            case 2: {
                auto w = static_cast<uint16_t>(v);
                std::memcpy(&_index[2 * i], &w, 2);
                break;
            }
            default: std::memcpy(&_index[4 * i], &v, 4); break;
        }
    }
    void allocateIndex(size_t forCount);
    void rebuildIndex();
    void indexInsert(uint32_t position);

    std::vector<Entry> _entries;
    std::vector<uint8_t> _index;  // empty while the entries are few
    uint8_t _width = 1;
};

// Casts for toolkit code that has checked type().
inline const StringObject* asString(const Object* o) noexcept {
    return o && o->type() == TypeID::String ? static_cast<const StringObject*>(o) : nullptr;
}
inline const NumberObject* asNumber(const Object* o) noexcept {
    return o && o->type() == TypeID::Number ? static_cast<const NumberObject*>(o) : nullptr;
}
inline const DataObject* asData(const Object* o) noexcept {
    return o && o->type() == TypeID::Data ? static_cast<const DataObject*>(o) : nullptr;
}
inline const ArrayObject* asArray(const Object* o) noexcept {
    return o && o->type() == TypeID::Array ? static_cast<const ArrayObject*>(o) : nullptr;
}
inline const DictionaryObject* asDictionary(const Object* o) noexcept {
    return o && o->type() == TypeID::Dictionary ? static_cast<const DictionaryObject*>(o) : nullptr;
}

// UTF-8 <-> UTF-16 helpers shared by the toolkit.
// Appends UTF-8; lone surrogates become U+FFFD (or make it return false
// when strict, leaving out partially).
bool appendUTF8(std::string& out, std::u16string_view units, bool strict);
// Decodes UTF-8; false when the bytes are not valid UTF-8.
bool decodeUTF8(const char* bytes, size_t length, std::u16string& out);

}  // namespace kelo::detail
