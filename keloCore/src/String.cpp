/*
 * Implements String on top of StringObject values whose UTF-16 units sit in the same allocation,
 * right after the object. Constructors decode bytes into such an object: UTF-8 is validated and
 * sized in one pass and decoded in a second, UTF-16 and UTF-32 honour byte order marks when the
 * bytes are an external representation, ASCII and Latin-1 are widened, and two legacy code pages
 * go through ICU; any failure leaves the String null. Accessors clamp ranges to the length, and
 * output goes through appendUTF8 or through data, where lossByte decides between substituting and
 * failing. Objects are shared by retain and release, and the hash is computed on first use and
 * cached.
 */
#include "keloCore/String.h"

#include "keloCore/Array.h"
#include "keloCore/Data.h"
#include "keloCore/detail/Objects.h"

#include <unicode/ucnv.h>

#include <bit>
#include <cstring>
#include <new>

namespace kelo {

namespace detail {

namespace {

class InlineStringObject final : public StringObject {
public:
    explicit InlineStringObject(size_t n) noexcept : StringObject(false) {
        // _chars points just past the object, where createUninitialized reserved room for the
        // units; the static_assert below keeps them aligned for char16_t.
        _chars = reinterpret_cast<const char16_t*>(this + 1);
        _length = static_cast<uint32_t>(n);
    }
    char16_t* storage() noexcept { return reinterpret_cast<char16_t*>(this + 1); }

protected:
    // Undoes the placement new in createUninitialized: the destructor runs explicitly and the raw
    // block returns to ::operator delete.
    void destroy() const noexcept override {
        auto* self = const_cast<InlineStringObject*>(this);
        self->~InlineStringObject();
        ::operator delete(static_cast<void*>(self));
    }
};
static_assert(sizeof(InlineStringObject) % alignof(char16_t) == 0);

}  // namespace

StringObject* StringObject::createUninitialized(size_t n, char16_t** units) {
    // The length is stored in 32 bits, so a longer string throws rather than being truncated.
    if (n > 0xFFFFFFFFu) throw std::bad_alloc();
    void* mem = ::operator new(sizeof(InlineStringObject) + n * sizeof(char16_t));
    // The units are left uninitialized; every caller must write all n of them through *units
    // before the string is used.
    auto* s = new (mem) InlineStringObject(n);
    *units = s->storage();
    return s;
}

StringObject* StringObject::create(std::u16string_view units) {
    char16_t* dst;
    StringObject* s = createUninitialized(units.size(), &dst);
    if (!units.empty()) std::memcpy(dst, units.data(), units.size() * sizeof(char16_t));
    return s;
}

namespace {

// Length in UTF-16 units of valid UTF-8, or -1.
long utf16LengthOfUTF8(const uint8_t* p, size_t n) noexcept {
    size_t i = 0;
    long units = 0;
    while (i < n) {
        // ASCII fast path, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
            units += 8;
        }
        if (i >= n) break;
        uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            ++units;
            continue;
        }
        size_t need;
        uint32_t cp;
        // 0xC0 and 0xC1 (always overlong), 0xF5 and up, and stray continuation bytes 0x80 to 0xBF
        // fail as lead bytes.
        if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; }
        else return -1;
        // The continuation bytes must lie at i+1 to i+need, so a sequence cut off at the end
        // fails: lead 0xE2 at index 0 with n = 2 gives 0 + 2 >= 2.
        if (i + need >= n) return -1;
        for (size_t k = 1; k <= need; ++k) {
            uint8_t cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return -1;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, encoded surrogates and anything above
        // U+10FFFF.
        if ((need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return -1;
        // Only four-byte sequences need two units, a surrogate pair.
        units += need == 3 ? 2 : 1;
        i += need + 1;
    }
    return units;
}

// Decodes UTF-8 that utf16LengthOfUTF8 accepted.
void decodeValidUTF8(const uint8_t* p, size_t n, char16_t* out) noexcept {
    size_t i = 0;
    while (i < n) {
        uint8_t c = p[i];
        if (c < 0x80) {
            *out++ = c;
            ++i;
        } else if (c < 0xE0) {
            *out++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0xF0) {
            *out++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            // For U+1F600: cp - 0x10000 = 0xF600, high unit 0xD800 + 0x3D = 0xD83D, low unit
            // 0xDC00 + 0x200 = 0xDE00.
            uint32_t cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            cp -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            i += 4;
        }
    }
}

}  // namespace

StringObject* StringObject::createFromUTF8(const char* bytes, size_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    long units = utf16LengthOfUTF8(p, length);
    // Invalid UTF-8 yields no object, which leaves the calling String null.
    if (units < 0) return nullptr;
    char16_t* dst;
    StringObject* s = createUninitialized(static_cast<size_t>(units), &dst);
    // Every multibyte sequence gives fewer units than bytes, so equal counts mean pure ASCII,
    // which is widened byte by byte.
    if (static_cast<size_t>(units) == length) {
        for (size_t i = 0; i < length; ++i) dst[i] = p[i];
    } else {
        decodeValidUTF8(p, length, dst);
    }
    return s;
}

bool decodeUTF8(const char* bytes, size_t length, std::u16string& out) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    long units = utf16LengthOfUTF8(p, length);
    if (units < 0) return false;
    // Appends to out; on invalid input out is left unchanged.
    size_t old = out.size();
    out.resize(old + static_cast<size_t>(units));
    decodeValidUTF8(p, length, out.data() + old);
    return true;
}

bool appendUTF8(std::string& out, std::u16string_view s, bool strict) {
    // Reserves one byte per unit, the minimum; longer encodings grow the string as needed.
    out.reserve(out.size() + s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate followed by a low one combines, so 0xD83D 0xDE00 gives 0x1F600; a
            // lone half fails in strict mode, with the bytes so far still in out, or else becomes
            // U+FFFD.
            if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            } else {
                if (strict) return false;
                c = 0xFFFD;
            }
        }
        // Only the lead byte and middle bytes differ by length; the last continuation byte below
        // is shared. U+00E9 gives 0xC3 0xA9.
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return true;
}

