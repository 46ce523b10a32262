#include "portable/presentation/FilterAndSortable.h"

#include "keloCore/detail/Unicode.h"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr kelo::CFStringCompareFlags kSortingFlags =
    kelo::kCFCompareCaseInsensitive | kelo::kCFCompareNonliteral | kelo::kCFCompareNumerically;

// Cleaning removes every ASCII character except letters and digits.
constexpr bool isRemovedByCleaning(char16_t c) {
    return c < 0x80 && !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
}

struct StringHash {
    size_t operator()(const kelo::String& s) const noexcept { return s.hash(); }
};
struct StringEqual {
    bool operator()(const kelo::String& a, const kelo::String& b) const noexcept { return a.view() == b.view(); }
};

bool isAscii(std::u16string_view s) {
    for (char16_t c : s)
        if (c >= 0x80) return false;
    return true;
}

// The form in which the sorting flags compare a text: comparing two such
// forms numerically, but otherwise code unit by code unit, gives the result
// of comparing the texts with the sorting flags.
kelo::String foldedForSorting(const kelo::String& text) {
    std::u16string_view v = text.view();
    std::u16string folded;
    if (isAscii(v)) {
        // Within ASCII, decomposing changes nothing and folding lower-cases A to Z.
        if (std::none_of(v.begin(), v.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; })) return text;
        folded.assign(v);
        for (char16_t& c : folded)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    } else {
        folded = kelo::detail::transformForComparison(v, kSortingFlags);
        if (folded == v) return text;
    }
    return kelo::String(folded);
}

// What the cache keeps for one text: the cleaned form, and the folded forms
// that sort keys compare.
struct CleanedForms {
    kelo::String cleaned;
    kelo::String foldedCleaned;
    kelo::String folded;
};

// Every distinct text is cleaned once per run. Entries are never removed, so
// a reference to an entry stays valid for the whole run; the entry's key is
// the first text seen with that content, which equal texts then share.
class CleaningCache {
public:
    using Entry = std::pair<const kelo::String, CleanedForms>;

    const Entry& entry(const kelo::String& text) {
        {
            std::shared_lock lock(_mutex);
            auto it = _map.find(text);
            if (it != _map.end()) return *it;
        }
        // A mutable text could change behind the map's back: keep a copy.
        kelo::String key = text.isMutable() ? kelo::String(kelo::asCopy, text) : text;
        CleanedForms forms;
        forms.cleaned = clean(key);
        forms.foldedCleaned = foldedForSorting(forms.cleaned);
        forms.folded = foldedForSorting(key);
        std::unique_lock lock(_mutex);
        // An equal text cleaned meanwhile by another thread wins; both are equal.
        return *_map.try_emplace(std::move(key), std::move(forms)).first;
    }
    const kelo::String& cleaned(const kelo::String& text) { return entry(text).second.cleaned; }
    size_t size() {
        std::shared_lock lock(_mutex);
        return _map.size();
    }

private:
    static kelo::String clean(const kelo::String& text) {
        std::u16string_view v = text.view();
        if (std::none_of(v.begin(), v.end(), isRemovedByCleaning)) return text;
        std::u16string out;
        out.reserve(v.size());
        for (char16_t c : v)
            if (!isRemovedByCleaning(c)) out.push_back(c);
        return kelo::String(out);
    }

    std::shared_mutex _mutex;
    std::unordered_map<kelo::String, CleanedForms, StringHash, StringEqual> _map;
};

CleaningCache& cleaningCache() {
    static CleaningCache cache;
    return cache;
}

bool isNullOrEmpty(const kelo::String& s) { return s.isNull() || s.length() == 0; }

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

int FilterAndSortable::compare(const FilterAndSortable& other, const SortOptions& options) const {
    int result = 0;
    for (int32_t criterium : options.criteria()) {
        result = compare(other, criterium);
        if (result != 0) break;
    }
    if (result == 0) {
        std::less<const FilterAndSortable*> less;
        result = less(this, &other) ? -1 : (less(&other, this) ? 1 : 0);
    }
    return options.descending() ? -result : result;
}

bool FilterAndSortable::statusSortValue(int32_t, StatusSortValue&) const { return false; }

bool FilterAndSortable::isStatusCriterium(int32_t criterium) {
    return criterium == iTunesTrackSortCriteriumState || criterium == iTunesTrackSortCriteriumAdjustment;
}

int FilterAndSortable::compareStatusSortValues(const StatusSortValue& a, const StatusSortValue& b, int32_t criterium) {
    const int32_t difference = a.code - b.code;
    if (difference != 0 || criterium == iTunesTrackSortCriteriumState) return difference;
    return a.change < b.change ? -1 : (a.change > b.change ? 1 : 0);
}

