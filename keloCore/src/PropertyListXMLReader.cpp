// The XML property-list reader: libxml2's SAX2 push parser (measured the
// fastest of expat, libxml2's text reader, libxml2's SAX2 and pugixml on a
// library-sized file; pugixml's tree also needs about five times the file
// size in memory) feeding a builder that keeps its own stack, so nesting
// costs no recursion.

#include "keloCore/detail/PropertyListFormats.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

namespace kelo::detail {

namespace {

enum class Tag : uint8_t { Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False, Unknown };

Tag tagOf(const char* n) noexcept {
    switch (n[0]) {
        case 'k': if (!std::strcmp(n, "key")) return Tag::Key; break;
        case 's': if (!std::strcmp(n, "string")) return Tag::String; break;
        case 'i': if (!std::strcmp(n, "integer")) return Tag::Integer; break;
        case 'r': if (!std::strcmp(n, "real")) return Tag::Real; break;
        case 'd':
            if (!std::strcmp(n, "dict")) return Tag::Dict;
            if (!std::strcmp(n, "date")) return Tag::Date;
            if (!std::strcmp(n, "data")) return Tag::Data;
            break;
        case 'a': if (!std::strcmp(n, "array")) return Tag::Array; break;
        case 't': if (!std::strcmp(n, "true")) return Tag::True; break;
        case 'f': if (!std::strcmp(n, "false")) return Tag::False; break;
        case 'p': if (!std::strcmp(n, "plist")) return Tag::Plist; break;
        default: break;
    }
    return Tag::Unknown;
}

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal or 0x-hexadecimal with an optional sign. Values up to 2^64-1 keep
// their bits in the signed 64-bit result; anything wider is refused.
bool parseInteger(std::string_view s, int64_t& value) noexcept {
    s = trim(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t u = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), u, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    if (negative) {
        if (u > (uint64_t(1) << 63)) return false;
        value = static_cast<int64_t>(0 - u);
    } else {
        value = static_cast<int64_t>(u);
    }
    return true;
}

// Decimal reals and the spellings of the special values ("nan", "inf",
// "+infinity", ...), independent of the locale.
bool parseReal(std::string_view s, double& value) noexcept {
    s = trim(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ptr != s.data() + s.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity or zero, as strtod gives.
        bool tiny = false;
        for (char c : s) {
            if (c == 'e' || c == 'E') {
                tiny = s.find('-', static_cast<size_t>(&c - s.data())) != std::string_view::npos;
                break;
            }
        }
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (negative) value = -value;
    return true;
}

// One table for the parse: keys (the same few dozen repeat in every track of
// a library) and, where it pays, short string values are stored once.
class InternTable {
public:
    struct Entry {
        Ref string;
        uint32_t hash;
        // For keys: how often a string value under this key was looked up,
        // and how often it was found.
        uint32_t tries = 0;
        uint32_t hits = 0;
    };

    Entry& intern(std::u16string_view units) {
        const uint32_t h = hashBytes(units.data(), units.size() * sizeof(char16_t));
        if ((_entries.size() + 1) * 2 > _slots.size()) grow();
        const size_t mask = _slots.size() - 1;
        for (size_t slot = h & mask;; slot = (slot + 1) & mask) {
            uint32_t i = _slots[slot];
            if (i == kEmpty) {
                _slots[slot] = static_cast<uint32_t>(_entries.size());
                Ref s = Ref::adopt(StringObject::create(units));
                s->hash();  // computed once here, cached for every dictionary
                _entries.push_back(Entry{std::move(s), h});
                lastWasNew = true;
                return _entries.back();
            }
            Entry& e = _entries[i];
            if (e.hash == h && static_cast<const StringObject*>(e.string.get())->view() == units) {
                lastWasNew = false;
                return e;
            }
        }
    }

    bool lastWasNew = false;

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    void grow() {
        _slots.assign(std::max<size_t>(64, _slots.size() * 2), kEmpty);
        const size_t mask = _slots.size() - 1;
        for (size_t i = 0; i < _entries.size(); ++i) {
            size_t slot = _entries[i].hash & mask;
            while (_slots[slot] != kEmpty) slot = (slot + 1) & mask;
            _slots[slot] = static_cast<uint32_t>(i);
        }
    }
    std::deque<Entry> _entries;  // stable addresses for the builder
    std::vector<uint32_t> _slots;
};

// Character references that XML forbids but property lists written by the
// platform contain (lone surrogates, control characters) are replaced before
// the XML parser sees them by U+10FFFF followed by U+100000 plus the code
// unit, both valid XML characters; the builder turns the pair back into the
// code unit. U+10FFFF is a noncharacter, so real text never holds the pair.
constexpr char16_t kEscapeHigh = 0xDBFF, kEscapeLow = 0xDFFF;

bool xmlRefuses(uint32_t c) noexcept {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF;
}

void appendEscape(std::string& out, uint32_t unit) {
    const uint32_t cp = 0x100000 + unit;
    const char bytes[8] = {'\xF4', '\x8F', '\xBF', '\xBF',
                           static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 8);
}

void unescape(std::u16string& s) {
    size_t out = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == kEscapeHigh && i + 3 < s.size() && s[i + 1] == kEscapeLow && s[i + 2] >= 0xDBC0 && s[i + 2] <= 0xDBFF &&
            s[i + 3] >= 0xDC00 && s[i + 3] <= 0xDFFF) {
            s[out++] = static_cast<char16_t>(((s[i + 2] - 0xDBC0) << 10) | (s[i + 3] - 0xDC00));
            i += 3;
        } else {
            s[out++] = s[i];
        }
    }
    s.resize(out);
}

class Builder {
public:
    Builder(PropertyListOptions options)
        : _mutableContainers(options == kCFPropertyListMutableContainers ||
                             options == kCFPropertyListMutableContainersAndLeaves),
          _mutableLeaves(options == kCFPropertyListMutableContainersAndLeaves) {}

