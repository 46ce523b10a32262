/*
 * Tests FastDataSearch against std::search as the reference, on hand-picked edge cases, on random
 * strings over a small alphabet, and on data resembling quiet audio with the iTunNORM marker
 * planted in it. Each search test builds a searcher from a pattern and its length, calls
 * searchInData with data, size and an output offset, and compares the returned flag and, on a
 * match, the offset. It also checks the shared nine-byte marker search and checkHex's validation
 * of ten blank-led hexadecimal fields.
 */
#include "portable/soundcheck/FastDataSearch.h"
#include "portable/soundcheck/checkHex.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {
// The reference: leftmost occurrence by plain search.
bool referenceSearch(const std::string& data, const std::string& pattern, unsigned long& offset) {
    // std::search gives the leftmost match and returns end when the pattern is longer than the
    // data; offset is left untouched when nothing is found.
    auto it = std::search(data.begin(), data.end(), pattern.begin(), pattern.end());
    if (it == data.end())
        return false;
    offset = static_cast<unsigned long>(it - data.begin());
    return true;
}
}  // namespace

TEST(FastDataSearch, FindsLeftmostOccurrenceLikeAPlainSearch) {
    struct Case {
        std::string data, pattern;
    };
    // Patterns holding a zero byte are built with an explicit length, because a plain literal
    // would end at the zero. "iTunNORM iTunNORM" has no zero byte, so the nine-byte marker is
    // absent; in the last case it first appears at offset 8.
    const Case cases[] = {
        {"abc", "abc"},                       // whole data
        {"xxabc", "abc"},                     // at the end
        {"abcxx", "abc"},                     // at the start
        {"ab", "abc"},                        // data shorter than pattern
        {"aaaaaaab", "aab"},                  // repeated bytes, overlapping candidates
        {"abababababc", "ababc"},             // self-overlapping pattern
        {"xyzabcabc", "abc"},                 // two occurrences: the first counts
        {"zzzzzzzzzz", "zz"},                 // everywhere
        {"abcdefgh", "x"},                    // single byte, absent
        {"abcdefgh", "h"},                    // single byte at the end
        {"iTunNORM iTunNORM", std::string("iTunNORM\0", 9)},
        {std::string("..iTunNORM\0 rest", 16), std::string("iTunNORM\0", 9)},
        {std::string("iTunNORMiTunNORM\0", 17), std::string("iTunNORM\0", 9)},
    };
    for (const Case& c : cases) {
        FastDataSearch search(c.pattern.data(), static_cast<int>(c.pattern.size()));
        // found is compared only when the reference finds a match, so its start value is never
        // checked.
        unsigned long expected = 0, found = 12345;
        bool expectedFound = referenceSearch(c.data, c.pattern, expected);
        EXPECT_EQ(search.searchInData(c.data.data(), c.data.size(), found), expectedFound)
            << "data '" << c.data << "' pattern '" << c.pattern << "'";
        if (expectedFound) {
            EXPECT_EQ(found, expected) << "data '" << c.data << "'";
        }
    }
}

TEST(FastDataSearch, AgreesWithPlainSearchOnRandomData) {
    // A small alphabet makes partial matches frequent, which is where the
    // skipping logic can go wrong.
    std::mt19937 rng(42);
    // A fixed seed makes any failing round reproducible. Alphabets have 2 to 4 letters, patterns 1
    // to 9 bytes and data 0 to 199 bytes, so empty data and data shorter than the pattern both
    // occur. ASSERT stops at the first disagreement.
    for (int round = 0; round < 3000; ++round) {
        int alphabet = 2 + static_cast<int>(rng() % 3);
        auto randomString = [&](size_t n) {
            std::string s(n, 'a');
            for (char& ch : s)
                ch = static_cast<char>('a' + rng() % alphabet);
            return s;
        };
        std::string pattern = randomString(1 + rng() % 9);
        std::string data = randomString(rng() % 200);
        FastDataSearch search(pattern.data(), static_cast<int>(pattern.size()));
        unsigned long expected = 0, found = 0;
        bool expectedFound = referenceSearch(data, pattern, expected);
        ASSERT_EQ(search.searchInData(data.data(), data.size(), found), expectedFound)
            << "data '" << data << "' pattern '" << pattern << "'";
        if (expectedFound) {
            ASSERT_EQ(found, expected) << "data '" << data << "' pattern '" << pattern << "'";
        }
    }
}

