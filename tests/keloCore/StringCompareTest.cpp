/*
 * Checks String::compare and String::rangeOf against tables of option flags and expected results.
 * Two further tests set LC_ALL to a Turkish locale: comparison must ignore the process locale,
 * while uppercaseString must follow it. Each table row builds two String values. For compare, the
 * exact return value is checked; for rangeOf, the location is always checked and the length only
 * when a match was found. The locale tests save LC_ALL first and restore or unset it at the end,
 * so later tests in the process see the environment as it was.
 */
#include "keloCore/Locale.h"
#include "keloCore/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace kelo;

namespace {
// With this flag set, "track 2" sorts before "Track 10". Case is folded, so the first difference
// is at the digit runs, and 2 < 10 as numbers, where a literal compare of '2' against '1' would
// give the opposite order.
constexpr CFStringCompareFlags kSorting = kCFCompareCaseInsensitive | kCFCompareNonliteral | kCFCompareNumerically;
}

TEST(StringCompare, OptionsTable) {
    // Rows with twenty-digit runs exceed the range of a 64-bit integer, so numeric ordering must
    // not depend on converting digit runs to integers. "disc 007" equal to "disc 7" shows that
    // leading zeros are ignored.
    struct Case {
        const char* a;
        const char* b;
        CFStringCompareFlags options;
        // The exact value compare returns, -1, 0 or 1, not just its sign.
        int result;
    } cases[] = {
        {"track 2", "Track 10", kSorting, -1},
        {"Track 10", "track 2", kSorting, 1},
        {"e\xCC\x81", "\xC3\xA9", kSorting, 0},
        {"e\xCC\x81", "\xC3\xA9", kCFCompareNonliteral, 0},
        {"e\xCC\x81", "\xC3\xA9", 0, -1},  // literal: 'e' < U+00E9
        {"E\xCC\x81t\xC3\xA9", "\xC3\xA9T\xC3\x89", kSorting, 0},
        {"abc", "ABC", 0, 1},
        {"abc", "ABC", kCFCompareCaseInsensitive, 0},
        {"Stra\xC3\x9F" "e", "STRASSE", kCFCompareCaseInsensitive, 0},
        {"\xC3\x84rger", "\xC3\xA4RGER", kCFCompareCaseInsensitive, 0},
        {"a", "b", 0, -1},
        {"", "a", 0, -1},
        {"same", "same", 0, 0},
        {"file9", "file10", 0, 1},  // literal: '9' > '1'
        {"file9", "file10", kCFCompareNumerically, -1},
        {"disc 007", "disc 7", kSorting, 0},
        {"12345678901234567890 b", "12345678901234567890 a", kSorting, 1},
        {"99999999999999999999", "100000000000000000000", kSorting, -1},
        {"a10b2", "a10b10", kSorting, -1},
        {"Z", "a", kSorting, 1},
        {"Z", "a", 0, -1},
    };
    for (const auto& c : cases) {
        // The failure message names both strings and the flag bits, so a failing row can be found
        // in the table.
        EXPECT_EQ(String(c.a).compare(String(c.b), c.options), c.result) << c.a << " vs " << c.b << " options " << c.options;
    }
}

TEST(StringCompare, IndependentOfLocale) {
    // Turkish dotless i rules must not apply to case-insensitive comparison.
    const char* saved = std::getenv("LC_ALL");
    // The value is copied into a std::string because the pointer returned by getenv can be
    // invalidated by the following setenv.
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
    EXPECT_EQ(String("FILE").compare(String("file"), kCFCompareCaseInsensitive), 0);
    EXPECT_EQ(String("track 2").compare(String("Track 10"), kSorting), -1);
    // Restores the saved value only if LC_ALL existed before; otherwise it is removed, so the
    // environment is left as it was found.
    if (saved) setenv("LC_ALL", keep.c_str(), 1);
    else unsetenv("LC_ALL");
}

TEST(StringCompare, SortsTrackTitles) {
    std::vector<String> titles = {String("Track 10"), String("track 2"), String("Track 1"), String("\xC3\xA9t\xC3\xA9"),
                                  String("Ete"), String("e\xCC\x81t\xC3\xA9 2")};
    // The lambda turns the three-way result into a strict weak ordering that std::sort can use.
    std::sort(titles.begin(), titles.end(), [](const String& a, const String& b) { return a.compare(b, kSorting) < 0; });
    std::vector<std::string> got;
    for (const auto& t : titles) got.push_back(t.stdString());
    // Accented letters compare by their base letter first, then the accent.
    std::vector<std::string> expected = {"Ete", "\xC3\xA9t\xC3\xA9", "e\xCC\x81t\xC3\xA9 2", "Track 1", "track 2",
                                         "Track 10"};
    // The expected order has the numeric run deciding "Track 1" < "track 2" < "Track 10"
    // regardless of case.
    EXPECT_EQ(got, expected);
}

// Rows cover a backwards search returning the last match (4 in "abcabc"), an anchored search
// matching only at index 0, and an empty target that is never found.
TEST(StringCompare, RangeOf) {
    struct Case {
        const char* text;
        const char* target;
        CFStringCompareFlags options;
        CFIndex location;
        CFIndex length;
    } cases[] = {
        {"Hello World", "World", 0, 6, 5},
        {"Hello World", "world", 0, kCFNotFound, 0},
        {"Hello World", "world", kCFCompareCaseInsensitive, 6, 5},
        {"abcabc", "bc", kCFCompareBackwards, 4, 2},
        {"abcabc", "bc", kCFCompareAnchored, kCFNotFound, 0},
        {"abcabc", "ab", kCFCompareAnchored, 0, 2},
        {"Caf\xC3\xA9 Noir", "CAFE\xCC\x81", kCFCompareCaseInsensitive | kCFCompareNonliteral, 0, 4},
        {"Cafe\xCC\x81 Noir", "caf\xC3\xA9", kCFCompareCaseInsensitive | kCFCompareNonliteral, 0, 5},
        {"Stra\xC3\x9F" "e", "SS", kCFCompareCaseInsensitive, 4, 1},
        {"Stra\xC3\x9F" "e", "S", kCFCompareCaseInsensitive, 0, 1},  // half an sharp s is no match
        {"x\xF0\x9F\x8E\xB5y", "y", kCFCompareCaseInsensitive, 3, 1},
        {"abc", "", 0, kCFNotFound, 0},
    };
    for (const auto& c : cases) {
        CFRange r = String(c.text).rangeOf(String(c.target), c.options);
        EXPECT_EQ(r.location, c.location) << c.text << " / " << c.target;
        // The length is meaningless for a miss, so it is only compared when a match is expected.
        if (c.location != kCFNotFound) {
            EXPECT_EQ(r.length, c.length) << c.text << " / " << c.target;
        }
    }
    // A null receiver reports kCFNotFound instead of failing.
    EXPECT_EQ(String().rangeOf(String("a")).location, kCFNotFound);
}

TEST(StringCompare, UppercaseUnderCurrentLocale) {
    const char* saved = std::getenv("LC_ALL");
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
    // uppercaseString reads LC_ALL at the time of the call, so switching the variable between two
    // calls changes the result.
    EXPECT_EQ(String("istanbul").uppercaseString().stdString(), "\xC4\xB0STANBUL");
    setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(String("istanbul stra\xC3\x9F" "e").uppercaseString().stdString(), "ISTANBUL STRASSE");
    if (saved) setenv("LC_ALL", keep.c_str(), 1);
    else unsetenv("LC_ALL");
    // Upper-casing a null String yields null again, not an empty string.
    EXPECT_TRUE(String().uppercaseString().isNull());
}