size_t StringObject::hash() const noexcept {
    uint32_t h = _hash.load(std::memory_order_relaxed);
    // 0 means not computed yet, which is why a real hash of 0 is stored as 1.
    if (h == 0) {
        h = hashBytes(_chars, _length * sizeof(char16_t));
        if (h == 0) h = 1;
        _hash.store(h, std::memory_order_relaxed);
    }
    return h;
}

bool StringObject::equals(const Object& other) const noexcept {
    // Assumes other is a StringObject; the caller must have checked the type.
    const auto& o = static_cast<const StringObject&>(other);
    if (_length != o._length) return false;
    uint32_t a = _hash.load(std::memory_order_relaxed), b = o._hash.load(std::memory_order_relaxed);
    // Cached hashes only serve as a quick reject when both are already known.
    if (a && b && a != b) return false;
    return view() == o.view();
}

int StringObject::tieBreak(const Object& other) const noexcept {
    // Orders by raw UTF-16 unit values, not code points or locale rules.
    return view().compare(static_cast<const StringObject&>(other).view());
}

std::string StringObject::description() const {
    std::string s;
    // Lossy: lone surrogates appear as U+FFFD.
    appendUTF8(s, view(), false);
    return s;
}

}  // namespace detail

namespace {

using detail::StringObject;

const StringObject* so(const detail::Object* o) { return static_cast<const StringObject*>(o); }

bool isBigEndianHost() { return std::endian::native == std::endian::big; }

// Decodes 16-bit units.
StringObject* decodeUTF16(const uint8_t* p, size_t n, bool bigEndian) {
    // An odd byte count fails; byte order marks are handled by the caller.
    if (n % 2) return nullptr;
    char16_t* dst;
    StringObject* s = StringObject::createUninitialized(n / 2, &dst);
    for (size_t i = 0; i < n / 2; ++i)
        dst[i] = bigEndian ? static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1])
                           : static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}

StringObject* decodeUTF32(const uint8_t* p, size_t n, bool bigEndian) {
    if (n % 4) return nullptr;
    std::u16string out;
    out.reserve(n / 4);
    for (size_t i = 0; i < n; i += 4) {
        uint32_t c = bigEndian ? (uint32_t(p[i]) << 24) | (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3]
                               : (uint32_t(p[i + 3]) << 24) | (p[i + 2] << 16) | (p[i + 1] << 8) | p[i];
        // A value above U+10FFFF or in the surrogate range fails the whole decode.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return nullptr;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return StringObject::create(out);
}

// Only these two encodings reach ICU; any other unlisted encoding is unsupported and decodes or
// encodes to nothing.
const char* icuConverterName(CFStringEncoding e) {
    switch (e) {
        case kCFStringEncodingMacRoman: return "macintosh";
        case kCFStringEncodingWindowsLatin1: return "windows-1252";
        default: return nullptr;
    }
}

StringObject* decodeWithICU(const char* name, const uint8_t* p, size_t n) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &err);
    if (U_FAILURE(err)) return nullptr;
    // The stop callback makes any illegal or unmappable byte fail the conversion instead of being
    // replaced.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    // Room for two units per input byte plus two.
    std::u16string out(n * 2 + 2, u'\0');
    int32_t len = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), reinterpret_cast<const char*>(p),
                                static_cast<int32_t>(n), &err);
    ucnv_close(cnv);
    if (U_FAILURE(err)) return nullptr;
    out.resize(static_cast<size_t>(len));
    return StringObject::create(out);
}

