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

    // What the state and adjustment criteria compare: the record's sort code,
    // then (adjustment only) the change the record's values apply.
    struct StatusSortValue {
        int32_t code = 0;
        double change = 0.0;
    };
    // The value for the state or adjustment criterion; false where this
    // object has none (compare() then decides alone). A sort reads it once
    // per object instead of twice per comparison.
    virtual bool statusSortValue(int32_t criterium, StatusSortValue& value) const;
    static bool isStatusCriterium(int32_t criterium);
    // compare() for the state or adjustment criterion, from the two values.
    static int compareStatusSortValues(const StatusSortValue& a, const StatusSortValue& b, int32_t criterium);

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
    // True when the vector was in order already (it is then left as it is,
    // after one comparison per neighbouring pair); false when it was sorted.
    template <class T>
    static bool sortVector(std::vector<std::shared_ptr<T>>& vector, const std::shared_ptr<SortOptions>& options);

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
bool FilterAndSortable::sortVector(std::vector<std::shared_ptr<T>>& vector, const std::shared_ptr<SortOptions>& options) {
    if (!options) return true;
    const size_t n = vector.size();
    if (n < 2) return true;
    // The records behind the state and adjustment criteria are read once
    // per item, before sorting: a comparison would read two of them each
    // time, and jobs change them while the sort runs. The sort then sees
    // one consistent picture.
    const std::vector<int32_t>& criteria = options->criteria();
    struct Item {
        std::shared_ptr<T> object;
        const FilterAndSortable* item;
        StatusSortValue status[2];
        bool hasStatus[2];
    };
    int statusCriteria[2] = {-1, -1};
    size_t statusCount = 0;
    for (int32_t criterium : criteria)
        if (isStatusCriterium(criterium) && statusCount < 2 &&
            (statusCount == 0 || statusCriteria[0] != criterium))
            statusCriteria[statusCount++] = criterium;
    std::vector<Item> items(n);
    for (size_t i = 0; i < n; ++i) {
        items[i].item = static_cast<const FilterAndSortable*>(vector[i].get());
        for (size_t s = 0; s < 2; ++s)
            items[i].hasStatus[s] = s < statusCount && items[i].item->statusSortValue(statusCriteria[s], items[i].status[s]);
        items[i].object = std::move(vector[i]);
    }
    const bool descending = options->descending();
    auto less = [&](const Item& a, const Item& b) {
        int result = 0;
        for (int32_t criterium : criteria) {
            const size_t s = criterium == statusCriteria[0] ? 0 : (criterium == statusCriteria[1] ? 1 : 2);
            if (s < 2 && a.hasStatus[s] && b.hasStatus[s])
                result = compareStatusSortValues(a.status[s], b.status[s], criterium);
            else
                result = a.item->compare(*b.item, criterium);
            if (result != 0) break;
        }
        if (result == 0) {
            std::less<const FilterAndSortable*> address;
            result = address(a.item, b.item) ? -1 : (address(b.item, a.item) ? 1 : 0);
        }
        return (descending ? -result : result) < 0;
    };
    // A merge sort over the runs the vector already has: tables are sorted
    // again after small changes, which leave long runs in order. It only
    // ever compares elements inside the range, so no comparison can take it
    // past the ends. The order is total (the address decides last): there is
    // one sorted order, whatever the input.
    std::vector<size_t> bounds{0};
    for (size_t i = 1; i < n; ++i)
        if (less(items[i], items[i - 1])) bounds.push_back(i);
    bounds.push_back(n);
    if (bounds.size() == 2) {
        for (size_t i = 0; i < n; ++i) vector[i] = std::move(items[i].object);
        return true;
    }
    if (bounds.size() - 1 > n / 8) {
        // Short runs (a new column, a shuffled input): a plain bottom-up
        // merge sort, moving each item once per pass between two buffers,
        // costs less than merging the runs one by one. The order is total,
        // so both give the same result.
        std::vector<Item> other(n);
        for (size_t width = 1; width < n; width *= 2) {
            for (size_t low = 0; low < n; low += 2 * width) {
                const size_t middle = std::min(low + width, n), high = std::min(low + 2 * width, n);
                size_t i = low, j = middle, k = low;
                while (i < middle && j < high) other[k++] = less(items[j], items[i]) ? std::move(items[j++]) : std::move(items[i++]);
                while (i < middle) other[k++] = std::move(items[i++]);
                while (j < high) other[k++] = std::move(items[j++]);
            }
            items.swap(other);
        }
        for (size_t i = 0; i < n; ++i) vector[i] = std::move(items[i].object);
        return false;
    }
    std::vector<Item> buffer;
    // Merges the runs [low, middle) and [middle, high). What of the left run
    // sorts before the right run's first item, and what of the right run
    // sorts after the left run's last item, stays where it is.
    auto merge = [&](size_t low, size_t middle, size_t high) {
        // Looking for the parts that stay pays only in long runs.
        size_t start = low, end = high;
        if (middle - low >= 16 && high - middle >= 16) {
            if (!less(items[middle], items[middle - 1])) return;
            const auto begin = items.begin();
            start = std::upper_bound(begin + low, begin + middle, items[middle], less) - begin;
            end = std::lower_bound(begin + middle, begin + high, items[middle - 1], less) - begin;
        }
        buffer.clear();
        for (size_t i = start; i < middle; ++i) buffer.push_back(std::move(items[i]));
        size_t i = 0, j = middle, k = start;
        while (i < buffer.size() && j < end) items[k++] = less(items[j], buffer[i]) ? std::move(items[j++]) : std::move(buffer[i++]);
        while (i < buffer.size()) items[k++] = std::move(buffer[i++]);
    };
    while (bounds.size() > 2) {
        std::vector<size_t> merged;
        size_t r = 0;
        for (; r + 2 < bounds.size(); r += 2) {
            merge(bounds[r], bounds[r + 1], bounds[r + 2]);
            merged.push_back(bounds[r]);
        }
        if (r + 1 < bounds.size()) merged.push_back(bounds[r]);
        merged.push_back(n);
        bounds.swap(merged);
    }
    for (size_t i = 0; i < n; ++i) vector[i] = std::move(items[i].object);
    return false;
}
