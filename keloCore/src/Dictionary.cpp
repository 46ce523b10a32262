/*
 * Implements the dictionary object as a vector of key/value references in insertion order. The
 * vector is searched linearly while small, and through an open-addressing index of positions once
 * it grows past kLinearLimit. The index stores entry positions in slots of 1, 2 or 4 bytes, probed
 * linearly from the key's hash, so set, find and remove must keep the vector and the index in
 * step. The public Dictionary and MutableDictionary classes wrap this object: they copy mutable
 * string keys, convert typed lookups, and route insertions and removals through set and remove.
 */
#include "keloCore/Dictionary.h"

#include "keloCore/Array.h"
#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/Number.h"
#include "keloCore/detail/Objects.h"

#include <algorithm>
#include <bit>

namespace kelo {

namespace detail {

namespace {
// Keys are checked to be strings when the dictionary is built, so the cast holds for every stored
// key.
const StringObject& keyOf(const Ref& r) noexcept { return *static_cast<const StringObject*>(r.get()); }
}  // namespace

DictionaryObject::DictionaryObject(std::vector<Entry> entries, bool isMutable) : Object(TypeID::Dictionary, isMutable) {
    // clean means every key is a non-null string and every value is non-null.
    bool clean = true;
    for (const auto& e : entries)
        if (!e.first || !e.second || e.first->type() != TypeID::String) clean = false;
    if (entries.size() <= kLinearLimit) {
        if (clean) {
            // Few entries: keep the vector if it holds no duplicates.
            bool dup = false;
            // Quadratic, but only over at most kLinearLimit entries.
            for (size_t i = 0; i < entries.size() && !dup; ++i)
                for (size_t j = i + 1; j < entries.size() && !dup; ++j)
                    dup = keyOf(entries[i].first).view() == keyOf(entries[j].first).view();
            if (!dup) {
                _entries = std::move(entries);
                return;
            }
        }
    } else {
        // Large inputs get the index sized up front, so the set calls below insert into it without
        // rebuilding.
        allocateIndex(entries.size());
    }
    _entries.reserve(entries.size());
    // Entries with a null part or a non-string key are dropped. For a repeated key, the later
    // value replaces the earlier one while the first position is kept.
    for (auto& e : entries)
        if (e.first && e.second && e.first->type() == TypeID::String) set(std::move(e.first), std::move(e.second));
}

// Order does not matter: each key is looked up in the other dictionary, and the two values are
// compared with sameValue.
bool DictionaryObject::equals(const Object& other) const noexcept {
    const auto& o = static_cast<const DictionaryObject&>(other);
    if (_entries.size() != o._entries.size()) return false;
    for (const auto& e : _entries) {
        long pos = o.find(keyOf(e.first));
        if (pos < 0 || !sameValue(e.second.get(), o._entries[static_cast<size_t>(pos)].second.get())) return false;
    }
    return true;
}

int DictionaryObject::tieBreak(const Object& other) const noexcept {
    // Entries in key order, then compared key by key and value by value.
    const auto& o = static_cast<const DictionaryObject&>(other);
    // Sorts pointers rather than entries, by the UTF-16 code unit order of the keys.
    auto sorted = [](const std::vector<Entry>& entries) {
        std::vector<const Entry*> v;
        v.reserve(entries.size());
        for (const auto& e : entries) v.push_back(&e);
        std::sort(v.begin(), v.end(), [](const Entry* x, const Entry* y) { return keyOf(x->first).view() < keyOf(y->first).view(); });
        return v;
    };
    try {
        auto a = sorted(_entries), b = sorted(o._entries);
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            if (int c = keyOf(a[i]->first).view().compare(keyOf(b[i]->first).view())) return c < 0 ? -1 : 1;
            // The first differing key or value decides, with values ordered by compareObjects; if
            // all match, the shorter dictionary sorts first.
            if (int c = compareObjects(a[i]->second.get(), b[i]->second.get())) return c;
        }
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    } catch (...) {
        return 0;  // out of memory: fall back to identity
    }
}

std::string DictionaryObject::description() const {
    std::string s = "{";
    for (const auto& e : _entries) {
        // Nested descriptions get four extra spaces after each newline, so they indent under their
        // key. The loop passes over the inserted spaces, since they hold no newline.
        std::string v = e.second->description();
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == '\n') v.insert(i + 1, "    ");
        s += "\n    " + e.first->description() + " = " + v + ";";
    }
    s += "\n}";
    return s;
}