    xmlParserCtxtPtr ctxt = nullptr;
    bool failed = false;
    bool escapes = false;  // the input held replaced character references
    // Where and why the document was refused (the first failure).
    long errorLine = 0, errorColumn = 0;
    std::string errorReason;

    void fail(const char* reason = "not a valid property list", long line = 0, long column = 0) {
        if (failed) return;
        failed = true;
        errorReason = reason;
        errorLine = line;
        errorColumn = column;
        if (!errorLine && ctxt) {
            errorLine = xmlSAX2GetLineNumber(ctxt);
            errorColumn = xmlSAX2GetColumnNumber(ctxt);
        }
        if (ctxt) xmlStopParser(ctxt);
    }

    void start(const char* name) {
        if (failed) return;
        const Tag tag = tagOf(name);
        if (_inLeaf || tag == Tag::Unknown) return fail();
        if (tag == Tag::Plist) {
            // Only as the document element.
            if (_sawRoot) return fail();
            _sawRoot = true;
            _frames.push_back(Frame{Tag::Plist, static_cast<uint32_t>(_values.size())});
            return;
        }
        _sawRoot = true;
        if (!canPlace(tag == Tag::Key)) return fail();
        if (tag == Tag::Dict || tag == Tag::Array) {
            if (_frames.size() >= kMaxPropertyListDepth) return fail();
            _frames.push_back(Frame{tag, static_cast<uint32_t>(_values.size())});
            return;
        }
        _inLeaf = true;
        _leaf = tag;
        _text.clear();
    }

    void end() {
        if (failed) return;
        if (_inLeaf) {
            _inLeaf = false;
            Ref v = leafValue();
            if (!v) return fail();
            place(std::move(v));
            return;
        }
        if (_frames.empty()) return fail();
        Frame f = _frames.back();
        _frames.pop_back();
        const size_t n = _values.size() - f.base;
        if (f.tag == Tag::Plist) {
            if (n != 1) return fail();
            _result = std::move(_values.back());
            _values.pop_back();
            return;
        }
        Ref container;
        if (f.tag == Tag::Array) {
            std::vector<Ref> items;
            items.reserve(n);
            std::move(_values.begin() + f.base, _values.end(), std::back_inserter(items));
            container = Ref::adopt(new ArrayObject(std::move(items), _mutableContainers));
        } else {
            if (n % 2) return fail();  // a key without a value
            std::vector<DictionaryObject::Entry> entries;
            entries.reserve(n / 2);
            for (size_t i = f.base; i < _values.size(); i += 2)
                entries.emplace_back(std::move(_values[i]), std::move(_values[i + 1]));
            container = Ref::adopt(new DictionaryObject(std::move(entries), _mutableContainers));
        }
        _values.resize(f.base);
        place(std::move(container));
    }

    void text(const char* s, int n) {
        if (failed) return;
        if (_inLeaf) {
            _text.append(s, static_cast<size_t>(n));
            return;
        }
        for (int i = 0; i < n; ++i)
            if (!isSpace(s[i])) return fail();  // text between elements
    }

    Ref result() { return failed || !_frames.empty() || _inLeaf ? Ref() : std::move(_result); }

private:
    struct Frame {
        Tag tag;
        uint32_t base;  // first child in _values; dictionaries alternate key and value
    };

