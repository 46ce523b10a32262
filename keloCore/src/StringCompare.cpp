// Comparison, search and case mapping of kelo::String, through ICU. None of
// the comparisons depends on the locale.
#include "keloCore/String.h"

#include "keloCore/Locale.h"
#include "keloCore/detail/Objects.h"
#include "keloCore/detail/Unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace kelo {

namespace detail {

namespace {

// True when every unit is below 0x80, so mapping A–Z alone gives the same result as full case
// folding and decomposition would; an empty view counts as ASCII.
bool isAscii(std::u16string_view s) {
    for (char16_t c : s)
        if (c >= 0x80) return false;
    return true;
}

// Full case folding can make text longer, since one unit may fold to several, so the first attempt
// leaves 8 spare units. On overflow ICU reports the needed length n, and the second call fills a
// buffer of exactly n. Any other failure returns the input unchanged.
std::u16string foldCase(std::u16string_view s) {
    std::u16string out(s.size() + 8, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(s.size()),
                              U_FOLD_CASE_DEFAULT, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n), u'\0');
        err = U_ZERO_ERROR;
        n = u_strFoldCase(out.data(), n, s.data(), static_cast<int32_t>(s.size()), U_FOLD_CASE_DEFAULT, &err);
    }
    if (U_FAILURE(err)) return std::u16string(s);
    // n is the folded length, so this drops the spare units the first buffer had.
    out.resize(static_cast<size_t>(n));
    return out;
}

// Canonical decomposition (NFD): a precomposed letter and its base letter followed by a combining
// mark come out as the same units. Any ICU failure returns the input unchanged.
std::u16string decompose(std::u16string_view s) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    if (U_FAILURE(err)) return std::u16string(s);
    // A read-only alias of s, not a copy; s outlives src because both live only within this call.
    icu::UnicodeString src(false, s.data(), static_cast<int32_t>(s.size()));
    icu::UnicodeString dst = nfd->normalize(src, err);
    if (U_FAILURE(err)) return std::u16string(s);
    return std::u16string(dst.getBuffer(), static_cast<size_t>(dst.length()));
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Compares unit by unit after applying map. With numeric set, a run of ASCII digits on both sides
// compares as a number: leading zeros are skipped, the longer remaining run is greater, and runs
// of equal length compare digit by digit. For "a10" against "a9" the runs have lengths 2 and 1, so
// the result is 1. When one side ends first, that side is the smaller.
template <class Map>
int naturalCompare(std::u16string_view a, std::u16string_view b, bool numeric, Map map) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (numeric && isDigit(a[i]) && isDigit(b[j])) {
            while (i < a.size() && a[i] == u'0') ++i;
            while (j < b.size() && b[j] == u'0') ++j;
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j)
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            // Both indexes now stand past their digit runs. Equal numbers such as "007" and "7"
            // let the comparison go on with the units that follow.
            continue;
        }
        char16_t x = map(a[i]), y = map(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Adds 32 only to A–Z; every other unit, non-ASCII ones included, passes through unchanged.
char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

// Folding may yield text that is not decomposed, so with both flags the text is decomposed again
// after folding.
std::u16string transformForComparison(std::u16string_view s, CFStringCompareFlags options) {
    std::u16string t(s);
    if (options & kCFCompareNonliteral) t = decompose(t);
    if (options & kCFCompareCaseInsensitive) {
        t = foldCase(t);
        if (options & kCFCompareNonliteral) t = decompose(t);
    }
    return t;
}

// Takes one of three paths. With neither the case flag nor the nonliteral flag it uses plain
// code-unit order, or the numeric natural order. When both strings are ASCII it maps each unit
// with asciiLower and skips ICU. Otherwise it transforms both strings fully first. The result is
// always -1, 0 or 1.
int compareUnits(std::u16string_view a, std::u16string_view b, CFStringCompareFlags options) {
    const bool numeric = options & kCFCompareNumerically;
    const bool caseless = options & kCFCompareCaseInsensitive;
    if (!(options & (kCFCompareCaseInsensitive | kCFCompareNonliteral))) {
        // u16string_view::compare may return any negative or positive value, and sign reduces it
        // to -1 or 1.
        if (!numeric) return sign(a.compare(b));
        return naturalCompare(a, b, true, [](char16_t c) { return c; });
    }
    if (isAscii(a) && isAscii(b)) {
        if (caseless) return naturalCompare(a, b, numeric, asciiLower);
        return naturalCompare(a, b, numeric, [](char16_t c) { return c; });
    }
    std::u16string ta = transformForComparison(a, options), tb = transformForComparison(b, options);
    return naturalCompare(ta, tb, numeric, [](char16_t c) { return c; });
}

// Transforms each code point on its own, keeping a surrogate pair together, and records for every
// output unit the input index it came from. For example, "é" decomposed into two units gives both
// of them source 0. source has one more entry than units, holding s.size(), so source[p] is
// defined for the end position p == units.size().
FoldedText foldForSearch(std::u16string_view s, CFStringCompareFlags options) {
    FoldedText f;
    f.units.reserve(s.size());
    f.source.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        // A lone surrogate, or a high surrogate at the very end, is transformed as a single unit.
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) n = 2;
        std::u16string piece = transformForComparison(s.substr(i, n), options);
        for (char16_t c : piece) {
            f.units.push_back(c);
            f.source.push_back(static_cast<uint32_t>(i));
        }
        i += n;
    }
    f.source.push_back(static_cast<uint32_t>(s.size()));
    return f;
}