std::vector<kelo::String> FilterAndSortable::splitSearchString(const kelo::String& text) {
    std::vector<kelo::String> words;
    std::u16string_view v = text.view();
    size_t start = 0;
    while (start <= v.size()) {
        size_t end = v.find(u' ', start);
        if (end == std::u16string_view::npos) end = v.size();
        if (end > start) words.emplace_back(v.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

bool FilterAndSortable::matchesSearchWords(const std::vector<kelo::String>& words) const {
    for (const kelo::String& word : words)
        if (!matchesSearchStringWord(word)) return false;
    return true;
}

bool FilterAndSortable::matchesSearchString(const kelo::String& text) const {
    if (text.isNull()) return true;
    return matchesSearchWords(splitSearchString(text));
}

kelo::String FilterAndSortable::createCleanedString(const kelo::String& text) {
    if (text.isNull()) return kelo::String();
    return cleaningCache().cleaned(text);
}

size_t FilterAndSortable::cleaningCacheSize() { return cleaningCache().size(); }

int FilterAndSortable::caseInsensitiveCompareEmptyBehind(const kelo::String& a, const kelo::String& b, bool clean) {
    const bool aEmpty = isNullOrEmpty(a), bEmpty = isNullOrEmpty(b);
    if (aEmpty) return bEmpty ? 0 : 1;
    if (bEmpty) return -1;
    if (clean) {
        const kelo::String& ca = cleaningCache().cleaned(a);
        const kelo::String& cb = cleaningCache().cleaned(b);
        const bool caEmpty = ca.length() == 0, cbEmpty = cb.length() == 0;
        if (caEmpty != cbEmpty) return caEmpty ? 1 : -1;
        if (!caEmpty) {
            int r = ca.compare(cb, kSortingFlags);
            if (r != 0) return r < 0 ? -1 : 1;
        }
    }
    int r = a.compare(b, kSortingFlags);
    if (r == 0) r = a.compare(b, 0);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

namespace {

int compareFolded(const kelo::String& a, const kelo::String& b) {
    return a.compare(b, kelo::kCFCompareNumerically);
}

}  // namespace

FilterAndSortable::SortKey FilterAndSortable::SortKey::make(const kelo::String& text) {
    SortKey key;
    if (isNullOrEmpty(text)) {
        key.text = text;
        return key;
    }
    const CleaningCache::Entry& entry = cleaningCache().entry(text);
    key.text = entry.first;
    key.foldedCleaned = entry.second.foldedCleaned;
    key.folded = entry.second.folded;
    key.empty = false;
    std::u16string_view v = key.foldedCleaned.view();
    key.cleanedEmpty = v.empty();
    key.prefixLength = static_cast<uint8_t>(std::min<size_t>(v.size(), kPrefixCapacity));
    std::copy_n(v.begin(), key.prefixLength, key.prefix);
    return key;
}

int FilterAndSortable::compareSortKeys(const SortKey& a, const SortKey& b) {
    if (a.empty) return b.empty ? 0 : 1;
    if (b.empty) return -1;
    // Equal texts share the cache's text.
    if (a.text._object() == b.text._object()) return 0;
    if (a.cleanedEmpty != b.cleanedEmpty) return a.cleanedEmpty ? 1 : -1;
    int r = 0;
    if (!a.cleanedEmpty) {
        // The numeric comparison goes unit by unit until both sides reach a
        // digit; up to there the inline prefixes decide the same way.
        const int n = std::min(a.prefixLength, b.prefixLength);
        for (int i = 0; i < n; ++i) {
            const char16_t x = a.prefix[i], y = b.prefix[i];
            if (x >= u'0' && x <= u'9' && y >= u'0' && y <= u'9') break;
            if (x != y) return x < y ? -1 : 1;
        }
        r = compareFolded(a.foldedCleaned, b.foldedCleaned);
    }
    if (r == 0) r = compareFolded(a.folded, b.folded);
    if (r == 0) r = a.text.compare(b.text, 0);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool FilterAndSortable::containsCaseInsensitive(const kelo::String& text, const kelo::String& word) {
    if (text.isNull() || word.isNull()) return false;
    std::u16string_view hay = text.view(), needle = word.view();
    if (needle.empty()) return false;
    if (!isAscii(hay) || !isAscii(needle)) {
        // Case folding maps each character on its own, so a match needs the
        // folded word inside the folded text; only then is the exact search
        // (which also keeps a match from splitting a character) worth it.
        const std::u16string h = kelo::detail::transformForComparison(hay, kelo::kCFCompareCaseInsensitive);
        const std::u16string n = kelo::detail::transformForComparison(needle, kelo::kCFCompareCaseInsensitive);
        if (n.empty() || h.find(n) == std::u16string::npos) return false;
        return text.rangeOf(word, kelo::kCFCompareCaseInsensitive).location != kelo::kCFNotFound;
    }
    // Within ASCII, ignoring case is lower-casing A to Z.
    if (needle.size() > hay.size()) return false;
    const char16_t first = asciiLower(needle[0]);
    const size_t last = hay.size() - needle.size();
    for (size_t i = 0; i <= last; ++i) {
        if (asciiLower(hay[i]) != first) continue;
        size_t k = 1;
        while (k < needle.size() && asciiLower(hay[i + k]) == asciiLower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}
