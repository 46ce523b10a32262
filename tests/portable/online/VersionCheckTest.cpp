#include "portable/online/VersionCheck.h"

#include <gtest/gtest.h>

TEST(VersionCheck, ComparesDottedNumbersFromTheLeftWithMissingPartsAsZero) {
    struct Case {
        const char* a;  // null: a null text
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0},    {"1.10", "1.9", 1},  {"1.9", "1.10", -1}, {"3.9.0", "3.9.0", 0},
        {"2.0", "1.9.9", 1},    {"1.4", "1.1", 3},   {"3.9.0", "3.8", 1}, {nullptr, "3.9.0", -3},
        {nullptr, nullptr, 0},  {"", "0", 0},        {"4", nullptr, 4},   {"1.2.3.4", "1.2.3", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "null") + " vs " + (c.b ? c.b : "null"));
        const kelo::String a = c.a ? kelo::String(c.a) : kelo::String();
        const kelo::String b = c.b ? kelo::String(c.b) : kelo::String();
        EXPECT_EQ(VersionCheck::compareVersionNumbers(a, b), c.expected);
    }
}