// Returns a range in text's units. An empty target is never found. The literal path uses plain
// find or rfind. The other path searches the transformed text for the transformed target, accepts
// only matches that start and end between input code points, and maps the match back to text
// through source.
CFRange findUnits(std::u16string_view text, std::u16string_view target, CFStringCompareFlags options) {
    const bool backwards = options & kCFCompareBackwards;
    const bool anchored = options & kCFCompareAnchored;
    if (target.empty()) return CFRange{kCFNotFound, 0};
    if (!(options & (kCFCompareCaseInsensitive | kCFCompareNonliteral))) {
        size_t pos;
        if (anchored) {
            if (target.size() > text.size()) return CFRange{kCFNotFound, 0};
            // An anchored search that runs backwards must match at the very end of text.
            pos = backwards ? text.size() - target.size() : 0;
            if (text.substr(pos, target.size()) != target) return CFRange{kCFNotFound, 0};
        } else {
            pos = backwards ? text.rfind(target) : text.find(target);
            if (pos == std::u16string_view::npos) return CFRange{kCFNotFound, 0};
        }
        return CFRange{static_cast<CFIndex>(pos), static_cast<CFIndex>(target.size())};
    }
    FoldedText t = foldForSearch(text, options);
    std::u16string pattern = transformForComparison(target, options);
    std::u16string_view hay(t.units);
    if (pattern.empty() || pattern.size() > hay.size()) return CFRange{kCFNotFound, 0};
    // Position p is a boundary when units p-1 and p came from different input code points.
    // Searching "e" in "é" folds the text to "e" plus a combining mark, both with source 0, so the
    // match end at p=1 fails and half a character is never matched.
    auto boundaryAt = [&](size_t p) { return p == 0 || p == hay.size() || t.source[p] != t.source[p - 1]; };
    auto matchAt = [&](size_t p) {
        return hay.substr(p, pattern.size()) == pattern && boundaryAt(p) && boundaryAt(p + pattern.size());
    };
    // Cannot underflow, because of the size check above.
    const size_t last = hay.size() - pattern.size();
    std::optional<size_t> found;
    if (anchored) {
        size_t p = backwards ? last : 0;
        if (matchAt(p)) found = p;
    } else if (backwards) {
        // Counts p from last down to 0 with no unsigned wraparound: the condition tests p before
        // decrementing it.
        for (size_t p = last + 1; p-- > 0;)
            if (matchAt(p)) { found = p; break; }
    } else {
        // A candidate that fails the boundary test is skipped, and the search resumes one unit
        // further on.
        for (size_t p = hay.find(pattern); p != std::u16string_view::npos; p = hay.find(pattern, p + 1))
            if (matchAt(p)) { found = p; break; }
    }
    if (!found) return CFRange{kCFNotFound, 0};
    // to is the source of the first unit after the match; at the end of hay this reads the extra
    // entry that holds text.size().
    uint32_t from = t.source[*found], to = t.source[*found + pattern.size()];
    return CFRange{static_cast<CFIndex>(from), static_cast<CFIndex>(to - from)};
}

// Upper-cases with the rules of the given locale and uses the same two-pass buffer sizing as
// foldCase. On failure the input is returned unchanged.
std::u16string toUpper(std::u16string_view s, const std::string& localeID) {
    std::u16string out(s.size() + 8, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strToUpper(out.data(), static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(s.size()),
                             localeID.c_str(), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n), u'\0');
        err = U_ZERO_ERROR;
        n = u_strToUpper(out.data(), n, s.data(), static_cast<int32_t>(s.size()), localeID.c_str(), &err);
    }
    if (U_FAILURE(err)) return std::u16string(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace detail

CFComparisonResult String::compare(const String& other, CFStringCompareFlags options) const {
    // A null string sorts before every other string.
    if (isNull() || other.isNull()) return isNull() == other.isNull() ? 0 : (isNull() ? -1 : 1);
    return detail::compareUnits(view(), other.view(), options);
}

// A null string on either side gives not found.
CFRange String::rangeOf(const String& target, CFStringCompareFlags options) const {
    if (isNull() || target.isNull()) return CFRange{kCFNotFound, 0};
    return detail::findUnits(view(), target.view(), options);
}

String String::uppercaseString() const {
    if (isNull()) return String();
    // Unlike compare and rangeOf, the result depends on the current locale.
    return String(detail::toUpper(view(), detail::localeIdentifier(Locale::current())));
}

}  // namespace kelo
