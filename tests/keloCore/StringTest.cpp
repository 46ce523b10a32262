/*
 * Exercises the String value type: null versus empty, lengths in UTF-16 code units, decoding from
 * and encoding to byte encodings, sharing of UTF-8 and character buffers, splitting, prefix tests,
 * integer and hex parsing, rot13, path conversion, and copy semantics with MutableString. Most
 * tests are tables of inputs and expected outputs run in a loop, with results read back through
 * stdString. Malformed input is expected to give a null String or null Data rather than an
 * exception or substituted text.
 */
#include "keloCore/Array.h"
#include "keloCore/Data.h"
#include "keloCore/MutableString.h"
#include "keloCore/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelo;

// Null and empty are distinct values: null orders before empty both through operator< and through
// compare. Both a nullptr C string and an asCopy copy of null stay null.
TEST(String, NullAndEmptyDiffer) {
    String null;
    String empty("");
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.length(), 0);
    EXPECT_NE(null, empty);
    EXPECT_TRUE(null < empty);
    EXPECT_FALSE(empty < null);
    EXPECT_TRUE(String(static_cast<const char*>(nullptr)).isNull());
    EXPECT_TRUE(String(asCopy, null).isNull());
    EXPECT_EQ(null.compare(empty), -1);
    EXPECT_EQ(empty.compare(null), 1);
}

