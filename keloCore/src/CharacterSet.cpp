/*
 * Represents a set of Unicode code points as bitmaps with one bit per code point. The Basic
 * Multilingual Plane is always held, while planes 1 to 16 are created in a map only when something
 * touches them. A set is built either from the code points of a UTF-16 string or from a serialized
 * bitmap, and bitmapRepresentation writes the same layout the bitmap constructor reads.
 * String::rangeOf walks a string by code point and asks contains for each, so a surrogate pair is
 * tested as one supplementary character.
 */
#include "keloCore/CharacterSet.h"

#include "keloCore/Data.h"
#include "keloCore/String.h"
#include "keloCore/detail/Objects.h"

#include <algorithm>
#include <array>
#include <map>

namespace kelo {

namespace detail {

namespace {

// 8192 bytes hold 65536 bits, one for each code point of a 16-bit plane.
constexpr size_t kPlaneBytes = 8192;
using Plane = std::array<uint8_t, kPlaneBytes>;

}  // namespace

class CharacterSetObject final : public Object {
public:
    CharacterSetObject() : Object(TypeID::CharacterSet, false) {}

    // Values above U+10FFFF are ignored. The high bits pick the plane, creating it if needed, and
    // the low 16 bits pick byte low >> 3 and bit low & 7. For example, U+1F600 sets bit 0 of byte
    // 0x1EC0 in plane 1.
    void add(uint32_t cp) {
        if (cp > 0x10FFFF) return;
        Plane& p = plane(cp >> 16);
        uint32_t low = cp & 0xFFFF;
        p[low >> 3] = static_cast<uint8_t>(p[low >> 3] | (1u << (low & 7)));
    }
    // Unlike add, this never creates a plane: a plane that is absent means the code point is not a
    // member.
    bool contains(uint32_t cp) const noexcept {
        if (cp > 0x10FFFF) return false;
        const Plane* p = nullptr;
        if ((cp >> 16) == 0) p = &bmp;
        else if (auto it = planes.find(static_cast<uint8_t>(cp >> 16)); it != planes.end()) p = &it->second;
        if (!p) return false;
        uint32_t low = cp & 0xFFFF;
        return ((*p)[low >> 3] >> (low & 7)) & 1;
    }
    // Plane 0 is the fixed bmp member; any other number goes through map operator[], which inserts
    // a zeroed plane on first use.
    Plane& plane(uint32_t n) { return n == 0 ? bmp : planes[static_cast<uint8_t>(n)]; }
    // Planes that have at least one member.
    std::vector<std::pair<uint8_t, const Plane*>> usedPlanes() const {
        // The map iterates in ascending plane number, so two sets list their planes in the same
        // order; planes that are all zero are left out.
        std::vector<std::pair<uint8_t, const Plane*>> out;
        for (const auto& [n, p] : planes)
            if (std::any_of(p.begin(), p.end(), [](uint8_t b) { return b != 0; })) out.emplace_back(n, &p);
        return out;
    }

    // Hashes the BMP only; equal sets always share it, so this agrees with equals.
    size_t hash() const noexcept override { return hashBytes(bmp.data(), bmp.size()); }
    bool equals(const Object& other) const noexcept override {
        const auto& o = static_cast<const CharacterSetObject&>(other);
        if (bmp != o.bmp) return false;
        // Because only used planes are compared, a set holding an allocated but empty plane equals
        // one without it.
        auto a = usedPlanes(), b = o.usedPlanes();
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].first != b[i].first || *a[i].second != *b[i].second) return false;
        return true;
    }
    std::string description() const override { return "<CharacterSet>"; }

    Plane bmp{};
    std::map<uint8_t, Plane> planes;
};

}  // namespace detail

namespace {
const detail::CharacterSetObject* cs(const detail::Object* o) { return static_cast<const detail::CharacterSetObject*>(o); }
}  // namespace

