/*
 * Checks that kelo::RTFReader::read turns RTF bytes into RichText paragraphs and runs. Each result
 * is rendered with marked, so the table cases can compare against short marked-up strings. The
 * cases cover paragraph breaks, bold and italic switches, group scoping, Unicode and code-page
 * escapes, and skipped destinations. Separate tests cover rejection of non-RTF input and very deep
 * brace nesting.
 */
#include "keloCore/RTFReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::optional<kelo::RichText> read(const std::string& rtf) {
    // The string's chars are reinterpreted as uint8_t bytes, and the length comes from size().
    return kelo::RTFReader::read(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
}

// One paragraph per line; bold runs in *…*, italic in _…_.
std::string marked(const kelo::RichText& text) {
    std::string out;
    for (const auto& paragraph : text.paragraphs) {
        for (const auto& run : paragraph.runs) {
            // Each run is copied into a one-run text with its formatting cleared, so plainText
            // renders only its characters. The last character of that output is dropped, and one
            // newline per paragraph is added after the inner loop.
            kelo::RichText single{{kelo::RichTextParagraph{{kelo::RichTextRun{run.text, false, false}}}}};
            std::string plain = single.plainText();
            plain.pop_back();
            if (run.italic) plain = "_" + plain + "_";
            // Italic markers go on first so bold is outermost: a bold italic d becomes *_d_*.
            // Adjacent bold runs show as ** between them.
            if (run.bold) plain = "*" + plain + "*";
            out += plain;
        }
        out += "\n";
    }
    return out;
}

TEST(RTFReader, ReadsParagraphsBoldItalicAndEscapes) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string expected;
    } cases[] = {
        {"paragraphs", R"({\rtf1\ansi one\par two\par})", "one\ntwo\n"},
        {"trailing text without par", R"({\rtf1 one\par two})", "one\ntwo\n"},
        {"empty paragraph kept", R"({\rtf1 one\par\par two\par})", "one\n\ntwo\n"},
        {"bold and italic switches", R"({\rtf1 a \b b\b0  \i c\i0 \b\i d\plain  e\par})", "a *b* _c_*_d_* e\n"},
        {"groups restore formatting", R"({\rtf1 {\b bold {\i both}} plain\par})", "*bold **_both_* plain\n"},
        {"unicode with replacement", R"({\rtf1 \u8364?uro \u-3913?\par})", "\u20acuro \uf0b7\n"},
        {"uc0 skips nothing", R"({\rtf1 \uc0\u8212 x\par})", "\u2014x\n"},
        {"uc2 skips two", R"({\rtf1 \uc2\u233 xxy\par})", "\u00e9y\n"},
        {"hex bytes in code page 1252", R"({\rtf1 caf\'e9 \'80 \'93q\'94\par})", "caf\u00e9 \u20ac \u201cq\u201d\n"},
        {"escaped symbols", R"({\rtf1 \{x\} a\\b\tab c\par})", "{x} a\\b\tc\n"},
        {"tables and fonts skipped", R"({\rtf1{\fonttbl\f0\fswiss Helvetica;}{\colortbl;\red0\green0\blue0;}{\*\expandedcolortbl;;}\f0\fs24 text\par})", "text\n"},
        {"unknown ignorable destination skipped", R"({\rtf1 a{\*\foo hidden}b\par})", "ab\n"},
        {"line breaks in the source are not text", "{\\rtf1 a\nb\r\nc\\\nd\\par}", "abc\nd\n"},
        {"unbalanced braces tolerated", R"({\rtf1 {\b a\par)", "*a*\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = read(c.rtf);
        // ASSERT returns from the test if a case fails to parse, so *text is never read while
        // empty.
        ASSERT_TRUE(text);
        EXPECT_EQ(marked(*text), c.expected);
    }
}

TEST(RTFReader, OnlyRTFIsRead) {
    EXPECT_FALSE(read("<html>notes</html>"));
    EXPECT_FALSE(read(""));
    EXPECT_FALSE(read("{\\rt"));
    // A null pointer with a nonzero length must be rejected.
    EXPECT_FALSE(kelo::RTFReader::read(nullptr, 10));
    auto empty = read("{\\rtf1}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->paragraphs.empty());
}

// 100000 nested bold groups surround one word, and the text after they all close must come out
// plain.
TEST(RTFReader, DeepNestingEndsWithoutExhaustingTheStack) {
    std::string rtf = "{\\rtf1 ";
    for (int i = 0; i < 100000; ++i) rtf += "{\\b ";
    rtf += "deep";
    for (int i = 0; i < 100000; ++i) rtf += "}";
    rtf += " flat\\par}";
    auto text = read(rtf);
    ASSERT_TRUE(text);
    EXPECT_EQ(marked(*text), "*deep* flat\n");
}

}  // namespace
