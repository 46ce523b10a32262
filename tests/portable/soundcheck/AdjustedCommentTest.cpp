/*
 * Checks the adjusted-comment marker functions on fixed inputs: finding the marker line and its
 * range, removing it while keeping the text around it, adding a marker stamped with the current
 * local time, and the reversible slight modification of a comment. The fixture sets locale and
 * time zone once before the suite runs, so the written date can be parsed back with a regex and
 * turned into a time with mktime in the same zone. Most tests loop over a table of input and
 * expected result and tag each failure with the case's description.
 */
#include "portable/soundcheck/AdjustedComment.h"

#include "keloCore/Date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

namespace {
// Shorthands between UTF-16 test literals and kelo::String, plus the UTF-8 form that std::regex
// needs.
kelo::String u(const std::u16string& s) { return kelo::String(s); }
std::u16string text(const kelo::String& s) { return std::u16string(s.view()); }
std::string utf8(const kelo::String& s) { return s.stdString(); }

class AdjustedCommentTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; tzset makes the C library take the new TZ,
    // which mktime relies on when the marker's date is checked.
    static void SetUpTestSuite() {
        // A fixed locale and time zone: the marker must not depend on the machine.
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
};

// regex_match must cover the whole string, so this matches exactly one marker line. Its length is
// always 40: 20 for the text with its blank, 10 for the date, 1 blank, 8 for the time and 1 LF,
// which is why later checks cut the string at 40.
const std::regex kMarkerLine("Adjusted by Sonello (\\d\\d)/(\\d\\d)/(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)\n");
}  // namespace

TEST_F(AdjustedCommentTest, FindsTheMarkerAndItsRange) {
    struct Case {
        std::u16string comment;
        bool found;
        long location, length;
        const char* why;
    };
    // The range covers the marker, whatever date and time digits follow and all line ends after
    // them. "note " puts the marker at 5, and 39 characters plus CR LF CR LF give 43. A date
    // without time, "Adjusted by Sonello 03/14/2021" (30) plus CR LF, gives 32. In "03/1x" the
    // range stops at the "x": 20 plus "03/1" gives 24.
    const Case cases[] = {
        {u"Adjusted by Sonello 03/14/2021 09:26:53\nrest", true, 0, 40, "complete line"},
        {u"note Adjusted by Sonello 03/14/2021 09:26:53\r\n\r\nrest", true, 5, 43, "all line ends follow"},
        {u"Adjusted by Sonello 03/14/2021\r\nrest", true, 0, 32, "date without time, CR LF"},
        {u"Adjusted by Sonello 03/1x/2021 09:26:53\n", true, 0, 24, "partial date stays in the range"},
        {u"Adjusted by Sonello", true, 0, 19, "marker at the very end"},
        {u"Adjusted by sonello 03/14/2021 09:26:53\n", false, -1, 0, "lower-case s is no marker"},
        {u"", false, -1, 0, "empty"},
        {u"Adjusted by Sonello 03/14/2021 09:26:53\nAdjusted by Sonello 01/01/2020 00:00:00\n", true, 0, 40,
         "the first of two"},
    };
    for (const Case& c : cases) {
        // Preset to values find never returns, so the test shows the location is overwritten on
        // both outcomes; when nothing is found only the location is checked, against kCFNotFound.
        kelo::CFRange range{123, 456};
        EXPECT_EQ(findAdjustedCommentInString(u(c.comment), range), c.found) << c.why;
        EXPECT_EQ(range.location, c.found ? c.location : kelo::kCFNotFound) << c.why;
        if (c.found) {
            EXPECT_EQ(range.length, c.length) << c.why;
        }
    }
    kelo::CFRange range;
    // A default-constructed kelo::String is the null comment.
    EXPECT_FALSE(findAdjustedCommentInString(kelo::String(), range)) << "a null comment has no marker";
}

