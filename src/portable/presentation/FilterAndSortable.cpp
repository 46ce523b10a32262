#include "portable/presentation/FilterAndSortable.h"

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

// Every distinct text is cleaned once per run. Entries are never removed, so
// a reference to a stored value stays valid for the whole run.
class CleaningCache {
public:
    const kelo::String& cleaned(const kelo::String& text) {
        {
            std::shared_lock lock(_mutex);
            auto it = _map.find(text);
            if (it != _map.end()) return it->second;
        }
        kelo::String result = clean(text);
        std::unique_lock lock(_mutex);
        // An equal text cleaned meanwhile by another thread wins; both are equal.
        return _map.try_emplace(text, std::move(result)).first->second;
    }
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
    std::unordered_map<kelo::String, kelo::String, StringHash, StringEqual> _map;
};

CleaningCache& cleaningCache() {
    static CleaningCache cache;
    return cache;
}

bool isNullOrEmpty(const kelo::String& s) { return s.isNull() || s.length() == 0; }

bool isAscii(std::u16string_view s) {
    for (char16_t c : s)
        if (c >= 0x80) return false;
    return true;
}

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

bool FilterAndSortable::containsCaseInsensitive(const kelo::String& text, const kelo::String& word) {
    if (text.isNull() || word.isNull()) return false;
    std::u16string_view hay = text.view(), needle = word.view();
    if (needle.empty()) return false;
    if (!isAscii(hay) || !isAscii(needle))
        return text.rangeOf(word, kelo::kCFCompareCaseInsensitive).location != kelo::kCFNotFound;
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
