/*
 * Tests MutableString editing by UTF-16 index ranges, find-and-replace with its returned counts,
 * and uppercasing under a given locale, where the result can be longer than the input.
 */
#include "keloCore/Locale.h"
#include "keloCore/MutableString.h"

#include <gtest/gtest.h>

using namespace kelo;

TEST(MutableString, Editing) {
    // Built with 0, the string is a valid empty string, not null.
    MutableString s(0);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.length(), 0);
    s.append(String("Hello World"));
    s.insert(5, String(","));
    EXPECT_EQ(s.stdString(), "Hello, World");
    s.deleteRange(CFRange{5, 1});
    EXPECT_EQ(s.stdString(), "Hello World");
    s.replaceRange(CFRange{6, 5}, String("There"));
    EXPECT_EQ(s.stdString(), "Hello There");
    // Appending the string to itself must add the original text once, not keep reading while it
    // grows.
    s.append(s);  // appending itself
    EXPECT_EQ(s.stdString(), "Hello ThereHello There");
    // Copying a null String gives a null MutableString.
    EXPECT_TRUE(MutableString(asCopy, String()).isNull());
}

TEST(MutableString, FindAndReplace) {
    struct Case {
        const char* text;
        const char* target;
        const char* replacement;
        CFStringCompareFlags options;
        const char* result;
        CFIndex count;
    } cases[] = {
        {"a-b-c", "-", "+", 0, "a+b+c", 2},
        {"aaa", "aa", "b", 0, "ba", 1},
        {"Sonello sonello", "SONELLO", "X", kCFCompareCaseInsensitive, "X X", 2},
        {"no match", "xyz", "!", 0, "no match", 0},
        {"abc", "b", "", 0, "ac", 1},
        {"x", "x", "xx", 0, "xx", 1},
    };
    // Matches do not overlap and scanning resumes after each replacement. So "aaa" with target
    // "aa" is replaced once, and "x" replaced by "xx" is replaced once without rescanning the
    // inserted text.
    for (const auto& c : cases) {
        MutableString s(asCopy, String(c.text));
        EXPECT_EQ(s.findAndReplace(String(c.target), String(c.replacement), c.options), c.count) << c.text;
        EXPECT_EQ(s.stdString(), c.result);
    }
}

TEST(MutableString, UppercaseUnderLocale) {
    MutableString s(asCopy, String("istanbul stra\xC3\x9F" "e"));
    s.uppercase(Locale(String("tr_TR")));
    // The same letters uppercase differently under tr_TR and en_US. The two-byte letter before the
    // final "e" expands to "SS", so the byte length changes.
    EXPECT_EQ(s.stdString(), "\xC4\xB0STANBUL STRASSE");
    MutableString t(asCopy, String("istanbul"));
    t.uppercase(Locale(String("en_US")));
    EXPECT_EQ(t.stdString(), "ISTANBUL");
}
