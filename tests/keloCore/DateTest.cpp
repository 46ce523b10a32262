/*
 * Tests Date's 2001 epoch against Unix time and the system clock, its description, and isLaterThan
 * with null dates.
 */
#include "keloCore/Date.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace kelo;

TEST(Date, EpochIs2001) {
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001.
    EXPECT_EQ(Date(0).unixTime(), 978307200.0);
    EXPECT_EQ(Date::fromUnixTime(978307260.0).absoluteTime(), 60.0);
    double now = Date::currentAbsoluteTime();
    double unixNow = static_cast<double>(std::time(nullptr));
    EXPECT_NEAR(now + kCFAbsoluteTimeIntervalSince1970, unixNow, 2.0);
    EXPECT_NEAR(Date::now().absoluteTime(), now, 2.0);
    EXPECT_EQ(Date(0).description(), "2001-01-01 00:00:00 +0000");
}

TEST(Date, LaterThan) {
    Date null, early(10.0), late(10.5);
    struct Case {
        const Date& a;
        const Date& b;
        bool later;
    } cases[] = {
        {late, early, true}, {early, late, false}, {early, early, false},
        {early, null, true}, {null, early, false}, {null, null, false},
    };
    // A null date is later than nothing and earlier than any real date.
    for (const auto& c : cases) EXPECT_EQ(c.a.isLaterThan(c.b), c.later);
    EXPECT_EQ(Date(10.0), early);
    EXPECT_NE(Date(10.0), late);
}