// Without an index, the length is compared first, then the identity of the character buffer, and
// only then the hash and the content.
long DictionaryObject::find(std::u16string_view key, uint32_t h) const noexcept {
    if (_index.empty()) {
        for (size_t i = 0; i < _entries.size(); ++i) {
            const StringObject& k = keyOf(_entries[i].first);
            if (k.length() == key.size() && (k.chars() == key.data() || (keyHash(_entries[i].first) == h && k.view() == key)))
                return static_cast<long>(i);
        }
        return -1;
    }
    // The slot count is a power of two, so the mask wraps the probe. A probe ends at the first
    // empty slot, which is why the index must never fill up.
    const size_t mask = slots() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        uint32_t pos = slot(i);
        if (pos == kEmpty) return -1;
        const Ref& k = _entries[pos].first;
        if (keyHash(k) == h && keyOf(k).view() == key) return static_cast<long>(pos);
    }
}

// Probes linearly from the key's home slot to the first free one.
void DictionaryObject::indexInsert(uint32_t position) {
    const size_t mask = slots() - 1;
    size_t i = keyHash(_entries[position].first) & mask;
    while (slot(i) != kEmpty) i = (i + 1) & mask;
    setSlot(i, position);
}

void DictionaryObject::allocateIndex(size_t forCount) {
    // At most half full; positions up to forCount must fit beside the empty mark.
    size_t n = std::bit_ceil(forCount * 2 + 2);
    // For 20 entries, 42 rounds up to 64 slots, each one byte wide; 1000 entries give 2048 slots
    // two bytes wide. Every byte starts at 0xFF, so new slots read as empty.
    _width = n <= 0xFF ? 1 : (n <= 0xFFFF ? 2 : 4);
    _index.assign(n * _width, 0xFF);
}

// Every position is re-added in entry order, so the index is rebuilt entirely from the current
// vector.
void DictionaryObject::rebuildIndex() {
    allocateIndex(_entries.size());
    for (size_t i = 0; i < _entries.size(); ++i) indexInsert(static_cast<uint32_t>(i));
}

// An existing key keeps its position and its original key object; only the value changes.
void DictionaryObject::set(Ref key, Ref value) {
    long pos = find(keyOf(key));
    if (pos >= 0) {
        _entries[static_cast<size_t>(pos)].second = std::move(value);
        return;
    }
    _entries.emplace_back(std::move(key), std::move(value));
    // A small dictionary without an index stays linear. The whole index is rebuilt when there is
    // none yet, or once size × 2 + 2 exceeds the slot count.
    if (_entries.size() <= kLinearLimit && _index.empty()) return;
    if (_index.empty() || _entries.size() * 2 + 2 > slots())
        rebuildIndex();
    else
        indexInsert(static_cast<uint32_t>(_entries.size() - 1));
}

// Removal moves the last entry into the freed position, so insertion order is not kept after a
// removal.
void DictionaryObject::remove(const StringObject& key) {
    long found = find(key);
    if (found < 0) return;
    const auto pos = static_cast<uint32_t>(found);
    const auto last = static_cast<uint32_t>(_entries.size() - 1);
    if (!_index.empty()) {
        const size_t mask = slots() - 1;
        auto slotOf = [&](uint32_t p) {
            // Finds the slot holding position p by probing from its key's home slot; such a slot
            // exists for every stored entry.
            size_t i = keyHash(_entries[p].first) & mask;
            while (slot(i) != p) i = (i + 1) & mask;
            return i;
        };
        // Delete the slot with backward shifting, so probes stay unbroken.
        size_t i = slotOf(pos);
        // The hole at i is filled from further along the probe run. An entry at j whose home k
        // lies cyclically in (i, j] must stay, because moving it to i would put it before its
        // home. With eight slots and the hole at 2, an entry at 4 with home 3 stays; with home 1
        // it moves to 2, and 4 becomes the hole.
        for (size_t j = i;;) {
            j = (j + 1) & mask;
            uint32_t at = slot(j);
            if (at == kEmpty) break;
            size_t k = keyHash(_entries[at].first) & mask;
            bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            setSlot(i, at);
            i = j;
        }
        setSlot(i, kEmpty);
        // The last entry's slot is repointed before the move below, while its key can still be
        // read at position last.
        if (pos != last) setSlot(slotOf(last), pos);
    }
    if (pos != last) _entries[pos] = std::move(_entries[last]);
    _entries.pop_back();
}