    // Whether a key (or a value) may start here.
    bool canPlace(bool isKey) const noexcept {
        if (_frames.empty()) return !isKey && !_result;
        const Frame& f = _frames.back();
        const size_t n = _values.size() - f.base;
        switch (f.tag) {
            case Tag::Plist: return !isKey && n == 0;
            case Tag::Array: return !isKey;
            case Tag::Dict: return isKey == (n % 2 == 0);
            default: return false;
        }
    }

    void place(Ref v) {
        if (_frames.empty())
            _result = std::move(v);
        else
            _values.push_back(std::move(v));
    }

    bool valueUnderKey() const noexcept { return !_frames.empty() && _frames.back().tag == Tag::Dict; }

    const std::u16string& utf16(bool& ok) {
        _units.clear();
        ok = decodeUTF8(_text.data(), _text.size(), _units);
        if (ok && escapes) unescape(_units);
        return _units;
    }

    Ref stringValue() {
        constexpr size_t kInternLimit = 64;
        InternTable::Entry* key = _lastKey;
        if (!_mutableLeaves && valueUnderKey() && key && _text.size() <= kInternLimit * 3 &&
            (key->tries < 32 || key->hits * 4 >= key->tries)) {
            // Worth sharing: the values under this key repeat (artist, album, kind).
            bool ok;
            const std::u16string& u = utf16(ok);
            if (!ok) return Ref();
            if (u.size() <= kInternLimit) {
                InternTable::Entry& e = _strings.intern(u);
                ++key->tries;
                if (!_strings.lastWasNew) ++key->hits;
                return e.string;
            }
            return Ref::adopt(StringObject::create(u));
        }
        if (_mutableLeaves) {
            bool ok;
            const std::u16string& u = utf16(ok);
            return ok ? Ref::adopt(new MutableStringObject(u)) : Ref();
        }
        if (escapes) {
            bool ok;
            const std::u16string& u = utf16(ok);
            return ok ? Ref::adopt(StringObject::create(u)) : Ref();
        }
        return Ref::adopt(StringObject::createFromUTF8(_text.data(), _text.size()));
    }

    Ref number(int64_t v) {
        // Small counts, years and rates repeat across a library.
        auto& slot = _numbers[(static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ull) >> 54];
        if (!slot.ref || slot.value != v) {
            slot.ref = Ref::adopt(new NumberObject(NumberType::SInt64, v));
            slot.value = v;
        }
        return slot.ref;
    }

    Ref leafValue() {
        switch (_leaf) {
            case Tag::Key: {
                bool ok;
                const std::u16string& u = utf16(ok);
                if (!ok) return Ref();
                InternTable::Entry& e = _strings.intern(u);
                _lastKey = &e;
                return e.string;
            }
            case Tag::String: return stringValue();
            case Tag::Integer: {
                int64_t v;
                return parseInteger(_text, v) ? number(v) : Ref();
            }
            case Tag::Real: {
                double d;
                return parseReal(_text, d) ? Ref::adopt(new NumberObject(d)) : Ref();
            }
            case Tag::Date: {
                double t;
                return parseISODate(_text, t) ? Ref::adopt(new DateObject(t)) : Ref();
            }
            case Tag::Data: return Ref::adopt(new VectorDataObject(decodeBase64(_text), _mutableLeaves));
            case Tag::True:
            case Tag::False:
                if (!trim(_text).empty()) return Ref();
                return Ref::share(BooleanObject::get(_leaf == Tag::True));
            default: return Ref();
        }
    }

    const bool _mutableContainers;
    const bool _mutableLeaves;
    bool _sawRoot = false;
    bool _inLeaf = false;
    Tag _leaf = Tag::Unknown;
    std::string _text;
    std::u16string _units;
    std::vector<Frame> _frames;
    std::vector<Ref> _values;
    Ref _result;
    InternTable _strings;
    InternTable::Entry* _lastKey = nullptr;
    struct NumberSlot {
        Ref ref;
        int64_t value = 0;
    };
    std::vector<NumberSlot> _numbers = std::vector<NumberSlot>(1024);
};

Builder& builderOf(void* ctx) {
    return *static_cast<Builder*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void onStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
             const xmlChar**) {
    builderOf(ctx).start(reinterpret_cast<const char*>(localname));
}
void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { builderOf(ctx).end(); }
void onText(void* ctx, const xmlChar* s, int n) { builderOf(ctx).text(reinterpret_cast<const char*>(s), n); }
// Property lists have no entities of their own: a declared or an unknown
// entity makes the document invalid (and nothing is ever expanded or fetched).
void onEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    builderOf(ctx).fail("an entity declaration");
}
void onReference(void* ctx, const xmlChar*) { builderOf(ctx).fail("an entity reference"); }
void onError(void* ctx, xmlErrorPtr error) {
    if (error && error->level >= XML_ERR_ERROR && ctx) {
        std::string reason = error->message ? error->message : "XML error";
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        builderOf(ctx).fail(reason.c_str(), error->line, error->int2);
    }
}

