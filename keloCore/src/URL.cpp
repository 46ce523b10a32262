/*
 * Keeps a URL reference split into scheme, authority, path, query and fragment, parsed from text
 * and optionally resolved against a base URL. The constructor rejects text that holds characters
 * that may not stand in a URL or broken percent escapes. When a base is given, it merges the
 * reference with the base and removes dot segments from the path. The composed text is stored
 * beside the parts and is what hashing, equality and ordering use. Further functions build a file
 * URL from a path, turn a file URL back into a path, and percent-escape arbitrary text.
 */
#include "keloCore/URL.h"

#include "keloCore/CharacterSet.h"
#include "keloCore/Data.h"
#include "keloCore/detail/Objects.h"

#include <optional>

namespace kelo {

namespace detail {

namespace {

// The five parts of a URL reference.
struct URLParts {
    // The optionals tell an absent part from an empty one: "a?" has an empty query and "a" has
    // none, and compose() writes the '?' only for the first.
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Puts each present part back with its delimiter, so for the parts that parse() returns this
    // gives back the parsed text.
    std::string compose() const {
        std::string s;
        if (scheme) s += *scheme + ":";
        if (authority) s += "//" + *authority;
        s += path;
        if (query) s += "?" + *query;
        if (fragment) s += "#" + *fragment;
        return s;
    }
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that pass isHex. c|0x20 lowercases a letter, so 'B' becomes 'b', which
// gives 11.
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Characters that may not stand in a URL unescaped.
bool mayNotStand(uint32_t c) {
    // Covers the control characters, DEL and every non-ASCII code point.
    if (c < 0x20 || c >= 0x7F) return true;
    switch (c) {
        case ' ': case '"': case '`': case '<': case '>': case '\\': case '^': case '{': case '|': case '}':
            return true;
        default:
            return false;
    }
}

bool validURLText(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (mayNotStand(c)) return false;
        // A '%' needs two hex digits after it, so "%4" and a trailing "%" both fail.
        if (c == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) return false;
    }
    return true;
}

URLParts parse(const std::string& s) {
    URLParts u;
    size_t i = 0;
    if (!s.empty() && isAlpha(s[0])) {
        size_t j = 1;
        while (j < s.size() && (isAlpha(s[j]) || isDigit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.')) ++j;
        if (j < s.size() && s[j] == ':') {
            u.scheme = s.substr(0, j);
            i = j + 1;
        }
    }
    if (s.compare(i, 2, "//") == 0) {
        // The authority runs up to the next '/', '?' or '#', or to the end of the text.
        size_t end = s.find_first_of("/?#", i + 2);
        if (end == std::string::npos) end = s.size();
        u.authority = s.substr(i + 2, end - i - 2);
        i = end;
    }
    size_t end = s.find_first_of("?#", i);
    if (end == std::string::npos) end = s.size();
    u.path = s.substr(i, end - i);
    i = end;
    if (i < s.size() && s[i] == '?') {
        end = s.find('#', i);
        if (end == std::string::npos) end = s.size();
        u.query = s.substr(i + 1, end - i - 1);
        i = end;
    }
    // The fragment is everything after the first '#', later '#' characters included.
    if (i < s.size() && s[i] == '#') u.fragment = s.substr(i + 1);
    return u;
}

// Consumes the input from the front. A leading "../" or "./" is dropped, "/./" and "/." become
// "/", and "/../" or "/.." also remove the last segment already written to out. "/a/b/../c" writes
// "/a" and "/a/b", then "/../" cuts back to "/a", giving "/a/c".
std::string removeDotSegments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) in.erase(0, 3);
        else if (in.rfind("./", 0) == 0) in.erase(0, 2);
        else if (in.rfind("/./", 0) == 0) in.replace(0, 3, "/");
        else if (in == "/.") in = "/";
        else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            size_t cut = out.rfind('/');
            // When out holds no '/', the whole of it is removed.
            out.erase(cut == std::string::npos ? 0 : cut);
        } else if (in == "." || in == "..") in.clear();
        else {
            // Copies one segment, with its leading '/' if it has one, up to the next '/'.
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            if (next == std::string::npos) next = in.size();
            out += in.substr(0, next);
            in.erase(0, next);
        }
    }
    return out;
}

URLParts resolve(const URLParts& r, const URLParts& base) {
    URLParts t;
    if (r.scheme) {
        t = r;
        t.path = removeDotSegments(r.path);
        return t;
    }
    t.scheme = base.scheme;
    t.fragment = r.fragment;
    if (r.authority) {
        t.authority = r.authority;
        t.path = removeDotSegments(r.path);
        t.query = r.query;
        return t;
    }
    t.authority = base.authority;
    if (r.path.empty()) {
        t.path = base.path;
        t.query = r.query ? r.query : base.query;
        return t;
    }
    if (r.path[0] == '/') {
        t.path = removeDotSegments(r.path);
    } else {
        std::string merged;
        if (base.authority && base.path.empty()) merged = "/" + r.path;
        else {
            size_t cut = base.path.rfind('/');
            // Keeps the base path up to and including its last '/'; a base path without '/' leaves
            // r's path alone.
            merged = (cut == std::string::npos ? std::string() : base.path.substr(0, cut + 1)) + r.path;
        }
        t.path = removeDotSegments(merged);
    }
    t.query = r.query;
    return t;
}

// Sets bit 0x20 on both sides, which lowercases ASCII letters; it is used here against the
// lowercase literals "file" and "localhost".
bool equalsIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

class URLObject final : public Object {
public:
    // parts is declared before text, so it is already initialised when compose() reads it.
    explicit URLObject(URLParts p) : Object(TypeID::URL, false), parts(std::move(p)), text(parts.compose()) {}
    size_t hash() const noexcept override { return hashBytes(text.data(), text.size()); }
    bool equals(const Object& other) const noexcept override { return text == static_cast<const URLObject&>(other).text; }
    int tieBreak(const Object& other) const noexcept override { return text.compare(static_cast<const URLObject&>(other).text); }
    std::string description() const override { return text; }

