/*
 * Checks the printf-style formatter and the String constructors built on it. Plain conversions
 * must match printf's own output. %@ prints an object's description, or "(null)" for a null
 * pointer or a null object. %n is accepted but never written through. The two helpers pass their
 * arguments on as a va_list, so the formatV and withFormatVA paths get the same checks as the
 * variadic entry points.
 */
#include "keloCore/Array.h"
#include "keloCore/Format.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"

#include <gtest/gtest.h>

#include <cstdarg>

using namespace kelo;

namespace {
// Packs the variadic arguments into a va_list so the test reaches formatV rather than the variadic
// format. va_end may only run after formatV has consumed args.
std::string viaVA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = formatV(format, args);
    va_end(args);
    return s;
}

// Same as viaVA but through the String constructor tagged withFormatVA, so a String result is
// built from a va_list.
String stringViaVA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    String s(withFormatVA, format, args);
    va_end(args);
    return s;
}
}  // namespace

TEST(Format, ObjectConversion) {
    String name("M\xC3\xBCller");
    String null;
    const CFObject* none = nullptr;
    // %@ reads a CFObject pointer from the varargs, so the String is passed as a pointer to its
    // base type.
    EXPECT_EQ(viaVA("[%@]", static_cast<const CFObject*>(&name)), "[M\xC3\xBCller]");
    EXPECT_EQ(viaVA("[%@]", none), "[(null)]");
    EXPECT_EQ(viaVA("[%@]", static_cast<const CFObject*>(&null)), "[(null)]");
    EXPECT_EQ(format("%@ has %d tracks", name, 12), "M\xC3\xBCller has 12 tracks");
    EXPECT_EQ(format("%@", Number(2.5)), "2.5");
    EXPECT_EQ(format("%@", Number(-7)), "-7");
    // Width and the minus flag apply to the object's description as they do to %s: "ab" is padded
    // on the right to 8 columns before the '|'.
    EXPECT_EQ(format("%-8@|", String("ab")), "ab      |");
    Array list{String("x"), Number(1)};
    // An array prints as a parenthesised list, one element per line indented by four spaces, with
    // commas between elements.
    EXPECT_EQ(format("%@", list), "(\n    x,\n    1\n)");
}

TEST(Format, PrintfConversions) {
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {format("%d|%5d|%-3d|", 42, -7, 1), "42|   -7|1  |"},
        {format("%lld %llX", -9000000000ll, 0xABCDEF0123ull), "-9000000000 ABCDEF0123"},
        {format("%08llX", 0x1Full), "0000001F"},
        {format("%s and %s", "one", "two"), "one and two"},
        {format("%.3lfs", 1.23456), "1.235s"},
        {format("%+.1lf dB", -3.04), "-3.0 dB"},
        {format("%*d", 4, 7), "   7"},
        {format("%c%%", 'x'), "x%"},
        {format("%zu %hd %u", size_t(5), short(-2), 4000000000u), "5 -2 4000000000"},
        {format("%ld %lu", -5L, 6UL), "-5 6"},
        {format("%x %o %e", 255u, 8u, 1.5), "ff 10 1.500000e+00"},
        {format("no args"), "no args"},
        {format("dangling %"), "dangling %"},
    };
    // The last case shows that a lone '%' at the end of the format is copied as text instead of
    // starting a conversion.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    std::string long1000(1000, 'z');
    // A 1000-character argument checks that the output is not cut at some fixed buffer size.
    EXPECT_EQ(format("%s!", long1000.c_str()), long1000 + "!");
}

TEST(Format, NeverWritesThroughPercentN) {
    int target = 1234;
    // The %n is dropped from the output and target keeps 1234, so the pointer argument is consumed
    // but never written to.
    EXPECT_EQ(format("ab%nc", &target), "abc");
    EXPECT_EQ(target, 1234);
}

TEST(Format, StringConstructors) {
    String s(withFormat, "[%s %.3lfs] %@", "Main", 0.5, String("hello"));
    EXPECT_EQ(s.stdString(), "[Main 0.500s] hello");
    EXPECT_EQ(stringViaVA("%d-%@", 3, static_cast<const CFObject*>(&s)).stdString(), "3-[Main 0.500s] hello");
    // The format may itself be a String; the non-ASCII UTF-8 after the conversion is kept byte for
    // byte.
    String fromStringFormat(withFormat, String("%d \xC3\xA9"), 7);
    EXPECT_EQ(fromStringFormat.stdString(), "7 \xC3\xA9");
}