// external marks a stored representation: byte order marks are recognized and stripped, and
// unmarked UTF-16 and UTF-32 default to big-endian; otherwise host order is used and marks are
// kept as text.
StringObject* decode(const uint8_t* p, size_t n, CFStringEncoding encoding, bool external) {
    switch (encoding) {
        case kCFStringEncodingUTF8:
            if (external && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
                p += 3;
                n -= 3;
            }
            return StringObject::createFromUTF8(reinterpret_cast<const char*>(p), n);
        case kCFStringEncodingUnicode: {
            bool big = external ? true : isBigEndianHost();
            if (external && n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
                // FE FF selects big-endian and FF FE little-endian.
                big = p[0] == 0xFE;
                p += 2;
                n -= 2;
            }
            return decodeUTF16(p, n, big);
        }
        case kCFStringEncodingUTF16BE:
        case kCFStringEncodingUTF16LE: {
            bool big = encoding == kCFStringEncodingUTF16BE;
            // Only the mark that matches the stated byte order is stripped; the opposite one stays
            // and decodes as U+FFFE.
            if (external && n >= 2 && p[0] == (big ? 0xFE : 0xFF) && p[1] == (big ? 0xFF : 0xFE)) {
                p += 2;
                n -= 2;
            }
            return decodeUTF16(p, n, big);
        }
        case kCFStringEncodingUTF32: {
            bool big = external ? true : isBigEndianHost();
            if (external && n >= 4) {
                if (p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) { big = true; p += 4; n -= 4; }
                else if (p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) { big = false; p += 4; n -= 4; }
            }
            return decodeUTF32(p, n, big);
        }
        case kCFStringEncodingUTF32BE:
        case kCFStringEncodingUTF32LE:
            // No mark handling here, so a leading mark stays as U+FEFF.
            return decodeUTF32(p, n, encoding == kCFStringEncodingUTF32BE);
        case kCFStringEncodingASCII: {
            for (size_t i = 0; i < n; ++i)
                if (p[i] > 0x7F) return nullptr;
            [[fallthrough]];
        }
        case kCFStringEncodingISOLatin1: {
            char16_t* dst;
            StringObject* s = StringObject::createUninitialized(n, &dst);
            for (size_t i = 0; i < n; ++i) dst[i] = p[i];
            return s;
        }
        default:
            if (const char* name = icuConverterName(encoding)) return decodeWithICU(name, p, n);
            return nullptr;
    }
}

// Clamps i into 0 to len inclusive.
CFIndex clampIndex(CFIndex i, CFIndex len) { return i < 0 ? 0 : (i > len ? len : i); }

}  // namespace

String::String(const char* cString, CFStringEncoding encoding) {
    if (!cString) return;
    // strlen ends the input at the first NUL, and no byte order mark is stripped.
    _obj = decode(reinterpret_cast<const uint8_t*>(cString), std::strlen(cString), encoding, false);
}

String::String(const void* bytes, size_t length, CFStringEncoding encoding, bool isExternalRepresentation) {
    // Null bytes with a nonzero length give a null String; with zero length a valid pointer to
    // zero bytes is decoded instead.
    if (!bytes && length) return;
    static const uint8_t empty = 0;
    _obj = decode(bytes ? static_cast<const uint8_t*>(bytes) : &empty, length, encoding, isExternalRepresentation);
}

String::String(const Data& data, CFStringEncoding encoding) {
    if (data.isNull()) return;
    // Data is always read as an external representation, so byte order marks are honoured.
    _obj = decode(data.bytes(), static_cast<size_t>(data.length()), encoding, true);
}

