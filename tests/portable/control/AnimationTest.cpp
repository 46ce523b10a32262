#include "portable/control/Animation.h"

#include "keloCore/Date.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(AnimationTest, FollowsAQuarterSineAndArrives) {
    Animation a;
    const double t0 = 1000.0;
    a.beginAnimation(0.2, t0, 0.3);
    double value = -1, slope = -1;
    // At rest on the start value: finished at once.
    EXPECT_TRUE(a.animationState(&value, &slope, t0 + 0.1));
    EXPECT_DOUBLE_EQ(value, 0.2);

    // Retargeted (animateTo uses the current time): half way through the
    // duration the value is at sin(pi/4) of the distance. Absolute times are
    // near 1e9 s, where a double resolves about 1e-7 s: the tolerance allows it.
    a.beginAnimation(0.2, 0.0, 0.3);
    a.animateTo(1.0);
    const double start = a.startTime();
    EXPECT_FALSE(a.animationState(&value, &slope, start + 0.15));
    EXPECT_NEAR(value, 0.2 + 0.8 * std::sin(M_PI / 4), 1e-6);
    EXPECT_NEAR(slope, 0.8 * std::cos(M_PI / 4), 1e-6);
    EXPECT_TRUE(a.animationState(&value, &slope, start + 0.3 + 1e-6));
    EXPECT_DOUBLE_EQ(value, 1.0);
    EXPECT_DOUBLE_EQ(slope, 0.0);
    // Null pointers are allowed.
    EXPECT_TRUE(a.animationState(nullptr, nullptr, start + 1.0));
}

TEST(AnimationTest, RetargetInFlightStartsFromTheEasedValue) {
    Animation a;
    a.beginAnimation(0.0, 0.0, 10.0);  // long, so the test's own time hardly moves it
    a.animateTo(1.0);
    // Some time passes; the next retarget starts from the eased value at
    // that moment, not from the old start value 0.
    const double before = kelo::Date::currentAbsoluteTime();
    while (kelo::Date::currentAbsoluteTime() - before < 0.02) {
    }
    a.animateTo(-1.0);
    EXPECT_GT(a.fromValue(), 0.0);
    EXPECT_LT(a.fromValue(), 1.0);
    EXPECT_DOUBLE_EQ(a.toValue(), -1.0);
    EXPECT_DOUBLE_EQ(a.duration(), 10.0);
}

}  // namespace
