/*
 * Reads property lists, choosing the binary reader for input that starts with bplist00 and the XML
 * reader otherwise, and writes values out as XML property lists. The writer walks the object tree
 * recursively and appends into a growable malloc'd Buffer, which becomes the Data result without a
 * copy. It sorts dictionary keys so that equal values give byte-equal output. Helpers convert
 * between civil dates and day counts, parse ISO 8601 UTC dates into absolute time, and decode
 * base64.
 */
#include "keloCore/PropertyList.h"

#include "keloCore/Data.h"
#include "keloCore/detail/PropertyListFormats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kelo {

namespace detail {

// Counts days from 1970-01-01, which gives 0, in the proleptic Gregorian calendar. The year is
// shifted to start in March so the leap day falls last, and 400-year eras of 146097 days keep
// division correct for negative years.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: day 0 gives year 1970, month 1, day 1, and negative counts are floored
// into the previous era.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

namespace {

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Reads exactly n digits at pos.
bool digits(std::string_view s, size_t& pos, size_t n, unsigned& value) noexcept {
    // Fails without moving pos if fewer than n characters remain or any of them is not a digit.
    if (pos + n > s.size()) return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += n;
    return true;
}

}  // namespace

// Accepts "YYYY", "YYYY-MM", up to "YYYY-MM-DDTHH:MM:SS", each followed by exactly one 'Z' after
// optional surrounding whitespace. Missing parts default to month 1, day 1 and time zero.
bool parseISODate(std::string_view text, double& absoluteTime) noexcept {
    std::string_view s = trim(text);
    size_t pos = 0;
    unsigned year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (!digits(s, pos, 4, year)) return false;
    // Each further part is optional, but only in order.
    auto part = [&](char sep, unsigned& value) {
        if (pos < s.size() && s[pos] == sep) {
            size_t p = pos + 1;
            if (digits(s, p, 2, value)) {
                pos = p;
                return true;
            }
        }
        return false;
    };
    if (part('-', month) && part('-', day) && part('T', hour) && part(':', minute)) part(':', second);
    // When pos equals the size, the first test already fails, so s[pos] is never read out of
    // range.
    if (pos + 1 != s.size() || s[pos] != 'Z') return false;
    // The ranges are checked per field only; the day is not checked against the month, and second
    // 60 is allowed.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    const int64_t days = daysFromCivil(year, month, day);
    const int64_t unixTime = days * 86400 + hour * 3600 + minute * 60 + second;
    // Converts Unix seconds to absolute time with the same fixed 978307200-second offset that
    // date() adds back when writing.
    absoluteTime = static_cast<double>(unixTime) - 978307200.0;
    return true;
}

// Skips every character outside the base64 alphabet, such as line breaks and indentation, and
// stops at the first '='. For example, "TWE=" contributes 18 bits, which give 2 bytes with 2 bits
// left over and discarded.
std::vector<uint8_t> decodeBase64(std::string_view text) {
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = table[static_cast<uint8_t>(c)];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            // Keeps at most 7 pending bits, so the accumulator never overflows.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

// ---- XML writer ---------------------------------------------------------------

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// Output bytes in one malloc'd block that grows by realloc (large blocks move
// by remapping, not copying) and is handed to the Data value as it is.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(_p); }

    // Room for n more bytes; write them at the pointer, then advance.
    char* reserve(size_t n) {
        // Grows only when the free space is too small; the length does not change until advance is
        // called with the number of bytes actually written.
        if (_cap - _len < n) grow(n);
        return _p + _len;
    }
    void advance(size_t n) noexcept { _len += n; }
    void append(std::string_view s) {
        std::memcpy(reserve(s.size()), s.data(), s.size());
        _len += s.size();
    }
    void put(char c) {
        *reserve(1) = c;
        ++_len;
    }
    void fill(size_t n, char c) {
        std::memset(reserve(n), c, n);
        _len += n;
    }
    Data release() {
        // Shrinks the block to the exact length (1 byte for empty output, since realloc to 0 is
        // ambiguous); if the shrink fails, the larger block is kept.
        char* p = static_cast<char*>(std::realloc(_p, _len ? _len : 1));
        if (p) _p = p;
        // _p is nulled so that ~Buffer does not free the block now handed to the Data.
        Data d(noCopy, std::exchange(_p, nullptr), _len, true);
        _len = _cap = 0;
        return d;
    }

private:
    void grow(size_t n) {
        // At least doubles and never goes below 64 KiB: with a capacity of 65536, a length of
        // 65000 and a need for 1000, the new capacity is 131072.
        const size_t cap = std::max({_cap * 2, _len + n, size_t(1) << 16});
        auto* p = static_cast<char*>(std::realloc(_p, cap));
        // A failed realloc leaves the old block owned by _p, so the destructor still frees it.
        if (!p) throw std::bad_alloc();
        _p = p;
        _cap = cap;
    }
    char* _p = nullptr;
    size_t _len = 0;
    size_t _cap = 0;
};

class XMLWriter {
public:
    Buffer out;