TEST(FastDataSearch, AgreesWithPlainSearchOnQuietAudioLikeData) {
    // The marker (no byte twice) in data made of zero bytes, 0xFF and the
    // marker's own bytes, with whole markers and their pieces planted: every
    // probe has an alignment to try, and partial matches start anywhere.
    const std::string marker("iTunNORM\0", 9);
    // The marker's 9 bytes plus 0xFF and two more zero bytes: 12 entries, 3 of them zero, so zero
    // bytes are the most frequent.
    const std::string bytes = marker + std::string("\xFF\0\0", 3);
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string data(rng() % 300, '\0');
        for (char& ch : data)
            ch = bytes[rng() % bytes.size()];
        // The empty check is needed because rng() % data.size() would divide by zero. Each
        // insertion goes before an existing byte and is either the whole marker or a piece of it
        // starting at one of its first five bytes, 4 to 8 bytes long and cut off at the marker's
        // end.
        for (int piece = static_cast<int>(rng() % 3); piece > 0 && !data.empty(); --piece) {
            const size_t at = rng() % data.size();
            data.replace(at, 0, rng() % 2 ? marker : marker.substr(rng() % 5, 4 + rng() % 5));
        }
        unsigned long expected = 0, found = 0;
        bool expectedFound = referenceSearch(data, marker, expected);
        // The shared searcher built for the nine-byte marker, rather than a fresh one, is what
        // gets tested here.
        ASSERT_EQ(sharediTunNORM0Search.searchInData(data.data(), data.size(), found), expectedFound)
            << "round " << round;
        if (expectedFound) {
            ASSERT_EQ(found, expected) << "round " << round;
        }
    }
}

TEST(FastDataSearch, SharedMarkerSearchLooksForTheNineByteMarker) {
    // The length includes the trailing zero byte.
    EXPECT_EQ(sharediTunNORM0Search.length(), 9);
    std::string data = std::string(1000, 'x') + "iTunNORM " + std::string("iTunNORM\0", 9) + "tail";
    unsigned long offset = 0;
    ASSERT_TRUE(sharediTunNORM0Search.searchInData(data.data(), data.size(), offset));
    // 1000 'x' bytes plus "iTunNORM " (9 bytes) gives 1009. The first "iTunNORM" is followed by a
    // blank, not a zero byte, so it does not count.
    EXPECT_EQ(offset, 1009u);  // the marker without its zero byte does not count
}

TEST(CheckHex, AcceptsOnlyTenBlankLedFieldsOfEightHexDigits) {
    const std::string valid = " 000003E8 000003e8 000009C4 000009C4 00000000 00000000 00007FFF 0000ffff 00000000 00000000";
    // Ten fields of one blank and eight hex digits give 90 characters, the least checkHex accepts.
    ASSERT_EQ(valid.size(), 90u);
    struct Case {
        std::string text;
        bool expected;
        const char* why;
    };
    const Case cases[] = {
        {valid, true, "mixed case"},
        {valid + "garbage after", true, "what follows is not examined"},
        {valid.substr(0, 89), false, "89 characters"},
        {"x" + valid.substr(1), false, "first blank missing"},
        {valid.substr(0, 45) + "G" + valid.substr(46), false, "G is no digit"},
        {valid.substr(0, 81) + "00000000 ", false, "blank inside the last field"},
        {std::string(90, ' '), false, "blanks only"},
        {"", false, "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkHex(c.text.data(), c.text.data() + c.text.size()), c.expected) << c.why;
    // The end pointer, not the buffer, bounds the text: the same 90 bytes with the end set at 89
    // fail.
    EXPECT_FALSE(checkHex(valid.data(), valid.data() + 89)) << "the end limits the text";
}
