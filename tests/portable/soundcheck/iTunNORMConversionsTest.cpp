/*
 * Checks the iTunNORM value helpers on fixed numbers: a dB change to a norm value and back, the
 * limit set by the peak, which stored value counts for a given player version, and the ten-value
 * hex text. Player versions are written as in the tests' own comments, with 0x80000 as 8.0.
 */
#include "portable/soundcheck/iTunNORMTag.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(iTunNORMConversions, DBChangeToNormValueRoundsAndClamps) {
    struct Case {
        double dB, scale;
        int expected;
    };
    // The cases follow scale times 10 to the power of -dB/10, rounded and held to 1..65534: 3 dB
    // on 1000 gives 501.19, so 501; -30 dB gives a million, held at 65534; 40 dB gives 0.1, raised
    // to 1.
    const Case cases[] = {
        {0, 1000, 1000},   {0, 2500, 2500},     {3, 1000, 501},      {3, 2500, 1253},
        {-30, 1000, 65534}, {-30, 2500, 65534}, {40, 1000, 1},       {40, 2500, 1},
        {-10, 1000, 10000}, {-1e9, 1000, 65534}, {1e9, 1000, 1},
        {std::nan(""), 1000, 65534},  // no undefined conversion of NaN
    };
    for (const Case& c : cases)
        EXPECT_EQ(iTunNORMTag::dBChangeToNormValue(c.dB, c.scale), c.expected) << c.dB << " dB on " << c.scale;
}

TEST(iTunNORMConversions, NormValueToDBChangeLimitsByPeak) {
    EXPECT_DOUBLE_EQ(iTunNORMTag::normValueToDBChange(1000, 1000, 0), 0.0);
    // 10·log10(1000/500) gives 3.0103; a peak of 0 sets no limit.
    EXPECT_NEAR(iTunNORMTag::normValueToDBChange(500, 1000, 0), 3.0103, 1e-4);
    // Full-scale peak: no headroom at all, so the 1 dB reserve makes it -1.
    EXPECT_NEAR(iTunNORMTag::normValueToDBChange(500, 1000, 32768), -1.0, 1e-9);
    // Half-scale peak allows about 5 dB; a +3 dB change passes unchanged.
    EXPECT_NEAR(iTunNORMTag::normValueToDBChange(500, 1000, 16384), 3.0103, 1e-4);
    // Ten dB are asked for, but a half-scale peak leaves only 20·log10(2) minus the 1 dB reserve,
    // about 5.02.
    EXPECT_NEAR(iTunNORMTag::normValueToDBChange(100, 1000, 16384), 20 * std::log10(2.0) - 1, 1e-9);
    EXPECT_NEAR(iTunNORMTag::normValueToDBChange(1253, 2500, 0), 3.0, 0.01);
    // Values that this program never writes still give a finite change.
    EXPECT_TRUE(std::isfinite(iTunNORMTag::normValueToDBChange(0, 1000, 0)));
    EXPECT_TRUE(std::isfinite(iTunNORMTag::normValueToDBChange(-1, 1000, 0)));
}

TEST(iTunNORMConversions, UsedNormValueFollowsThePlayerVersion) {
    int values[10] = {1000, 1000, 5000, 5000, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(iTunNORMTag::usedNormValue(values, 0x80001), 1000);  // newer than 8.0: first scale
    EXPECT_EQ(iTunNORMTag::usedNormValue(values, 0xC0000), 1000);
    // On scale 1000, 1000 is 0 dB; on scale 2500, 5000 is -3.01 dB. Version 8.0 takes the smaller
    // change; earlier versions take the attenuation, -3.01 dB, given back on scale 1000 as 2000.
    EXPECT_EQ(iTunNORMTag::usedNormValue(values, 0x80000), 1000);  // 8.0: the smaller change (|0| < |-3.01|)
    EXPECT_EQ(iTunNORMTag::usedNormValue(values, 0x70600), 2000);  // before 8.0: the stronger attenuation

    int louder[10] = {400, 300, 2500, 2500, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(iTunNORMTag::usedNormValue(louder, 0x90000), 400);   // the larger of values 0 and 1
    // 400 on 1000 is +3.98 dB and 2500 on 2500 is 0 dB; 0 dB is the smaller change and reads as
    // 1000.
    EXPECT_EQ(iTunNORMTag::usedNormValue(louder, 0x80000), 1000);  // second scale says 0 dB, the smaller change
    EXPECT_EQ(iTunNORMTag::usedNormValue(louder, 0x70000), 1000);
}

TEST(iTunNORMConversions, AppliedChangeUsesThePeakFromVersion8On) {
    // maxPeak takes the larger of the two peak values, 32768 and 100.
    int values[10] = {501, 501, 1253, 1253, 0, 0, 32768, 100, 0, 0};
    EXPECT_EQ(iTunNORMTag::maxPeak(values), 32768);
    EXPECT_NEAR(iTunNORMTag::appliedDBChange(values, 0xC0000), -1.0, 1e-9);
    // Before 8.0 the peak is ignored, and the 501/1253 pair gives its 3 dB.
    EXPECT_NEAR(iTunNORMTag::appliedDBChange(values, 0x70000), 3.0, 0.01);
}

TEST(iTunNORMConversions, TextRoundTripKeepsBitPatterns) {
    int values[10] = {1000, 1000, 2500, 2500, -1, 0x7FFFFFFF, 0, 0xABCDEF, 0, 1};
    std::string text = iTunNORMTag::textFromValues(values);
    // Each value becomes a space and eight upper-case hex digits of its 32-bit pattern, so -1 is
    // FFFFFFFF; the second parse shows that lower-case digits are read too.
    EXPECT_EQ(text, " 000003E8 000003E8 000009C4 000009C4 FFFFFFFF 7FFFFFFF 00000000 00ABCDEF 00000000 00000001");
    int back[10];
    iTunNORMTag::valuesFromText(text.c_str(), back);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(back[i], values[i]) << i;
    iTunNORMTag::valuesFromText(" 000003e8 000003e8 000009c4 000009c4 ffffffff 00000000 00000000 00000000 00000000 00000000", back);
    EXPECT_EQ(back[0], 1000);
    EXPECT_EQ(back[4], -1);
}