// Hands the bytes to the parser, replacing the character references it
// would refuse (see appendEscape). References inside comments and CDATA
// sections are text, not references, and stay.
class Feeder {
public:
    Feeder(const char* p, size_t n, Builder& b) : _p(p), _n(n), _b(b) {}

    void run() {
        size_t fed = 0;
        for (size_t pos = 0; pos < _n && !_b.failed;) {
            const void* amp = std::memchr(_p + pos, '&', _n - pos);
            if (!amp) break;
            const size_t a = static_cast<size_t>(static_cast<const char*>(amp) - _p);
            pos = a + 1;
            uint32_t value;
            size_t end;
            if (!reference(a, value, end) || !xmlRefuses(value) || insideMarkup(a)) continue;
            feed(_p + fed, a - fed, false);
            std::string escape;
            appendEscape(escape, value);
            feed(escape.data(), escape.size(), false);
            _b.escapes = true;
            fed = pos = end;
        }
        feed(_p + fed, _n - fed, true);
    }

private:
    void feed(const char* p, size_t n, bool last) {
        constexpr size_t kChunk = size_t(1) << 16;
        do {
            if (_b.failed) return;
            const size_t k = std::min(n, kChunk);
            const bool terminate = last && k == n;
            xmlParseChunk(_b.ctxt, p, static_cast<int>(k), terminate);
            if (!_b.ctxt->wellFormed || _b.ctxt->disableSAX) _b.fail("not well-formed XML");
            p += k;
            n -= k;
        } while (n > 0);
    }

    // "&#123;" or "&#x7B;" at a: its value and the position after it.
    bool reference(size_t a, uint32_t& value, size_t& end) const noexcept {
        size_t i = a + 1;
        if (i >= _n || _p[i] != '#') return false;
        ++i;
        int base = 10;
        if (i < _n && _p[i] == 'x') {
            base = 16;
            ++i;
        }
        const size_t digitsEnd = std::min(_n, i + 9);
        auto r = std::from_chars(_p + i, _p + digitsEnd, value, base);
        if (r.ec != std::errc() || r.ptr == _p + i || r.ptr >= _p + _n || *r.ptr != ';') return false;
        end = static_cast<size_t>(r.ptr - _p) + 1;
        return true;
    }

    // Whether position a lies inside a comment or a CDATA section. The scan
    // only moves forward, so the whole input is looked at once at most.
    bool insideMarkup(size_t a) {
        for (;;) {
            if (a < _skipEnd) return true;
            if (_scan >= a) return false;
            const void* m = memmem(_p + _scan, a - _scan, "<!", 2);
            if (!m) {
                _scan = a;
                return false;
            }
            const size_t s = static_cast<size_t>(static_cast<const char*>(m) - _p);
            std::string_view rest(_p + s, _n - s);
            std::string_view close;
            if (rest.starts_with("<!--"))
                close = "-->";
            else if (rest.starts_with("<![CDATA["))
                close = "]]>";
            if (close.empty()) {
                _scan = s + 2;
                continue;
            }
            const size_t e = rest.find(close, 4);
            _skipEnd = e == std::string_view::npos ? _n : s + e + close.size();
            _scan = _skipEnd;
        }
    }

    const char* _p;
    size_t _n;
    Builder& _b;
    size_t _scan = 0;
    size_t _skipEnd = 0;
};

}  // namespace

Ref readXMLPropertyList(const uint8_t* bytes, size_t length, PropertyListOptions options,
                        PropertyList::ReadError* error) {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = onStart;
    sax.endElementNs = onEnd;
    sax.characters = onText;
    sax.cdataBlock = onText;
    sax.ignorableWhitespace = onText;
    sax.entityDecl = onEntityDecl;
    sax.reference = onReference;
    sax.serror = onError;

    Builder builder(options);
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt) return Ref();
    ctxt->_private = &builder;
    // The SAX callbacks get the context; the error callback gets this.
    ctxt->userData = ctxt;
    builder.ctxt = ctxt;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOCDATA);
    Feeder(reinterpret_cast<const char*>(bytes), length, builder).run();
    const bool wellFormed = ctxt->wellFormed != 0;
    // A document type with an internal subset makes the parser start a tree.
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    Ref result = wellFormed ? builder.result() : Ref();
    if (!result && error) {
        error->line = builder.errorLine;
        error->column = builder.errorColumn;
        error->reason = builder.failed ? builder.errorReason : "the document ends too early";
    }
    return result;
}

}  // namespace kelo::detail