// A null string gives a null set, and an empty string gives an empty set. Each high surrogate
// followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An
// unpaired surrogate is added as its own value.
CharacterSet::CharacterSet(const String& characters) {
    if (characters.isNull()) return;
    auto* set = new detail::CharacterSetObject();
    std::u16string_view s = characters.view();
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        }
        set->add(c);
    }
    _obj = set;
}

CharacterSet::CharacterSet(const Data& bitmap) {
    if (bitmap.isNull()) return;
    const uint8_t* p = bitmap.bytes();
    size_t n = static_cast<size_t>(bitmap.length());
    // The layout is 8192 BMP bytes, then any number of records, each one plane-number byte plus
    // 8192 bytes. A length of 8192 + 2 × 8193 = 24578 is accepted and 24577 is not; a bad length
    // leaves the set null.
    if (n < detail::kPlaneBytes || (n - detail::kPlaneBytes) % (detail::kPlaneBytes + 1) != 0) return;
    // Check every plane number before building anything.
    for (size_t off = detail::kPlaneBytes; off < n; off += detail::kPlaneBytes + 1)
        if (p[off] < 1 || p[off] > 16) return;
    auto* set = new detail::CharacterSetObject();
    std::copy(p, p + detail::kPlaneBytes, set->bmp.begin());
    // If a plane number is repeated in the data, its records are ORed together.
    for (size_t off = detail::kPlaneBytes; off < n; off += detail::kPlaneBytes + 1) {
        detail::Plane& plane = set->plane(p[off]);
        for (size_t i = 0; i < detail::kPlaneBytes; ++i) plane[i] = static_cast<uint8_t>(plane[i] | p[off + 1 + i]);
    }
    _obj = set;
}

bool CharacterSet::contains(uint32_t codePoint) const { return _obj && cs(_obj)->contains(codePoint); }

// Writes the layout the bitmap constructor reads, emitting only planes that have members.
Data CharacterSet::bitmapRepresentation() const {
    if (isNull()) return Data();
    std::vector<uint8_t> out(cs(_obj)->bmp.begin(), cs(_obj)->bmp.end());
    for (const auto& [n, plane] : cs(_obj)->usedPlanes()) {
        out.push_back(n);
        out.insert(out.end(), plane->begin(), plane->end());
    }
    return Data(std::move(out));
}

// Returns the location in UTF-16 units, with a length of 2 for a matched pair and 1 otherwise. A
// null string or a null set gives kCFNotFound.
CFRange String::rangeOf(const CharacterSet& set, CFStringCompareFlags options) const {
    if (isNull() || set.isNull()) return CFRange{kCFNotFound, 0};
    std::u16string_view s = view();
    auto test = [&](size_t i) -> CFIndex {  // length of the member starting at i, or 0
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((c - 0xD800u) << 10) + (s[i + 1] - 0xDC00u);
            return set.contains(cp) ? 2 : 0;
        }
        return set.contains(c) ? 1 : 0;
    };
    // Anchored searches test only the first character, or only the last one when searching
    // backwards.
    const bool anchored = options & kCFCompareAnchored;
    if (options & kCFCompareBackwards) {
        for (size_t i = s.size(); i-- > 0;) {
            // Start of a pair when i is its low half.
            size_t start = i;
            if (i > 0 && s[i] >= 0xDC00 && s[i] <= 0xDFFF && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF) start = i - 1;
            if (CFIndex len = test(start)) return CFRange{static_cast<CFIndex>(start), len};
            // Setting i to the pair's start makes the loop's decrement step past both halves.
            i = start;
            if (anchored) break;
        }
        return CFRange{kCFNotFound, 0};
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (CFIndex len = test(i)) return CFRange{static_cast<CFIndex>(i), len};
        if (anchored) break;
        // Skips the low half of a pair that did not match, so it is not tested on its own.
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
    }
    return CFRange{kCFNotFound, 0};
}

}  // namespace kelo