    URLParts parts;
    std::string text;
};

const URLObject* urlObject(const Object* o) { return static_cast<const URLObject*>(o); }

}  // namespace

}  // namespace detail

// Leaves the URL null when the string is null or invalid, or when it is empty and there is no
// base. With a base, an empty string resolves to the base's scheme, authority, path and query,
// without its fragment.
URL::URL(const String& string, const URL& base) {
    if (string.isNull()) return;
    std::string text = string.stdString();
    if (!detail::validURLText(text)) return;
    detail::URLParts parts = detail::parse(text);
    if (!base.isNull()) {
        parts = detail::resolve(parts, detail::urlObject(base._object())->parts);
    } else if (text.empty()) {
        return;
    }
    _obj = new detail::URLObject(std::move(parts));
}

URL URL::fileURL(const std::filesystem::path& path) {
    String escaped = stringWithPercentEscapes(String(path), String(), String("%#?[]"), kCFStringEncodingUTF8);
    if (escaped.isNull() || !path.is_absolute()) return URL();
    return URL(String("file://").stringByAppending(escaped), URL());
}

String URL::string() const {
    if (isNull()) return String();
    return String(detail::urlObject(_obj)->text);
}

std::filesystem::path URL::filePath() const {
    if (isNull()) return {};
    const detail::URLParts& p = detail::urlObject(_obj)->parts;
    if (!p.scheme || !detail::equalsIgnoringCase(*p.scheme, "file")) return {};
    if (p.authority && !p.authority->empty() && !detail::equalsIgnoringCase(*p.authority, "localhost")) return {};
    if (p.path.empty() || p.path[0] != '/') return {};
    std::string decoded;
    decoded.reserve(p.path.size());
    for (size_t i = 0; i < p.path.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands.
        if (p.path[i] == '%' && i + 2 < p.path.size() && detail::isHex(p.path[i + 1]) && detail::isHex(p.path[i + 2])) {
            decoded.push_back(static_cast<char>(detail::hexValue(p.path[i + 1]) * 16 + detail::hexValue(p.path[i + 2])));
            i += 2;
        } else {
            decoded.push_back(p.path[i]);
        }
    }
    // The bytes must be UTF-8 text without NUL to name a file.
    std::u16string check;
    // check is only there to let decodeUTF8 test the bytes; its contents are discarded.
    if (decoded.find('\0') != std::string::npos || !detail::decodeUTF8(decoded.data(), decoded.size(), check)) return {};
    while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    return std::filesystem::path(decoded);
}

// Each code point, with a surrogate pair taken as one, is kept when it is in leaveUnescaped, or
// when it may stand and is not in toEscape; leaveUnescaped therefore wins over toEscape. Any other
// code point is converted to bytes in encoding, and each byte is written as %XX in uppercase hex,
// so "é" in UTF-8 gives "%C3%A9". A null string, or a code point the encoding cannot convert,
// gives a null String.
String URL::stringWithPercentEscapes(const String& string, const String& leaveUnescaped, const String& toEscape,
                                     CFStringEncoding encoding) {
    if (string.isNull()) return String();
    CharacterSet keep = leaveUnescaped.isNull() ? CharacterSet() : CharacterSet(leaveUnescaped);
    CharacterSet escape = toEscape.isNull() ? CharacterSet() : CharacterSet(toEscape);
    std::u16string_view s = string.view();
    std::u16string out;
    out.reserve(s.size());
    static const char16_t* digits = u"0123456789ABCDEF";
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Combines the pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            n = 2;
        }
        std::u16string_view unit = s.substr(i, n);
        i += n;
        if (keep.contains(c) || !(detail::mayNotStand(c) || escape.contains(c))) {
            out.append(unit);
            continue;
        }
        Data bytes = String(unit).data(encoding, 0);
        if (bytes.isNull()) return String();
        for (CFIndex k = 0; k < bytes.length(); ++k) {
            uint8_t b = bytes.bytes()[k];
            out.push_back(u'%');
            // The high nibble comes first, then the low one.
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
    }
    return String(out);
}

}  // namespace kelo
