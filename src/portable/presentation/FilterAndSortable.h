#pragma once

#include "keloCore/String.h"
#include "portable/presentation/SortOptions.h"

#include <algorithm>
#include <list>
#include <memory>
#include <vector>

// Base of everything the tracks table shows (tracks and albums): sorting
// under a group's sort options and word-by-word search.
class FilterAndSortable {
public:
    virtual ~FilterAndSortable() = default;

    // True when the object matches one word of a search text.
    virtual bool matchesSearchStringWord(const kelo::String& word) const = 0;
    // Negative, zero or positive for one criterion. `other` is an object of
    // the same kind (a track with a track, an album with an album).
    virtual int compare(const FilterAndSortable& other, int32_t criterium) const = 0;

    // The criteria in order, the first non-zero one deciding; then the
    // object's address, so the order is total. Negated when descending.
    int compare(const FilterAndSortable& other, const SortOptions& options) const;

    // A null text matches everything; otherwise every word (separated by
    // spaces) must match.
    bool matchesSearchString(const kelo::String& text) const;
    // The same with the text split beforehand (splitSearchString), so a
    // caller filtering many objects splits only once.
    bool matchesSearchWords(const std::vector<kelo::String>& words) const;
    // The non-empty words of a search text, split at U+0020.
    static std::vector<kelo::String> splitSearchString(const kelo::String& text);

    template <class T>
    static void sortList(std::list<std::shared_ptr<T>>& list, const std::shared_ptr<SortOptions>& options);
    template <class T>
    static void sortVector(std::vector<std::shared_ptr<T>>& vector, const std::shared_ptr<SortOptions>& options);

    // The text without the ASCII characters that are neither letters nor
    // digits. Results are kept for the whole run in a process-wide cache;
    // safe to call from any thread.
    static kelo::String createCleanedString(const kelo::String& text);
    // -1, 0 or +1. Null or empty texts sort after all others; with `clean`
    // the cleaned forms decide first (an empty cleaned form sorts last),
    // then the texts case-insensitively, non-literally and numerically, and
    // finally code unit by code unit.
    static int caseInsensitiveCompareEmptyBehind(const kelo::String& a, const kelo::String& b, bool clean);

    // A text prepared for repeated comparisons: caseInsensitiveCompareEmptyBehind
    // with cleaning gives the same result as compareSortKeys of the keys, which
    // needs no cache lookups and no Unicode work per comparison.
    struct SortKey {
        // The first units of foldedCleaned, kept inline: most comparisons of a
        // large sort are decided here without touching the strings.
        static constexpr int kPrefixCapacity = 8;
        char16_t prefix[kPrefixCapacity] = {};
        uint8_t prefixLength = 0;
        bool empty = true;           // text null or empty
        bool cleanedEmpty = true;    // nothing left after cleaning
        kelo::String text;           // as given (equal texts share one value)
        kelo::String foldedCleaned;  // cleaned, then decomposed and case-folded
        kelo::String folded;         // decomposed and case-folded
        static SortKey make(const kelo::String& text);
    };
    static int compareSortKeys(const SortKey& a, const SortKey& b);

    // Whether `word` occurs in `text`, ignoring case; false for a null text.
    static bool containsCaseInsensitive(const kelo::String& text, const kelo::String& word);

    // The number of distinct texts in the cleaning cache.
    static size_t cleaningCacheSize();
};

// Strict weak order of shared pointers to tracks or albums under sort options.
class CompareFilterAndSortable {
public:
    explicit CompareFilterAndSortable(std::shared_ptr<SortOptions> options) : _options(std::move(options)) {}
    template <class T>
    bool operator()(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) const {
        return static_cast<const FilterAndSortable&>(*a).compare(static_cast<const FilterAndSortable&>(*b), *_options) < 0;
    }

private:
    std::shared_ptr<SortOptions> _options;
};

template <class T>
void FilterAndSortable::sortList(std::list<std::shared_ptr<T>>& list, const std::shared_ptr<SortOptions>& options) {
    if (!options) return;
    list.sort(CompareFilterAndSortable(options));
}

template <class T>
void FilterAndSortable::sortVector(std::vector<std::shared_ptr<T>>& vector, const std::shared_ptr<SortOptions>& options) {
    if (!options) return;
    // A bottom-up merge sort that only ever compares elements inside the
    // range: the state and adjustment criteria read records that jobs change
    // while the sort runs, and an inconsistent comparison must never take a
    // sort past the ends (the library's stable sort may, in its insertion
    // steps). Stable: of two equal items the left one comes first.
    CompareFilterAndSortable less(options);
    const size_t n = vector.size();
    if (n < 2) return;
    std::vector<std::shared_ptr<T>> buffer(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t low = 0; low < n; low += 2 * width) {
            const size_t middle = std::min(low + width, n), high = std::min(low + 2 * width, n);
            size_t i = low, j = middle, k = low;
            while (i < middle && j < high) buffer[k++] = less(vector[j], vector[i]) ? std::move(vector[j++]) : std::move(vector[i++]);
            while (i < middle) buffer[k++] = std::move(vector[i++]);
            while (j < high) buffer[k++] = std::move(vector[j++]);
        }
        vector.swap(buffer);
    }
}