String::String(const UniChar* units, size_t length) {
    if (!units && length) return;
    // u"" supplies a valid pointer when units is null and length is zero.
    _obj = StringObject::create(std::u16string_view(units ? units : u"", length));
}

String::String(std::string_view utf8) { _obj = StringObject::createFromUTF8(utf8.data(), utf8.size()); }

String::String(AsCopyTag, const String& source) {
    // Immutable values can be shared; only an editable one needs copying.
    if (source.isNull()) return;
    // An object that is not mutable is shared by retaining it; a mutable source is copied so its
    // later edits don't show here.
    if (!source._obj->isMutable()) {
        _obj = source._obj;
        _obj->retain();
    } else {
        _obj = StringObject::create(source.view());
    }
}

String::String(WithFormatVATag, const char* format, va_list args) {
    std::string s = formatV(format, args);
    _obj = StringObject::createFromUTF8(s.data(), s.size());
}

String::String(const std::filesystem::path& path) {
    // The native path bytes are taken as UTF-8; if they aren't valid, the String is null.
    const std::string& s = path.native();
    _obj = StringObject::createFromUTF8(s.data(), s.size());
}

CFIndex String::length() const noexcept { return _obj ? static_cast<CFIndex>(so(_obj)->length()) : 0; }

std::u16string_view String::view() const noexcept { return _obj ? so(_obj)->view() : std::u16string_view(); }

String String::stringByAppending(const String& other) const {
    // A null receiver gives a null String, while a null other appends as empty.
    if (!_obj) return String();
    std::u16string_view a = view(), b = other.view();
    char16_t* dst;
    StringObject* s = StringObject::createUninitialized(a.size() + b.size(), &dst);
    std::memcpy(dst, a.data(), a.size() * 2);
    if (!b.empty()) std::memcpy(dst + a.size(), b.data(), b.size() * 2);
    return String(s);
}

Array String::components(const String& separator) const {
    if (!_obj) return Array();
    std::u16string_view text = view(), sep = separator.view();
    std::vector<detail::Ref> pieces;
    // An empty separator returns the whole string as the only element, sharing its object.
    if (sep.empty()) {
        pieces.push_back(_ref());
        return Array(std::move(pieces));
    }
    size_t start = 0;
    while (true) {
        size_t pos = text.find(sep, start);
        if (pos == std::u16string_view::npos) break;
        pieces.push_back(detail::Ref::adopt(StringObject::create(text.substr(start, pos - start))));
        start = pos + sep.size();
    }
    // The piece after the last separator is always added, so "a,b," splits into "a", "b" and "",
    // and an empty string gives one empty piece.
    pieces.push_back(detail::Ref::adopt(StringObject::create(text.substr(start))));
    return Array(std::move(pieces));
}

String String::substring(CFRange range) const {
    if (!_obj) return String();
    CFIndex len = length();
    CFIndex from = clampIndex(range.location, len);
    // A negative length counts as 0 and both ends are clamped: with length 5, {3, 10} gives units
    // 3 to 5, and {-2, 4} gives 0 to 2.
    CFIndex to = clampIndex(range.location + (range.length < 0 ? 0 : range.length), len);
    if (to < from) to = from;
    return String(StringObject::create(view().substr(static_cast<size_t>(from), static_cast<size_t>(to - from))));
}

String String::substringFrom(CFIndex index) const { return substring(CFRange{index, length() - index}); }

String String::substringTo(CFIndex index) const { return substring(CFRange{0, index}); }

UniChar String::characterAtIndex(CFIndex index) const {
    // Out of range returns 0, which can't be told apart from a real U+0000.
    if (!_obj || index < 0 || index >= length()) return 0;
    return view()[static_cast<size_t>(index)];
}

std::shared_ptr<const UniChar[]> String::characters() const { return characters(CFRange{0, length()}); }

std::shared_ptr<const UniChar[]> String::characters(CFRange range) const {
    if (!_obj) return nullptr;
    CFIndex len = length();
    CFIndex from = clampIndex(range.location, len);
    CFIndex to = clampIndex(range.location + (range.length < 0 ? 0 : range.length), len);
    if (to < from) to = from;
    if (!_obj->isMutable()) {
        // Immutable: share the stored units, keeping the value alive.
        const detail::Object* keep = _obj;
        keep->retain();
        // The pointer aliases the stored units starting at from and carries no length; its deleter
        // drops the retain taken above.
        return std::shared_ptr<const UniChar[]>(so(_obj)->chars() + from, [keep](const UniChar*) { keep->release(); });
    }
    std::shared_ptr<UniChar[]> copy(new UniChar[static_cast<size_t>(to - from) + 1]);
    std::memcpy(copy.get(), view().data() + from, static_cast<size_t>(to - from) * 2);
    return copy;
}