// Clearing the index returns the dictionary to linear search.
void DictionaryObject::clear() {
    _entries.clear();
    _index.clear();
}

}  // namespace detail

namespace {

detail::DictionaryObject* dict(detail::Object* o) { return static_cast<detail::DictionaryObject*>(o); }

std::vector<detail::DictionaryObject::Entry> toRefs(std::vector<Dictionary::Entry>&& entries) {
    std::vector<detail::DictionaryObject::Entry> refs;
    refs.reserve(entries.size());
    for (auto& e : entries) refs.emplace_back(e.first._takeRef(), e.second._takeRef());
    return refs;
}

// Keys of mutable dictionaries never change behind their back.
detail::Ref keyCopy(const String& key) {
    // Immutable keys are shared. Mutable ones are copied into a new string object, so later edits
    // to the caller's string cannot change a stored key or its hash.
    if (!key.isMutable()) return key._ref();
    return detail::Ref::adopt(detail::StringObject::create(key.view()));
}

}  // namespace

Dictionary::Dictionary(const Data& data, PropertyListOptions options) {
    if (data.isNull()) return;
    // Anything other than a dictionary at the top of the property list leaves this null.
    CFObject value = PropertyList::read(data.bytes(), static_cast<size_t>(data.length()), options);
    if (value.typeID() == TypeID::Dictionary) _obj = value._takeRef().release();
}

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    std::vector<detail::DictionaryObject::Entry> refs;
    refs.reserve(entries.size());
    for (const auto& e : entries) refs.emplace_back(keyCopy(e.first), e.second._ref());
    _obj = new detail::DictionaryObject(std::move(refs), false);
}

Dictionary::Dictionary(std::vector<Entry>&& entries) {
    for (auto& e : entries)
        if (e.first.isMutable()) e.first = String(asCopy, e.first);
    _obj = new detail::DictionaryObject(toRefs(std::move(entries)), false);
}

Dictionary::Dictionary(std::vector<std::pair<detail::Ref, detail::Ref>>&& entries) {
    _obj = new detail::DictionaryObject(std::move(entries), false);
}

CFIndex Dictionary::count() const noexcept { return _obj ? static_cast<CFIndex>(dict(_obj)->entries().size()) : 0; }

// Returns a borrowed pointer that is not retained; it stays valid only while the dictionary keeps
// that entry.
const detail::Object* Dictionary::_valueForKeyUnretained(std::u16string_view key, size_t keyHash) const noexcept {
    if (!_obj) return nullptr;
    long pos = dict(_obj)->find(key, static_cast<uint32_t>(keyHash));
    return pos < 0 ? nullptr : dict(_obj)->entries()[static_cast<size_t>(pos)].second.get();
}

const detail::Object* Dictionary::_valueForKeyUnretained(const String& key) const noexcept {
    if (!_obj || key.isNull()) return nullptr;
    return _valueForKeyUnretained(key.view(), key.hash());
}

bool Dictionary::containsKey(const String& key) const { return _valueForKeyUnretained(key) != nullptr; }

CFObject Dictionary::valueForKey(const String& key) const {
    return _fromRef(detail::Ref::share(_valueForKeyUnretained(key)));
}

String Dictionary::stringForKey(const String& key) const { return get<String>(key); }
Number Dictionary::numberForKey(const String& key) const { return get<Number>(key); }
Data Dictionary::dataForKey(const String& key) const { return get<Data>(key); }
Date Dictionary::dateForKey(const String& key) const { return get<Date>(key); }
Array Dictionary::arrayForKey(const String& key) const { return get<Array>(key); }
Dictionary Dictionary::dictionaryForKey(const String& key) const { return get<Dictionary>(key); }
MutableArray Dictionary::mutableArrayForKey(const String& key) const { return get<MutableArray>(key); }
MutableDictionary Dictionary::mutableDictionaryForKey(const String& key) const { return get<MutableDictionary>(key); }