TEST_F(AdjustedCommentTest, RemovingKeepsTheTextAround) {
    struct Case {
        std::u16string before, after;
        bool removed;
    };
    // The whole found range is cut out, so the blank in front of the marker stays: "intro " plus
    // "following" gives "intro following". A lower-case "sonello" is no marker, so the text stays
    // as it was and removal reports false.
    const Case cases[] = {
        {u"Adjusted by Sonello 03/14/2021 09:26:53\nMy comment", u"My comment", true},
        {u"intro Adjusted by Sonello 03/14/2021\r\nfollowing", u"intro following", true},
        {u"Adjusted by Sonello 03/14/2021 09:26:53\n", u"", true},
        {u"nothing to see", u"nothing to see", false},
        {u"Adjusted by sonello 03/14/2021 09:26:53\n", u"Adjusted by sonello 03/14/2021 09:26:53\n", false},
    };
    for (const Case& c : cases) {
        kelo::String comment = u(c.before);
        EXPECT_EQ(removeAdjustedCommentFromString(comment), c.removed);
        EXPECT_EQ(text(comment), c.after);
    }
}

TEST_F(AdjustedCommentTest, AddingPutsTheCurrentLocalTimeFirstOrReplacesTheOldMarker) {
    // Taken before the call so the written time can be bounded on both sides; the marker has whole
    // seconds, hence the one-second slack at both ends.
    std::time_t before = std::time(nullptr);
    kelo::String empty = u(u"");
    addAdjustedCommentToString(empty);
    std::smatch m;
    std::string marker = utf8(empty);
    ASSERT_TRUE(std::regex_match(marker, m, kMarkerLine)) << marker;
    // The date is local time now (the test's time zone), within a few seconds.
    std::tm local{};
    // The captures are month, day, year, hour, minute and second. struct tm counts months from 0
    // and years from 1900, and tm_isdst -1 lets mktime work out summer time for the zone set in
    // the fixture.
    local.tm_mon = std::stoi(m[1]) - 1;
    local.tm_mday = std::stoi(m[2]);
    local.tm_year = std::stoi(m[3]) - 1900;
    local.tm_hour = std::stoi(m[4]);
    local.tm_min = std::stoi(m[5]);
    local.tm_sec = std::stoi(m[6]);
    local.tm_isdst = -1;
    std::time_t written = std::mktime(&local);
    EXPECT_GE(written, before - 1);
    EXPECT_LE(written, std::time(nullptr) + 1);

    kelo::String plain = u(u"Live at the Apollo");
    addAdjustedCommentToString(plain);
    std::string s = utf8(plain);
    // More than the 40-character marker line, so the original text must follow it.
    ASSERT_GT(s.size(), 40u);
    EXPECT_TRUE(std::regex_match(s.substr(0, 40), kMarkerLine)) << s;
    EXPECT_EQ(s.substr(40), "Live at the Apollo");

    // Two markers: only the first, at the start, is replaced by a fresh one, and the second stays
    // as it was.
    kelo::String old = u(u"Adjusted by Sonello 12/24/2020 18:00:00\nother text\nAdjusted by Sonello 01/01/2020 00:00:00\n");
    addAdjustedCommentToString(old);
    s = utf8(old);
    EXPECT_TRUE(std::regex_match(s.substr(0, 40), kMarkerLine)) << s;
    EXPECT_EQ(s.find("12/24/2020"), std::string::npos) << "the old date is gone";
    EXPECT_EQ(s.substr(40), "other text\nAdjusted by Sonello 01/01/2020 00:00:00\n") << "only the first marker is replaced";

    // A null comment also gets a marker, with nothing after it.
    kelo::String null;
    addAdjustedCommentToString(null);
    EXPECT_TRUE(std::regex_match(utf8(null), kMarkerLine));
}

TEST_F(AdjustedCommentTest, SlightModificationIsInvisibleAndUndoneByRepeating) {
    struct Case {
        std::u16string before, after;
    };
    // A single trailing blank, tab, CR, LF, no-break space or control character is dropped;
    // otherwise an LF is appended, also after a non-ASCII letter. An empty comment stays empty.
    // Applying it twice therefore returns "Song" to itself.
    const Case cases[] = {
        {u"Song", u"Song\n"},  {u"Song\n", u"Song"},         {u"Song ", u"Song"},
        {u"Song\t", u"Song"},  {u"Song\r", u"Song"},         {u"Song\u00A0", u"Song"},
        {u"Song\u0001", u"Song"}, {u"", u""},                {u"\u00E9", u"\u00E9\n"},
    };
    for (const Case& c : cases) {
        kelo::String comment = u(c.before);
        slightlyModifyComment(comment);
        EXPECT_EQ(text(comment), c.after);
    }
    kelo::String song = u(u"Song");
    slightlyModifyComment(song);
    slightlyModifyComment(song);
    EXPECT_EQ(text(song), u"Song");
}