std::shared_ptr<const char[]> String::utf8() const {
    if (!_obj) return nullptr;
    std::string s;
    // Strict, so a lone surrogate makes this return null; the copy is NUL-terminated.
    if (!detail::appendUTF8(s, view(), true)) return nullptr;
    std::shared_ptr<char[]> buf(new char[s.size() + 1]);
    std::memcpy(buf.get(), s.c_str(), s.size() + 1);
    return buf;
}

std::string String::stdString() const {
    std::string s;
    if (_obj) detail::appendUTF8(s, view(), false);
    return s;
}

namespace {

// Encodes one code point through an ICU converter; false when it can't.
bool encodeWithICU(UConverter* cnv, std::u16string_view cp, std::vector<uint8_t>& out) {
    char buf[16];
    UErrorCode err = U_ZERO_ERROR;
    // Reset for each code point so state from an earlier or failed conversion doesn't carry over.
    ucnv_reset(cnv);
    int32_t n = ucnv_fromUChars(cnv, buf, sizeof buf, cp.data(), static_cast<int32_t>(cp.size()), &err);
    if (U_FAILURE(err)) return false;
    out.insert(out.end(), buf, buf + n);
    return true;
}

}  // namespace

Data String::data(CFStringEncoding encoding, uint8_t lossByte) const {
    if (!_obj) return Data();
    std::u16string_view s = view();
    std::vector<uint8_t> out;
    auto put16 = [&](char16_t c, bool big) {
        if (big) { out.push_back(static_cast<uint8_t>(c >> 8)); out.push_back(static_cast<uint8_t>(c)); }
        else { out.push_back(static_cast<uint8_t>(c)); out.push_back(static_cast<uint8_t>(c >> 8)); }
    };
    auto put32 = [&](uint32_t c, bool big) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(c >> (big ? 24 - 8 * k : 8 * k)));
    };
    // Code point at i (lone surrogates as themselves) and its unit count.
    auto codePoint = [&](size_t i, size_t& n) -> uint32_t {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            n = 2;
            return 0x10000 + ((c - 0xD800u) << 10) + (s[i + 1] - 0xDC00u);
        }
        n = 1;
        return c;
    };
    auto isLone = [](uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; };
    switch (encoding) {
        case kCFStringEncodingUTF8: {
            out.reserve(s.size());
            for (size_t i = 0, n; i < s.size(); i += n) {
                uint32_t c = codePoint(i, n);
                if (isLone(c)) {
                    // A lossByte of 0 means no loss is allowed, so any code point that can't be
                    // encoded makes the result an empty Data.
                    if (!lossByte) return Data();
                    out.push_back(lossByte);
                    continue;
                }
                std::string u;
                // Only whole pairs or non-surrogate units reach here, so the strict append always
                // succeeds.
                detail::appendUTF8(u, s.substr(i, n), true);
                out.insert(out.end(), u.begin(), u.end());
            }
            break;
        }
        case kCFStringEncodingUnicode:
        case kCFStringEncodingUTF16BE:
        case kCFStringEncodingUTF16LE: {
            bool big = encoding == kCFStringEncodingUTF16BE || (encoding == kCFStringEncodingUnicode && isBigEndianHost());
            out.reserve(s.size() * 2 + 2);
            // Only the unmarked Unicode encoding writes a mark, in host order; UTF-16 output
            // passes lone surrogates through unchanged.
            if (encoding == kCFStringEncodingUnicode) put16(0xFEFF, big);
            for (char16_t c : s) put16(c, big);
            break;
        }
        case kCFStringEncodingUTF32:
        case kCFStringEncodingUTF32BE:
        case kCFStringEncodingUTF32LE: {
            bool big = encoding == kCFStringEncodingUTF32BE || (encoding == kCFStringEncodingUTF32 && isBigEndianHost());
            if (encoding == kCFStringEncodingUTF32) put32(0xFEFF, big);
            for (size_t i = 0, n; i < s.size(); i += n) {
                uint32_t c = codePoint(i, n);
                if (isLone(c)) {
                    if (!lossByte) return Data();
                    // In UTF-32 the loss byte becomes the code point value.
                    c = lossByte;
                }
                put32(c, big);
            }
            break;
        }
        case kCFStringEncodingASCII:
        case kCFStringEncodingISOLatin1: {
            uint32_t limit = encoding == kCFStringEncodingASCII ? 0x7F : 0xFF;
            for (size_t i = 0, n; i < s.size(); i += n) {
                uint32_t c = codePoint(i, n);
                // A surrogate pair counts as one code point, so it costs a single loss byte.
                if (c > limit) {
                    if (!lossByte) return Data();
                    out.push_back(lossByte);
                } else {
                    out.push_back(static_cast<uint8_t>(c));
                }
            }
            break;
        }
        default: {
            const char* name = icuConverterName(encoding);
            if (!name) return Data();
            UErrorCode err = U_ZERO_ERROR;
            UConverter* cnv = ucnv_open(name, &err);
            if (U_FAILURE(err)) return Data();
            ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
            for (size_t i = 0, n; i < s.size(); i += n) {
                // Called only to learn n, so a surrogate pair reaches ICU as one piece.
                codePoint(i, n);
                if (!encodeWithICU(cnv, s.substr(i, n), out)) {
                    if (!lossByte) {
                        ucnv_close(cnv);
                        return Data();
                    }
                    out.push_back(lossByte);
                }
            }
            ucnv_close(cnv);
            break;
        }
    }
    return Data(std::move(out));
}

