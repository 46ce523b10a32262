#pragma once

// kelo::Dictionary: a map from string keys to values; kelo::MutableDictionary:
// editable, copying each key on insert.

#include "keloCore/CFObject.h"
#include "keloCore/PropertyList.h"
#include "keloCore/String.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace kelo {

class Array;
class Data;
class Date;
class MutableArray;
class MutableDictionary;
class Number;

class Dictionary : public CFObject {
public:
    using Entry = std::pair<String, CFObject>;

    Dictionary() noexcept = default;  // null
    // The property list in the data; null when it is not a valid property
    // list or its top level is not a dictionary.
    Dictionary(const Data& data, PropertyListOptions options);
    Dictionary(std::initializer_list<Entry> entries);
    // Takes the entries over; of duplicate keys the later one wins. Null
    // keys or values are skipped.
    explicit Dictionary(std::vector<Entry>&& entries);
    // The same for readers: keys must be strings.
    explicit Dictionary(std::vector<std::pair<detail::Ref, detail::Ref>>&& entries);
    Dictionary(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::Dictionary) {}

    CFIndex count() const noexcept;
    bool containsKey(const String& key) const;
    // The stored value, or a null handle.
    CFObject valueForKey(const String& key) const;
    // The stored value as T when it has T's type, else a null handle.
    template <class T>
    T get(const String& key) const { return T(checkedCFType, valueForKey(key)); }
    String stringForKey(const String& key) const;
    Number numberForKey(const String& key) const;
    Data dataForKey(const String& key) const;
    Date dateForKey(const String& key) const;
    Array arrayForKey(const String& key) const;
    Dictionary dictionaryForKey(const String& key) const;
    MutableArray mutableArrayForKey(const String& key) const;
    MutableDictionary mutableDictionaryForKey(const String& key) const;

    // The stored value if it is a Boolean, else the default.
    bool boolForKey(const String& key, bool defaultValue) const;
    // The stored value converted if it is a number, else the default.
    int intForKey(const String& key, int defaultValue) const;
    int16_t int16ForKey(const String& key, int16_t defaultValue) const;
    int32_t int32ForKey(const String& key, int32_t defaultValue) const;
    int64_t int64ForKey(const String& key, int64_t defaultValue) const;
    double doubleForKey(const String& key, double defaultValue) const;

    // All keys / values, in no particular order (but the same order for both).
    Array allKeys() const;
    Array allValues() const;
    // Entry access by position (0 to count-1), in the same order as allKeys.
    String keyAtIndex(CFIndex index) const;
    CFObject valueAtIndex(CFIndex index) const;

    // The dictionary as an XML property list.
    Data xmlData() const;

    // Lookup without reference counting, valid while this value lives.
    const detail::Object* _valueForKeyUnretained(const String& key) const noexcept;
    const detail::Object* _valueForKeyUnretained(std::u16string_view key, size_t keyHash) const noexcept;

protected:
    explicit Dictionary(detail::Object* adopted) noexcept : CFObject(adopted) {}
    Dictionary(CheckedCFTypeTag, const CFObject& value, bool mustBeMutable) noexcept
        : CFObject(checkedCFType, value, TypeID::Dictionary, mustBeMutable) {}
};

class MutableDictionary : public Dictionary {
public:
    MutableDictionary() noexcept = default;  // null
    // Empty; capacity is a hint (0: unlimited).
    explicit MutableDictionary(CFIndex capacity);
    MutableDictionary(AsCopyTag, const Dictionary& source, CFIndex capacity = 0);
    MutableDictionary(CheckedCFTypeTag, const CFObject& value) noexcept : Dictionary(checkedCFType, value, true) {}
    // A mutable dictionary taking the entries over (for readers).
    static MutableDictionary fromVector(std::vector<std::pair<detail::Ref, detail::Ref>>&& entries);

    // Stores or replaces. The key is copied, so changing a mutable key later
    // does not change the entry. A null value removes the key.
    void add(const String& key, const CFObject& value);
    void remove(const String& key);
    void removeAll();
};

}  // namespace kelo