    // The caller writes the indentation for an element's first line; write indents only closing
    // tags, at depth. It returns false for any non-property-list type or for nesting beyond
    // kMaxPropertyListDepth, and the output is then abandoned.
    bool write(const Object* o, size_t depth) {
        if (depth > kMaxPropertyListDepth) return false;
        switch (o->type()) {
            case TypeID::String:
                open("string");
                text(static_cast<const StringObject*>(o)->view());
                close("string");
                break;
            case TypeID::Number: number(*static_cast<const NumberObject*>(o)); break;
            case TypeID::Boolean:
                append(static_cast<const BooleanObject*>(o)->value() ? "<true/>\n" : "<false/>\n");
                break;
            case TypeID::Date: date(static_cast<const DateObject*>(o)->time()); break;
            case TypeID::Data: data(*static_cast<const DataObject*>(o), depth); break;
            case TypeID::Array: {
                const auto& items = static_cast<const ArrayObject*>(o)->items;
                if (items.empty()) {
                    append("<array/>\n");
                    break;
                }
                append("<array>\n");
                for (const Ref& item : items) {
                    indent(depth + 1);
                    if (!write(item.get(), depth + 1)) return false;
                }
                indent(depth);
                append("</array>\n");
                break;
            }
            case TypeID::Dictionary: {
                const auto& entries = static_cast<const DictionaryObject*>(o)->entries();
                if (entries.empty()) {
                    append("<dict/>\n");
                    break;
                }
                // Keys in code-unit order, so that equal dictionaries give equal files.
                if (_sorted.size() <= depth) _sorted.resize(depth + 1);
                auto& sorted = _sorted[depth];  // reused by every dictionary at this depth
                sorted.clear();
                for (const auto& e : entries) sorted.push_back(&e);
                // Compares UTF-16 code units, so "Z" sorts before "a".
                std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
                    return static_cast<const StringObject*>(a->first.get())->view() <
                           static_cast<const StringObject*>(b->first.get())->view();
                });
                append("<dict>\n");
                for (const auto* e : sorted) {
                    indent(depth + 1);
                    open("key");
                    text(static_cast<const StringObject*>(e->first.get())->view());
                    close("key");
                    indent(depth + 1);
                    if (!write(e->second.get(), depth + 1)) return false;
                }
                indent(depth);
                append("</dict>\n");
                break;
            }
            default:
                return false;  // not a property-list type
        }
        return true;
    }

