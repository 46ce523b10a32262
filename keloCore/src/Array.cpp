/*
 * Implements the immutable and mutable array handles over a shared ArrayObject that holds a vector
 * of references. A handle without an object acts as empty: count gives 0, lookups give nothing and
 * the mutators do nothing. The constructors and mutators here drop null values. Equality, ordering
 * and description of arrays work element by element through sameValue, compareObjects and each
 * element's own description.
 */
#include "keloCore/Array.h"

#include "keloCore/detail/Objects.h"

namespace kelo {

namespace detail {

namespace {

// Indents every line after the first by four spaces, so a nested description sits one level
// deeper. Inserting after the newline means the loop next steps onto the inserted spaces, not onto
// another newline.
void indentLines(std::string& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n') s.insert(i + 1, "    ");
}
}  // namespace

// The static_cast relies on the caller having matched types first, as sameValue and _isEqual do.
// Arrays are equal when they have the same length and every pair of elements is sameValue.
bool ArrayObject::equals(const Object& other) const noexcept {
    const auto& o = static_cast<const ArrayObject&>(other);
    if (items.size() != o.items.size()) return false;
    for (size_t i = 0; i < items.size(); ++i)
        if (!sameValue(items[i].get(), o.items[i].get())) return false;
    return true;
}

// Lexicographic: the first pair of elements that compareObjects tells apart decides. When one
// array is a prefix of the other, the shorter sorts first, so (a, b) against (a, b, c) gives -1.
int ArrayObject::tieBreak(const Object& other) const noexcept {
    const auto& o = static_cast<const ArrayObject&>(other);
    for (size_t i = 0; i < items.size() && i < o.items.size(); ++i)
        if (int c = compareObjects(items[i].get(), o.items[i].get())) return c;
    return items.size() < o.items.size() ? -1 : (items.size() > o.items.size() ? 1 : 0);
}

// For items a and b this gives "(\n    a,\n    b\n)", and an empty array gives "(\n)".
std::string ArrayObject::description() const {
    std::string s = "(";
    for (size_t i = 0; i < items.size(); ++i) {
        std::string item = items[i]->description();
        indentLines(item);
        s += "\n    " + item;
        if (i + 1 < items.size()) s += ",";
    }
    s += "\n)";
    return s;
}

}  // namespace detail

namespace {
detail::ArrayObject* arr(detail::Object* o) { return static_cast<detail::ArrayObject*>(o); }

// Takes each reference out of its handle with _takeRef rather than sharing it, and skips null
// handles.
std::vector<detail::Ref> toRefs(std::vector<CFObject>&& values) {
    std::vector<detail::Ref> refs;
    refs.reserve(values.size());
    for (auto& v : values)
        if (v) refs.push_back(v._takeRef());
    return refs;
}
}  // namespace

// The elements of an initializer_list are const and cannot be moved from, so each reference is
// shared with _ref instead of taken.
Array::Array(std::initializer_list<CFObject> values) {
    std::vector<detail::Ref> refs;
    refs.reserve(values.size());
    for (const auto& v : values)
        if (v) refs.push_back(v._ref());
    _obj = new detail::ArrayObject(std::move(refs), false);
}

Array::Array(std::vector<CFObject>&& values) { _obj = new detail::ArrayObject(toRefs(std::move(values)), false); }

Array::Array(std::vector<detail::Ref>&& values) {
    // Null references are removed so that the stored items hold none.
    std::erase_if(values, [](const detail::Ref& r) { return !r; });
    _obj = new detail::ArrayObject(std::move(values), false);
}

CFIndex Array::count() const noexcept { return _obj ? static_cast<CFIndex>(arr(_obj)->items.size()) : 0; }

// A null array or an index outside [0, count) gives nullptr, which int64AtIndex turns into 0.
const detail::Object* Array::_valueAtIndexUnretained(CFIndex index) const noexcept {
    if (!_obj || index < 0 || index >= count()) return nullptr;
    return arr(_obj)->items[static_cast<size_t>(index)].get();
}

CFObject Array::valueAtIndex(CFIndex index) const {
    return _fromRef(detail::Ref::share(_valueAtIndexUnretained(index)));
}

// Missing and non-number elements give 0, and a float is converted by Number::doubleToInt64.
int64_t Array::int64AtIndex(CFIndex index) const {
    const auto* n = detail::asNumber(_valueAtIndexUnretained(index));
    return n ? n->int64Value() : 0;
}

std::vector<CFObject> Array::values() const {
    std::vector<CFObject> out;
    if (!_obj) return out;
    out.reserve(arr(_obj)->items.size());
    for (const auto& r : arr(_obj)->items) out.push_back(_fromRef(r));
    return out;
}

// A linear scan that compares each element with the handle equality operator.
bool Array::containsValue(const CFObject& value) const {
    if (!_obj) return false;
    for (const auto& r : arr(_obj)->items)
        if (_fromRef(r) == value) return true;
    return false;
}

MutableArray::MutableArray(CFIndex capacity) {
    std::vector<detail::Ref> refs;
    if (capacity > 0) refs.reserve(static_cast<size_t>(capacity));
    _obj = new detail::ArrayObject(std::move(refs), true);
}

// A null source leaves this handle null rather than empty, so later add and insert calls do
// nothing. Capacity is reserved only when it exceeds the source count, and the element references
// are shared with the source.
MutableArray::MutableArray(AsCopyTag, const Array& source, CFIndex capacity) {
    if (source.isNull()) return;
    std::vector<detail::Ref> refs;
    if (capacity > source.count()) refs.reserve(static_cast<size_t>(capacity));
    const auto& items = static_cast<const detail::ArrayObject*>(source._object())->items;
    refs.insert(refs.end(), items.begin(), items.end());
    _obj = new detail::ArrayObject(std::move(refs), true);
}

MutableArray MutableArray::fromVector(std::vector<detail::Ref>&& values) {
    std::erase_if(values, [](const detail::Ref& r) { return !r; });
    MutableArray a;
    a._obj = new detail::ArrayObject(std::move(values), true);
    return a;
}

void MutableArray::add(const CFObject& value) {
    if (!_obj || value.isNull()) return;
    arr(_obj)->items.push_back(value._ref());
}

void MutableArray::insert(CFIndex index, const CFObject& value) {
    if (!_obj || value.isNull()) return;
    auto& items = arr(_obj)->items;
    // The index is clamped to [0, count]: -3 prepends and anything past the end appends.
    if (index < 0) index = 0;
    if (index > static_cast<CFIndex>(items.size())) index = static_cast<CFIndex>(items.size());
    items.insert(items.begin() + index, value._ref());
}

void MutableArray::remove(CFIndex index) {
    if (!_obj) return;
    auto& items = arr(_obj)->items;
    // An index out of range is ignored rather than reported.
    if (index < 0 || index >= static_cast<CFIndex>(items.size())) return;
    items.erase(items.begin() + index);
}

void MutableArray::removeAll() {
    if (_obj) arr(_obj)->items.clear();
}

}  // namespace kelo