bool Dictionary::boolForKey(const String& key, bool defaultValue) const {
    const detail::Object* o = _valueForKeyUnretained(key);
    // Only Boolean values count; a Number is not converted and gives the default.
    if (!o || o->type() != TypeID::Boolean) return defaultValue;
    return static_cast<const detail::BooleanObject*>(o)->value();
}

int Dictionary::intForKey(const String& key, int defaultValue) const {
    const auto* n = detail::asNumber(_valueForKeyUnretained(key));
    return n ? static_cast<int>(n->int64Value()) : defaultValue;
}

// The int64 value is narrowed by static_cast, so 70000 read as int16 wraps to 4464.
int16_t Dictionary::int16ForKey(const String& key, int16_t defaultValue) const {
    const auto* n = detail::asNumber(_valueForKeyUnretained(key));
    return n ? static_cast<int16_t>(n->int64Value()) : defaultValue;
}

int32_t Dictionary::int32ForKey(const String& key, int32_t defaultValue) const {
    const auto* n = detail::asNumber(_valueForKeyUnretained(key));
    return n ? static_cast<int32_t>(n->int64Value()) : defaultValue;
}

int64_t Dictionary::int64ForKey(const String& key, int64_t defaultValue) const {
    const auto* n = detail::asNumber(_valueForKeyUnretained(key));
    return n ? n->int64Value() : defaultValue;
}

double Dictionary::doubleForKey(const String& key, double defaultValue) const {
    const auto* n = detail::asNumber(_valueForKeyUnretained(key));
    return n ? n->doubleValue() : defaultValue;
}

// Keys come out in entry order, the same order that keyAtIndex and valueAtIndex use.
Array Dictionary::allKeys() const {
    if (!_obj) return Array();
    std::vector<detail::Ref> keys;
    keys.reserve(dict(_obj)->entries().size());
    for (const auto& e : dict(_obj)->entries()) keys.push_back(e.first);
    return Array(std::move(keys));
}

Array Dictionary::allValues() const {
    if (!_obj) return Array();
    std::vector<detail::Ref> values;
    values.reserve(dict(_obj)->entries().size());
    for (const auto& e : dict(_obj)->entries()) values.push_back(e.second);
    return Array(std::move(values));
}

String Dictionary::keyAtIndex(CFIndex index) const {
    if (index < 0 || index >= count()) return String();
    return String(checkedCFType, _fromRef(dict(_obj)->entries()[static_cast<size_t>(index)].first));
}

CFObject Dictionary::valueAtIndex(CFIndex index) const {
    if (index < 0 || index >= count()) return CFObject();
    return _fromRef(dict(_obj)->entries()[static_cast<size_t>(index)].second);
}

Data Dictionary::xmlData() const {
    if (!_obj) return Data();
    return PropertyList::writeXML(*this);
}

// The capacity is ignored; storage grows as entries are added.
MutableDictionary::MutableDictionary(CFIndex capacity) {
    std::vector<detail::DictionaryObject::Entry> entries;
    _obj = new detail::DictionaryObject(std::move(entries), true);
    (void)capacity;  // the index grows as entries come
}

MutableDictionary::MutableDictionary(AsCopyTag, const Dictionary& source, CFIndex capacity) {
    (void)capacity;
    if (source.isNull()) return;
    // Copies the entry vector, so keys and values are shared references rather than deep copies.
    // The constructor then builds an index if the count needs one.
    auto entries = static_cast<const detail::DictionaryObject*>(source._object())->entries();
    _obj = new detail::DictionaryObject(std::move(entries), true);
}

MutableDictionary MutableDictionary::fromVector(std::vector<std::pair<detail::Ref, detail::Ref>>&& entries) {
    MutableDictionary d;
    d._obj = new detail::DictionaryObject(std::move(entries), true);
    return d;
}

void MutableDictionary::add(const String& key, const CFObject& value) {
    if (!_obj || key.isNull()) return;
    // Adding a null value removes the key instead.
    if (value.isNull()) {
        remove(key);
        return;
    }
    dict(_obj)->set(keyCopy(key), value._ref());
}

void MutableDictionary::remove(const String& key) {
    if (!_obj || key.isNull()) return;
    // A key that is not present leaves the dictionary unchanged.
    dict(_obj)->remove(*static_cast<const detail::StringObject*>(key._object()));
}

void MutableDictionary::removeAll() {
    if (_obj) dict(_obj)->clear();
}

}  // namespace kelo