private:
    std::vector<std::vector<const DictionaryObject::Entry*>> _sorted;

    void append(std::string_view s) { out.append(s); }
    void put(char c) { out.put(c); }
    void indent(size_t depth) { out.fill(depth, '\t'); }
    void open(std::string_view tag) {
        put('<');
        append(tag);
        put('>');
    }
    void close(std::string_view tag) {
        append("</");
        append(tag);
        append(">\n");
    }

    // Writes lowercase hex, e.g. a carriage return becomes "&#xd;"; 4 digits are enough for any
    // 16-bit unit.
    static char* reference(char* w, uint32_t unit) noexcept {
        w = copy(w, "&#x");
        w = std::to_chars(w, w + 4, unit, 16).ptr;
        *w++ = ';';
        return w;
    }

    // UTF-8 with the markup characters escaped. Code units that XML can't
    // carry as text (control characters, lone surrogates, U+FFFE and U+FFFF)
    // and carriage returns (which parsers turn into line feeds) are written as
    // character references, so that the text reads back unchanged.
    void text(std::u16string_view s) {
        constexpr size_t kChunk = 4096;
        for (size_t start = 0; start < s.size();) {
            // At most 8 bytes a code unit ("&#xFFFF;"); a pair ends a chunk whole.
            size_t end = std::min(s.size(), start + kChunk);
            // A high surrogate at the end of a chunk pulls the next unit into the chunk, so a pair
            // is never split across chunks.
            if (end < s.size() && s[end - 1] >= 0xD800 && s[end - 1] <= 0xDBFF) ++end;
            // 8 bytes per unit is the worst case, so the writes below never pass the reserved
            // space: at most 4097 units, or 32776 bytes.
            char* const begin = out.reserve((end - start) * 8);
            char* w = begin;
            for (size_t i = start; i < end; ++i) {
                uint32_t c = s[i];
                if (c < 0x80) {
                    // Tab and line feed stay literal, while every other C0 control, carriage
                    // return included, becomes a reference. Quotes are not escaped, because text
                    // only ever appears inside element content.
                    if (c >= 0x20 || c == '\t' || c == '\n') {
                        switch (c) {
                            case '&': w = copy(w, "&amp;"); break;
                            case '<': w = copy(w, "&lt;"); break;
                            case '>': w = copy(w, "&gt;"); break;
                            default: *w++ = static_cast<char>(c);
                        }
                    } else {
                        w = reference(w, c);
                    }
                    continue;
                }
                if (c >= 0xD800 && c <= 0xDFFF) {
                    if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                        // Combines a surrogate pair, e.g. D83D followed by DE00 gives 0x1F600,
                        // which is written as four UTF-8 bytes.
                        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
                        ++i;
                    } else {
                        w = reference(w, c);
                        continue;
                    }
                }
                if (c == 0xFFFE || c == 0xFFFF) {
                    w = reference(w, c);
                } else if (c < 0x800) {
                    *w++ = static_cast<char>(0xC0 | (c >> 6));
                    *w++ = static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    *w++ = static_cast<char>(0xE0 | (c >> 12));
                    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    *w++ = static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    *w++ = static_cast<char>(0xF0 | (c >> 18));
                    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    *w++ = static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            // Advances by the bytes actually written, which are usually fewer than were reserved.
            out.advance(static_cast<size_t>(w - begin));
            start = end;
        }
    }

    template <size_t N>
    static char* copy(char* w, const char (&s)[N]) noexcept {
        // N - 1 drops the literal's terminating NUL.
        std::memcpy(w, s, N - 1);
        return w + N - 1;
    }

    // Integers are written as <integer>, doubles as <real>, with the words nan, +infinity and
    // -infinity for non-finite values.
    void number(const NumberObject& n) {
        char buf[64];
        if (!n.isFloat()) {
            auto r = std::to_chars(buf, buf + sizeof buf, n.int64Value());
            open("integer");
            append(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
            close("integer");
            return;
        }
        const double d = n.doubleValue();
        open("real");
        if (std::isnan(d)) {
            append("nan");
        } else if (std::isinf(d)) {
            append(d > 0 ? "+infinity" : "-infinity");
        } else {
            // Shortest text that reads back as the same double.
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            append(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
        }
        close("real");
    }

    void date(double t) {
        // Whole seconds in UTC; instants outside the years 0 to 9999 (only
        // damaged values) are written as the nearest one inside.
        constexpr double kFirstUnix = -62167219200.0;  // 0000-01-01T00:00:00Z
        constexpr double kLastUnix = 253402300799.0;   // 9999-12-31T23:59:59Z
        // floor rounds toward the earlier second, so -0.5 becomes -1; a NaN time is written as
        // offset zero.
        const double unixTime = std::isnan(t) ? 978307200.0 : std::clamp(std::floor(t) + 978307200.0, kFirstUnix, kLastUnix);
        const auto secs = static_cast<int64_t>(unixTime);
        // Floor division keeps rest non-negative: secs of -1 gives days -1 and rest 86399, which
        // is 23:59:59 on the previous day.
        int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
        const int64_t rest = secs - days * 86400;
        int64_t y;
        unsigned m, d;
        civilFromDays(days, y, m, d);
        // The longest output is 35 bytes: "<date>", 20 date-time characters, then "Z</date>\n".
        char* const begin = out.reserve(40);
        char* w = copy(begin, "<date>");
        auto two = [&w](int64_t v) {
            *w++ = static_cast<char>('0' + v / 10);
            *w++ = static_cast<char>('0' + v % 10);
        };
        // The clamp keeps the year between 0 and 9999, so the two pairs always form four digits.
        two(y / 100);
        two(y % 100);
        *w++ = '-';
        two(m);
        *w++ = '-';
        two(d);
        *w++ = 'T';
        two(rest / 3600);
        *w++ = ':';
        two(rest / 60 % 60);
        *w++ = ':';
        two(rest % 60);
        w = copy(w, "Z</date>\n");
        out.advance(static_cast<size_t>(w - begin));
    }

    void data(const DataObject& data, size_t depth) {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const uint8_t* p = data.bytes();
        const size_t n = data.length();
        append("<data>\n");
        constexpr size_t kLineBytes = 57;  // 76 characters a line
        // Each full group of 3 bytes gives 4 characters, and a final short group is padded with
        // '='. Empty data writes only the opening and closing tags.
        for (size_t line = 0; line < n; line += kLineBytes) {
            indent(depth);
            const size_t end = std::min(n, line + kLineBytes);
            for (size_t i = line; i < end; i += 3) {
                uint32_t v = static_cast<uint32_t>(p[i]) << 16;
                if (i + 1 < end) v |= static_cast<uint32_t>(p[i + 1]) << 8;
                if (i + 2 < end) v |= p[i + 2];
                put(alphabet[v >> 18]);
                put(alphabet[(v >> 12) & 63]);
                put(i + 1 < end ? alphabet[(v >> 6) & 63] : '=');
                put(i + 2 < end ? alphabet[v & 63] : '=');
            }
            put('\n');
        }
        indent(depth);
        append("</data>\n");
    }
};

}  // namespace

}  // namespace detail

