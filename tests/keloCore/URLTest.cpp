/*
 * Tests URL parsing, resolution against a base, file path extraction and percent escaping, plus
 * CharacterSet membership and its bitmap form. URLs are built from String text, optionally with a
 * base URL, and filePath gives an empty path for anything that is not a local file URL. A
 * CharacterSet is built from the characters of a String or from a bitmap: 8192 bytes for the Basic
 * Multilingual Plane, followed by one 8193-byte block per other plane, each made of a plane number
 * byte and 8192 bytes of bits.
 */
#include "keloCore/CharacterSet.h"
#include "keloCore/Data.h"
#include "keloCore/URL.h"

#include <gtest/gtest.h>

using namespace kelo;

// A URL is local only when its host is empty or "localhost" in any case. Escapes are decoded,
// including %2F; a trailing slash is dropped except for the root; dot segments are kept. Bytes
// that are not UTF-8, or a NUL, give an empty path.
TEST(URL, FilePaths) {
    struct Case {
        const char* url;
        const char* path;  // "" when not a local path
    } cases[] = {
        {"file://localhost/Music/My%20Song.mp3", "/Music/My Song.mp3"},
        {"file:///Music/My%20Song.mp3", "/Music/My Song.mp3"},
        {"file://LOCALHOST/a/b", "/a/b"},
        {"file:///Music/M%C3%BCller/%E2%82%AC.m4a", "/Music/M\xC3\xBCller/\xE2\x82\xAC.m4a"},
        {"file:///a%2Fb", "/a/b"},
        {"file:///Music/", "/Music"},
        {"file:///", "/"},
        {"file://otherhost/Music/a.mp3", ""},
        {"http://localhost/Music/a.mp3", ""},
        {"file:///bad%FF.mp3", ""},  // not UTF-8
        {"file:///nul%00.mp3", ""},
        {"file:///a/./b/../c.mp3", "/a/./b/../c.mp3"},  // left to the file system
    };
    for (const auto& c : cases) {
        // The empty URL passed as the second argument means there is no base.
        URL u(String(c.url), URL());
        ASSERT_FALSE(u.isNull()) << c.url;
        EXPECT_EQ(u.filePath().string(), c.path) << c.url;
    }
    std::string longName = "file:///" + std::string(5000, 'x');
    // 5000 'x' characters plus the leading slash make 5001 bytes, so no length limit cuts the path
    // short.
    EXPECT_EQ(URL(String(longName)).filePath().string().size(), 5001u);
}

TEST(URL, InvalidTextGivesNull) {
    const char* invalid[] = {"file:///My Song.mp3", "file:///M\xC3\xBCller", "http://a/b%2", "http://a/%zz", "a\"b", ""};
    // An unescaped space, raw non-ASCII text, an incomplete or non-hex escape, a quote and empty
    // text each give a null URL.
    for (const char* s : invalid) EXPECT_TRUE(URL(String(s)).isNull()) << s;
}