bool String::hasPrefix(const String& prefix) const {
    if (!_obj || prefix.isNull()) return false;
    return view().starts_with(prefix.view());
}

bool String::hasSuffix(const String& suffix) const {
    if (!_obj || suffix.isNull()) return false;
    return view().ends_with(suffix.view());
}

int String::intValue() const {
    std::u16string_view s = view();
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r' || s[i] == u'\v' ||
                            s[i] == u'\f'))
        ++i;
    bool negative = false;
    // Only ASCII whitespace is skipped before an optional sign.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    // Accumulate in 64 bits, saturating, then clamp to int.
    int64_t v = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        // Growth stops at 2^40 while digits are still consumed, well past the int range, so
        // "99999999999" clamps to INT32_MAX; no digits or a null string give 0.
        if (v < (int64_t(1) << 40)) v = v * 10 + (s[i] - u'0');
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

uint64_t String::uint64ValueFromHex(bool* success) const {
    if (!_obj) {
        if (success) *success = false;
        return 0;
    }
    std::string bytes = stdString();
    // More than 16 characters reports failure yet still parses the first 16; an invalid character
    // stops parsing with the digits before it kept, and an empty string succeeds with 0.
    bool ok = bytes.size() <= 16;
    uint64_t v = 0;
    size_t n = bytes.size() < 16 ? bytes.size() : 16;
    for (size_t i = 0; i < n; ++i) {
        char c = bytes[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else {
            ok = false;
            break;
        }
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    if (success) *success = ok;
    return v;
}

String String::hexString(uint64_t value, bool upperCase, bool stripLeadingZeros) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char16_t buf[16];
    // Digit i comes from the nibble at bit 60 - 4i, so the most significant digit is first.
    for (int i = 0; i < 16; ++i) buf[i] = static_cast<char16_t>(digits[(value >> (60 - 4 * i)) & 0xF]);
    size_t start = 0;
    if (stripLeadingZeros)
        while (start < 15 && buf[start] == u'0') ++start;
    return String(buf + start, 16 - start);
}

String String::hexString(const void* bytes, size_t length, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(bytes);
    char16_t* dst;
    // Two digits per byte, high nibble first; zero length gives an empty string and reads no
    // bytes.
    StringObject* s = StringObject::createUninitialized(length * 2, &dst);
    for (size_t i = 0; i < length; ++i) {
        dst[2 * i] = static_cast<char16_t>(digits[p[i] >> 4]);
        dst[2 * i + 1] = static_cast<char16_t>(digits[p[i] & 0xF]);
    }
    return String(s);
}

std::filesystem::path String::path() const { return std::filesystem::path(stdString()); }

String String::rot13String() const {
    if (!_obj) return String();
    std::u16string_view s = view();
    char16_t* dst;
    StringObject* r = StringObject::createUninitialized(s.size(), &dst);
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        // Only ASCII letters move 13 places; applying it twice restores the text.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(u'A' + (c - u'A' + 13) % 26);
        else if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(u'a' + (c - u'a' + 13) % 26);
        dst[i] = c;
    }
    return String(r);
}

}  // namespace kelo
