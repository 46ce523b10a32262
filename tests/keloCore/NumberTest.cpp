/*
 * Tests Number: which type each constructor stores, how values convert to other widths, and that
 * equality and hashing go by numeric value across integer widths and doubles. It also tests
 * Boolean values, and that construction with checkedCFType gives null when the object is of the
 * other type.
 */
#include "keloCore/Boolean.h"
#include "keloCore/Number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelo;

TEST(Number, StoredTypeFollowsConstructor) {
    EXPECT_EQ(Number(int16_t(3)).type(), NumberType::SInt16);
    EXPECT_EQ(Number(int32_t(3)).type(), NumberType::SInt32);
    EXPECT_EQ(Number(int64_t(3)).type(), NumberType::SInt64);
    EXPECT_EQ(Number(3ll).type(), NumberType::SInt64);
    EXPECT_EQ(Number(3.0).type(), NumberType::Float64);
    // An unsigned 32-bit value above INT32_MAX keeps its full value when read back as 64 bits.
    EXPECT_EQ(Number(uint32_t(4000000000u)).int64Value(), 4000000000ll);
    // An unsigned 16-bit value above INT16_MAX likewise keeps its value in 32 bits.
    EXPECT_EQ(Number(uint16_t(60000)).int32Value(), 60000);
}

TEST(Number, ConversionsAreValueCasts) {
    struct Case {
        Number n;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        double d;
    } cases[] = {
        {Number(2.9), 2, 2, 2, 2.9},
        {Number(-2.9), -2, -2, -2, -2.9},
        {Number(int64_t(0x123456789ABCDEFll)), int16_t(0xCDEF), int32_t(0x89ABCDEF), 0x123456789ABCDEFll, double(0x123456789ABCDEFll)},
        {Number(int64_t(0x18000)), int16_t(-32768), 0x18000, 0x18000, 98304.0},
        {Number(int32_t(-1)), -1, -1, -1, -1.0},
        {Number(int16_t(-5)), -5, -5, -5, -5.0},
        {Number(1e30), -1, -1, std::numeric_limits<int64_t>::max(), 1e30},
        {Number(std::nan("")), 0, 0, 0, std::nan("")},
    };
    // Doubles truncate toward zero. Narrower integer reads keep the low bits, so 0x18000 read as
    // int16 is -32768. A double beyond every range reads as -1 in 16 and 32 bits but saturates to
    // INT64_MAX in 64 bits. NaN reads as 0.
    for (const auto& c : cases) {
        EXPECT_EQ(c.n.int16Value(), c.i16) << c.n.description();
        EXPECT_EQ(c.n.int32Value(), c.i32) << c.n.description();
        // intValue gives the same result as the 32-bit conversion.
        EXPECT_EQ(c.n.intValue(), c.i32) << c.n.description();
        EXPECT_EQ(c.n.int64Value(), c.i64) << c.n.description();
        // NaN never equals itself, so it is checked with isnan instead of EXPECT_DOUBLE_EQ.
        if (std::isnan(c.d))
            EXPECT_TRUE(std::isnan(c.n.doubleValue()));
        else
            EXPECT_DOUBLE_EQ(c.n.doubleValue(), c.d);
    }
}

TEST(Number, EqualityByValueAcrossWidths) {
    EXPECT_EQ(Number(int16_t(7)), Number(int64_t(7)));
    EXPECT_EQ(Number(7), Number(7.0));
    // Numbers that compare equal across integer and double also hash alike.
    EXPECT_EQ(Number(7).hash(), Number(7.0).hash());
    EXPECT_NE(Number(7), Number(7.5));
    // A Boolean never equals a Number, even true and 1.
    EXPECT_NE(Number(1), Boolean(true));
    // Positive and negative zero compare equal.
    EXPECT_EQ(Number(0.0), Number(-0.0));
}

TEST(Boolean, ValuesAndTypeChecks) {
    EXPECT_TRUE(Boolean(true).value());
    EXPECT_FALSE(Boolean(false).value());
    EXPECT_EQ(Boolean(true), Boolean(true));
    EXPECT_NE(Boolean(true), Boolean(false));
    // checkedCFType gives a null object when the source has a different type, and a valid one when
    // the type matches.
    EXPECT_TRUE(Boolean(checkedCFType, Number(1)).isNull());
    EXPECT_TRUE(Number(checkedCFType, Boolean(true)).isNull());
    EXPECT_FALSE(Boolean(checkedCFType, Boolean(false)).isNull());
}