TEST(URL, RelativeToBase) {
    // The base ends in '/', so relative references resolve inside that directory; ".." climbs one
    // level, a leading '/' replaces the whole path but keeps the host, and an absolute URL ignores
    // the base.
    URL base(String("file://localhost/Users/me/Music/iTunes/"));
    struct Case {
        const char* relative;
        const char* absolute;
    } cases[] = {
        {"Media/a.mp3", "file://localhost/Users/me/Music/iTunes/Media/a.mp3"},
        {"../b.mp3", "file://localhost/Users/me/Music/b.mp3"},
        {"/c.mp3", "file://localhost/c.mp3"},
        {"file:///d.mp3", "file:///d.mp3"},
        {"?q=1", "file://localhost/Users/me/Music/iTunes/?q=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(URL(String(c.relative), base).string().stdString(), c.absolute);
    EXPECT_EQ(URL(String("Media/My%20a.mp3"), base).filePath().string(), "/Users/me/Music/iTunes/Media/My a.mp3");
    // fileURL escapes space, '#' and '?' so they stay part of the path instead of starting a
    // fragment or query; filePath gives the original text back.
    EXPECT_EQ(URL::fileURL("/Music/My Song #1?.mp3").string().stdString(), "file:///Music/My%20Song%20%231%3F.mp3");
    EXPECT_EQ(URL::fileURL("/Music/My Song #1?.mp3").filePath().string(), "/Music/My Song #1?.mp3");
}

TEST(URL, PercentEscapes) {
    struct Case {
        const char* text;
        const char* keep;
        const char* escape;
        const char* result;
    } cases[] = {
        {"a b", nullptr, nullptr, "a%20b"},
        {"M\xC3\xBCller & Sons=1", nullptr, nullptr, "M%C3%BCller%20&%20Sons=1"},
        {"\"<>\\^`{|}", nullptr, nullptr, "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"-_.!~*'();/?:@&=+$,%#[]", nullptr, nullptr, "-_.!~*'();/?:@&=+$,%#[]"},
        {"line\nfeed\x7F", nullptr, nullptr, "line%0Afeed%7F"},
        {"\xF0\x9F\x8E\xB5", nullptr, nullptr, "%F0%9F%8E%B5"},
        {"a&b c", nullptr, "&", "a%26b%20c"},
        {"a b", " ", nullptr, "a b"},
    };
    for (const auto& c : cases) {
        // A null keep or escape String means no change to the default set. By default, reserved
        // characters and '%' are kept, while controls, DEL, non-ASCII bytes and the listed unsafe
        // characters are escaped as UTF-8.
        String r = URL::stringWithPercentEscapes(String(c.text), c.keep ? String(c.keep) : String(),
                                                 c.escape ? String(c.escape) : String(), kCFStringEncodingUTF8);
        EXPECT_EQ(r.stdString(), c.result) << c.text;
    }
    // Null text gives a null result.
    EXPECT_TRUE(URL::stringWithPercentEscapes(String(), String(), String(), kCFStringEncodingUTF8).isNull());
}

TEST(CharacterSet, MembersAndBitmap) {
    CharacterSet set(String("aZ\xC3\xA9\xF0\x9F\x8E\xB5"));
    EXPECT_TRUE(set.contains('a'));
    EXPECT_TRUE(set.contains('Z'));
    EXPECT_TRUE(set.contains(0xE9));
    EXPECT_TRUE(set.contains(0x1F3B5));
    EXPECT_FALSE(set.contains('b'));
    EXPECT_FALSE(set.contains(0x1F3B6));
    Data bitmap = set.bitmapRepresentation();
    // The length is 8192 + 8193 because the set holds characters from exactly one plane besides
    // the Basic Multilingual Plane.
    ASSERT_EQ(bitmap.length(), 8192 + 8193);
    const uint8_t* b = bitmap.bytes();
    // Code point c sets bit c % 8 of byte c / 8; for 'a' (97) that is bit 1 of byte 12.
    EXPECT_EQ(b['a' / 8], 1 << ('a' % 8));
    EXPECT_EQ(b[0xE9 / 8], 1 << (0xE9 % 8));
    EXPECT_EQ(b[8192], 1);  // plane number
    // Inside the plane block, the low sixteen bits of the code point are used: 0xF3B5 sits at byte
    // 0xF3B5 / 8 after the plane byte.
    EXPECT_EQ(b[8193 + 0xF3B5 / 8], 1 << (0xF3B5 % 8));
    CharacterSet back(bitmap);
    EXPECT_EQ(back, set);
    EXPECT_TRUE(back.contains(0x1F3B5));
}

TEST(CharacterSet, RejectsMalformedBitmaps) {
    // A bitmap shorter than 8192 bytes is rejected.
    std::vector<uint8_t> shortMap(100, 0);
    EXPECT_TRUE(CharacterSet(Data(shortMap.data(), shortMap.size())).isNull());
    std::vector<uint8_t> badPlane(8192 + 8193, 0);
    // A plane number of 17 is beyond the last Unicode plane, so the whole bitmap is rejected.
    badPlane[8192] = 17;
    EXPECT_TRUE(CharacterSet(Data(badPlane.data(), badPlane.size())).isNull());
    std::vector<uint8_t> bmpOnly(8192, 0);
    bmpOnly[' ' / 8] = 1 << (' ' % 8);
    CharacterSet spaces(Data(bmpOnly.data(), bmpOnly.size()));
    ASSERT_FALSE(spaces.isNull());
    // With no extra plane set, the bitmap written back is the plain 8192-byte form.
    EXPECT_EQ(spaces.bitmapRepresentation().length(), 8192);
}

TEST(CharacterSet, StringRangeOfSet) {
    CharacterSet digits(String("0123456789"));
    CharacterSet music(String("\xF0\x9F\x8E\xB5"));
    struct Case {
        const char* text;
        // Held by reference; digits and music are declared above the table and live longer than
        // it.
        const CharacterSet& set;
        CFStringCompareFlags options;
        CFIndex location;
        CFIndex length;
    } cases[] = {
        {"Track 12", digits, 0, 6, 1},
        {"Track 12", digits, kCFCompareBackwards, 7, 1},
        {"Track", digits, 0, kCFNotFound, 0},
        {"Track 12", digits, kCFCompareAnchored, kCFNotFound, 0},
        {"a\xF0\x9F\x8E\xB5", music, 0, 1, 2},
        {"a\xF0\x9F\x8E\xB5", music, kCFCompareBackwards, 1, 2},
    };
    for (const auto& c : cases) {
        CFRange r = String(c.text).rangeOf(c.set, c.options);
        EXPECT_EQ(r.location, c.location) << c.text;
        if (c.location != kCFNotFound) {
            EXPECT_EQ(r.length, c.length) << c.text;
        }
    }
}
