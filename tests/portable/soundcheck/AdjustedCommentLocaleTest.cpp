// A locale that writes dates with other digits (Arabic-Indic in ar_EG) must
// still produce a marker that can be found and removed again.
#include "portable/soundcheck/AdjustedComment.h"

#include "keloCore/Date.h"
#include "keloCore/DateFormatter.h"
#include "keloCore/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(AdjustedCommentLocale, MarkerStaysRemovableInALocaleWithOtherDigits) {
    // Before the first marker is made: the formatter takes the locale once.
    ::setenv("LC_ALL", "ar_EG.UTF-8", 1);
    kelo::DateFormatter arabic(kelo::String("MM/dd/yyyy"), kelo::Locale::current());
    std::u16string sample(arabic.stringFromDate(kelo::Date::now()).view());
    if (sample.find_first_of(u"0123456789") != std::u16string::npos)
        GTEST_SKIP() << "this ICU writes ar_EG dates with the digits 0-9; nothing to check";
    kelo::String comment(std::u16string(u"tail"));
    addAdjustedCommentToString(comment);
    kelo::CFRange range;
    ASSERT_TRUE(findAdjustedCommentInString(comment, range));
    EXPECT_EQ(range.location, 0);
    EXPECT_EQ(range.length, 40) << comment.stdString();
    EXPECT_TRUE(removeAdjustedCommentFromString(comment));
    EXPECT_EQ(std::u16string(comment.view()), u"tail");
}