namespace PropertyList {

// Null or empty input fails with a fixed message at position 0,0. The XML reader fills in its own
// error, while a failed binary read gets a generic one. A failed read returns a CFObject built
// from an empty Ref.
CFObject read(const uint8_t* bytes, size_t length, PropertyListOptions options, ReadError* error) {
    if (!bytes || length == 0) {
        if (error) *error = ReadError{0, 0, "the file is empty"};
        return CFObject();
    }
    detail::Ref value;
    try {
        if (length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
            value = detail::readBinaryPropertyList(bytes, length, options);
            if (!value && error) *error = ReadError{0, 0, "invalid binary property list"};
        } else {
            value = detail::readXMLPropertyList(bytes, length, options, error);
        }
    } catch (const std::bad_alloc&) {
        if (error) *error = ReadError{0, 0, "the property list asks for more memory than there is"};
        return CFObject();  // counts in damaged input can ask for more than there is
    }
    return CFObject::_fromRef(std::move(value));
}

Data writeXML(const CFObject& value) {
    if (value.isNull()) return Data();
    detail::XMLWriter writer;
    writer.out.append(detail::kHeader);
    // A null value, an unsupported type or excessive depth anywhere gives empty Data, and the
    // partial buffer is freed with the writer.
    if (!writer.write(value._object(), 0)) return Data();
    writer.out.append("</plist>\n");
    return writer.out.release();
}

}  // namespace PropertyList

}  // namespace kelo