// length counts UTF-16 units, so a four-byte UTF-8 sequence (one code point outside the Basic
// Multilingual Plane) counts as 2, and a decomposed letter counts once per code point.
TEST(String, LengthsCountUTF16Units) {
    struct Case {
        const char* utf8;
        CFIndex length;
    } cases[] = {
        {"", 0}, {"abc", 3}, {"\xC3\xA9", 1}, {"e\xCC\x81", 2}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x8E\xB5", 2},
        {"a\xF0\x9F\x8E\xB5z", 4},
    };
    for (const auto& c : cases) {
        String s(c.utf8);
        ASSERT_FALSE(s.isNull()) << c.utf8;
        EXPECT_EQ(s.length(), c.length) << c.utf8;
        // stdString must give back the exact UTF-8 bytes the String was built from.
        EXPECT_EQ(s.stdString(), c.utf8);
    }
    String music("a\xF0\x9F\x8E\xB5z");
    // Indices 1 and 2 hold the two halves of a surrogate pair. substring over {1, 2} rebuilds the
    // whole four-byte sequence.
    EXPECT_EQ(music.characterAtIndex(1), 0xD83C);
    EXPECT_EQ(music.characterAtIndex(2), 0xDFB5);
    EXPECT_EQ(music.substring(CFRange{1, 2}).stdString(), "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(music.substringFrom(3).stdString(), "z");
    EXPECT_EQ(music.substringTo(1).stdString(), "a");
}

// Each sequence is malformed UTF-8, and the constructor returns null for it instead of replacing
// the bad bytes.
TEST(String, InvalidUTF8GivesNull) {
    const char* invalid[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\xFF", "\xE2\x82", "\x80"};
    for (const char* s : invalid) EXPECT_TRUE(String(s).isNull()) << s;
}

// With external true, a leading byte-order mark is consumed and, for kCFStringEncodingUnicode,
// chooses the byte order, which is big-endian when there is no mark. With external false, the mark
// stays as content. An odd byte count in UTF-16 or a byte outside ASCII gives null.
TEST(String, DecodesEncodings) {
    struct Case {
        std::vector<uint8_t> bytes;
        CFStringEncoding encoding;
        bool external;
        const char* utf8;  // nullptr: null string
    } cases[] = {
        {{0xEF, 0xBB, 0xBF, 'h', 'i'}, kCFStringEncodingUTF8, true, "hi"},
        {{0xEF, 0xBB, 0xBF, 'h', 'i'}, kCFStringEncodingUTF8, false, "\xEF\xBB\xBFhi"},
        {{0xFE, 0xFF, 0x00, 'A', 0x00, 0xE9}, kCFStringEncodingUnicode, true, "A\xC3\xA9"},
        {{0xFF, 0xFE, 'A', 0x00, 0xE9, 0x00}, kCFStringEncodingUnicode, true, "A\xC3\xA9"},
        {{0x00, 'A'}, kCFStringEncodingUnicode, true, "A"},  // no mark: big-endian
        {{'A', 0x00}, kCFStringEncodingUTF16LE, false, "A"},
        {{0x00, 'A'}, kCFStringEncodingUTF16BE, false, "A"},
        {{0x00, 'A', 0x00}, kCFStringEncodingUTF16BE, false, nullptr},
        {{0xE9}, kCFStringEncodingISOLatin1, false, "\xC3\xA9"},
        {{0xE9}, kCFStringEncodingASCII, false, nullptr},
        {{0x8E}, kCFStringEncodingMacRoman, false, "\xC3\xA9"},
        {{0x80}, kCFStringEncodingWindowsLatin1, false, "\xE2\x82\xAC"},
        {{0x00, 0x01, 0xF3, 0xB5}, kCFStringEncodingUTF32BE, false, "\xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) {
        String s(c.bytes.data(), c.bytes.size(), c.encoding, c.external);
        if (!c.utf8) {
            EXPECT_TRUE(s.isNull());
            continue;
        }
        ASSERT_FALSE(s.isNull()) << c.utf8;
        EXPECT_EQ(s.stdString(), c.utf8);
    }
    std::vector<uint8_t> bom{0xFF, 0xFE, 'o', 0, 'k', 0};
    // The Data overload strips the little-endian mark as the external form does.
    EXPECT_EQ(String(Data(bom.data(), bom.size()), kCFStringEncodingUnicode).stdString(), "ok");
}

// A loss byte of 0 makes any unrepresentable character turn the whole result null; a non-zero loss
// byte replaces each such character. kCFStringEncodingUnicode output starts with the FF FE mark
// and is little-endian, while the UTF16BE and UTF16LE forms have no mark.
TEST(String, EncodesWithLossByte) {
    String s("A\xC3\xA9\xE2\x82\xAC");  // A é €
    struct Case {
        CFStringEncoding encoding;
        uint8_t loss;
        std::vector<uint8_t> expected;
        bool null;
    } cases[] = {
        {kCFStringEncodingUTF8, 0, {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, false},
        {kCFStringEncodingUnicode, 0, {0xFF, 0xFE, 'A', 0, 0xE9, 0, 0xAC, 0x20}, false},
        {kCFStringEncodingUTF16BE, 0, {0, 'A', 0, 0xE9, 0x20, 0xAC}, false},
        {kCFStringEncodingUTF16LE, 0, {'A', 0, 0xE9, 0, 0xAC, 0x20}, false},
        {kCFStringEncodingISOLatin1, '?', {'A', 0xE9, '?'}, false},
        {kCFStringEncodingISOLatin1, 0, {}, true},
        {kCFStringEncodingASCII, '_', {'A', '_', '_'}, false},
        {kCFStringEncodingWindowsLatin1, 0, {'A', 0xE9, 0x80}, false},
    };
    for (const auto& c : cases) {
        Data d = s.data(c.encoding, c.loss);
        if (c.null) {
            EXPECT_TRUE(d.isNull());
            continue;
        }
        ASSERT_FALSE(d.isNull());
        EXPECT_EQ(std::vector<uint8_t>(d.bytes(), d.bytes() + d.length()), c.expected) << c.encoding;
    }
    // Round trip through the external representation.
    EXPECT_EQ(String(s.data(kCFStringEncodingUnicode), kCFStringEncodingUnicode), s);
    // A lone surrogate can't be UTF-8.
    char16_t lone[] = {u'a', 0xD800};
    String bad(lone, 2);
    EXPECT_TRUE(bad.data(kCFStringEncodingUTF8, 0).isNull());
    // The loss byte stands in for the lone surrogate, giving 'a' plus one byte.
    EXPECT_EQ(bad.data(kCFStringEncodingUTF8, '?').length(), 2);
    EXPECT_EQ(bad.utf8(), nullptr);
    // utf8 refuses the lone surrogate, but stdString still returns text, with a substitute
    // sequence in its place.
    EXPECT_EQ(bad.stdString(), "a\xEF\xBF\xBD");
}

// utf8 and characters return owning handles (compared with nullptr and read through get or
// indexing) that keep their buffers alive independently of the String they came from.
TEST(String, Utf8AndCharactersAreShared) {
    String s("h\xC3\xA9llo");
    auto u = s.utf8();
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u.get(), "h\xC3\xA9llo");
    auto chars = s.characters(CFRange{1, 2});
    s = String();  // the buffer outlives the handle
    EXPECT_EQ(chars[0], 0xE9);
    EXPECT_EQ(chars[1], u'l');
}

// Empty pieces are kept between adjacent separators and at either end, so n separators always give
// n + 1 pieces; empty text gives one empty piece.
TEST(String, Components) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a:b:c", ":", {"a", "b", "c"}},
        {":a::b:", ":", {"", "a", "", "b", ""}},
        {"abc", ":", {"abc"}},
        {"", ":", {""}},
        {"1A2B::3C", "::", {"1A2B", "3C"}},
    };
    for (const auto& c : cases) {
        Array a = String(c.text).components(String(c.separator));
        // ASSERT stops the row before the loop below can index past the end of a short array.
        ASSERT_EQ(a.count(), static_cast<CFIndex>(c.pieces.size())) << c.text;
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(a.at<String>(static_cast<CFIndex>(i)).stdString(), c.pieces[i]);
    }
}

TEST(String, PrefixSuffixAppendIntValue) {
    String s("Adjusted by Sonello 12/01/2026");
    EXPECT_TRUE(s.hasPrefix(String("Adjusted")));
    // Prefix matching is case-sensitive, and an empty prefix always matches.
    EXPECT_FALSE(s.hasPrefix(String("adjusted")));
    EXPECT_TRUE(s.hasSuffix(String("2026")));
    EXPECT_TRUE(s.hasPrefix(String("")));
    EXPECT_EQ(String("ab").stringByAppending(String("cd")).stdString(), "abcd");

    struct Case {
        const char* text;
        int value;
    } cases[] = {{"42", 42},   {"  -17abc", -17}, {"+8", 8},          {"abc", 0},
                 {"", 0},      {"\t 12 3", 12},   {"99999999999", INT32_MAX}, {"-", 0}};
    for (const auto& c : cases) EXPECT_EQ(String(c.text).intValue(), c.value) << c.text;
}

TEST(String, HexConversions) {
    bool ok = false;
    // The ok flag reports whether every character was consumed as a hex digit.
    EXPECT_EQ(String("0123456789abcdef").uint64ValueFromHex(&ok), 0x0123456789abcdefull);
    EXPECT_TRUE(ok);
    // On a bad digit, the value parsed so far is returned: "12G4" stops at G with 0x12.
    EXPECT_EQ(String("12G4").uint64ValueFromHex(&ok), 0x12u);
    EXPECT_FALSE(ok);
    // Seventeen digits overflow 64 bits, so parsing keeps the first sixteen and reports failure.
    EXPECT_EQ(String("123456789ABCDEF01").uint64ValueFromHex(&ok), 0x123456789ABCDEF0ull);
    EXPECT_FALSE(ok);
    EXPECT_EQ(String("").uint64ValueFromHex(&ok), 0u);
    EXPECT_TRUE(ok);
    // Empty text succeeds with 0; a null String gives 0 with ok false.
    EXPECT_EQ(String().uint64ValueFromHex(&ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(String("FFFFFFFFFFFFFFFF").uint64ValueFromHex(), ~0ull);

    // From the cases: the first flag selects upper case and the second drops leading zeros, with
    // zero itself still printed as "0"; without trimming, the value is padded to sixteen digits.
    EXPECT_EQ(String::hexString(0, true, true).stdString(), "0");
    EXPECT_EQ(String::hexString(255, true, false).stdString(), "00000000000000FF");
    EXPECT_EQ(String::hexString(0xABCull, false, true).stdString(), "abc");
    EXPECT_EQ(String::hexString(0x8000000000000000ull, true, true).stdString(), "8000000000000000");
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    // The byte overload always writes two digits per byte, keeping leading zeros; a count of 0
    // gives an empty string.
    EXPECT_EQ(String::hexString(bytes, 3, true).stdString(), "00AB10");
    EXPECT_EQ(String::hexString(bytes, 3, false).stdString(), "00ab10");
    EXPECT_EQ(String::hexString(bytes, 0, true).stdString(), "");
}

TEST(String, Rot13) {
    String s("Abc-Xyz 09");
    // Only ASCII letters rotate, with case kept; digits and punctuation pass through, and applying
    // rot13 twice restores the text.
    EXPECT_EQ(s.rot13String().stdString(), "Nop-Klm 09");
    EXPECT_EQ(s.rot13String().rot13String(), s);
    // Non-ASCII text is left unchanged.
    EXPECT_EQ(String("\xC3\xA9z").rot13String().stdString(), "\xC3\xA9m");
}

TEST(String, PathsAreUTF8) {
    std::filesystem::path p("/Music/M\xC3\xBCller/01 Song.mp3");
    String s(p);
    // The path bytes are read as UTF-8: "/Music/M" (8) + one unit for the accented letter +
    // "ller/" (5) + "01 Song.mp3" (11) = 25 UTF-16 units.
    EXPECT_EQ(s.length(), 25);
    EXPECT_EQ(s.path(), p);
}

// A copy made with asCopy does not follow later appends to the MutableString. Equality and hash
// are based on content, so a String and a MutableString with the same characters are equal and
// hash alike.
TEST(String, CopiesAreIndependentAndEqualityIsByContent) {
    MutableString m(asCopy, String("abc"));
    String copy(asCopy, m);
    m.append(String("d"));
    EXPECT_EQ(copy.stdString(), "abc");
    EXPECT_EQ(m.stdString(), "abcd");
    EXPECT_EQ(String("abcd"), m);
    EXPECT_EQ(String("abcd").hash(), m.hash());
    // No normalisation and no case folding in equality.
    EXPECT_NE(String("e\xCC\x81"), String("\xC3\xA9"));
    EXPECT_NE(String("a"), String("A"));
}
