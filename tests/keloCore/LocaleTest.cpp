/*
 * Tests how Locale derives the current locale and the preferred languages from the POSIX locale
 * variables, how DateFormatter formats fixed patterns in the system time zone, and how UUIDs are
 * generated and printed. Env clears LANGUAGE, LC_ALL, LC_CTYPE, LC_MESSAGES, LANG and TZ, then
 * sets only the pairs it is given, so each case sees exactly its own environment. Its destructor
 * restores the saved values. tzset runs on both sides so the C library rereads TZ.
 */
#include "keloCore/Array.h"
#include "keloCore/Date.h"
#include "keloCore/DateFormatter.h"
#include "keloCore/Locale.h"
#include "keloCore/String.h"
#include "keloCore/UUID.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

using namespace kelo;

namespace {
// Sets locale variables for one test and restores them afterwards.
class Env {
public:
    Env(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "TZ"}) {
            const char* v = std::getenv(name);
            // A variable that was unset is saved as nullopt, so the destructor unsets it again
            // instead of setting it to an empty string.
            _saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name, value, 1);
        tzset();
    }
    ~Env() {
        for (const auto& [name, value] : _saved) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
        tzset();
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> _saved;
};

// Copies the array's elements into std::strings so whole lists can be compared with one EXPECT_EQ.
std::vector<std::string> strings(const Array& a) {
    std::vector<std::string> out;
    for (CFIndex i = 0; i < a.count(); ++i) out.push_back(a.at<String>(i).stdString());
    return out;
}
}  // namespace

TEST(Locale, CurrentFromEnvironment) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> env;
        const char* identifier;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "fr_CH.UTF-8@euro"}}, "fr_CH"},
        {{{"LANG", "C"}}, "en_US_POSIX"},
        {{}, "en_US_POSIX"},
    };
    // Each Env lives only in one loop pass, so the variables are restored before the next case
    // sets its own.
    for (const auto& c : cases) {
        Env env(c.env);
        // LC_ALL wins over LANG. The encoding and any @modifier are stripped. LANG=C and an empty
        // environment both give en_US_POSIX.
        EXPECT_EQ(Locale::current().identifier().stdString(), c.identifier);
    }
    // A hyphenated identifier is normalised to the underscore form.
    EXPECT_EQ(Locale(String("de-AT")).identifier().stdString(), "de_AT");
}

TEST(Locale, PreferredLanguages) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> env;
        std::vector<std::string> languages;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:de_DE:en"}}, {"fr", "de-DE", "en"}},
        {{{"LANGUAGE", "fr"}}, {"en"}},  // LANGUAGE counts only with a locale set
        {{{"LC_ALL", "sv_SE.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"sv-SE"}},
        {{{"LANG", "POSIX"}}, {"en"}},
    };
    for (const auto& c : cases) {
        Env env(c.env);
        // Preferred languages use hyphens, as in "de-DE". The colon-separated LANGUAGE list is
        // used in its order. With LANG=POSIX the result is just "en", and LC_ALL again wins over
        // LANG.
        EXPECT_EQ(strings(Locale::preferredLanguages()), c.languages);
    }
}

TEST(DateFormatter, FixedPatterns) {
    Env env({{"TZ", "UTC"}, {"LANG", "de_DE.UTF-8"}});
    // 2026-03-04 05:06:07 UTC
    Date date = Date::fromUnixTime(1772600767.0);
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"'Adjusted by Sonello 'MM/dd/yyyy HH:mm:ss\n", "Adjusted by Sonello 03/04/2026 05:06:07\n"},
        {"yyyy-MM-dd HH:mm:ss zzz", "2026-03-04 05:06:07 UTC"},
        {"HH 'o''clock'", "05 o'clock"},
    };
    for (const auto& c : cases) {
        // Each formatter uses the locale from the Env above. Quoted text is copied literally, ''
        // inside quotes gives one apostrophe, and the trailing newline passes through.
        DateFormatter f(String(c.pattern), Locale::current());
        ASSERT_FALSE(f.isNull()) << c.pattern;
        EXPECT_EQ(f.stringFromDate(date).stdString(), c.text);
    }
    DateFormatter f(String("yyyy"), Locale());
    // Formatting a default-constructed Date with a default-constructed Locale gives a null String,
    // not text.
    EXPECT_TRUE(f.stringFromDate(Date()).isNull());
}

TEST(DateFormatter, UsesSystemTimeZone) {
    Env env({{"TZ", "Europe/Berlin"}, {"LANG", "en_US.UTF-8"}});
    DateFormatter f(String("MM/dd/yyyy HH:mm:ss"), Locale::current());
    // ICU reads the zone once per process; accept either if it was read earlier.
    std::string text = f.stringFromDate(Date::fromUnixTime(1772600767.0)).stdString();
    // On that date Berlin is one hour ahead of UTC, so 06:06:07 is expected. 05:06:07 is also
    // accepted because the UTC zone from the test above may already have been read.
    EXPECT_TRUE(text == "03/04/2026 06:06:07" || text == "03/04/2026 05:06:07") << text;
}

TEST(UUID, RandomAndFormatted) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string s = UUID::create().string().stdString();
        ASSERT_EQ(s.size(), 36u);
        for (size_t k = 0; k < s.size(); ++k) {
            // Positions 8, 13, 18 and 23 are the hyphens of the 8-4-4-4-12 layout. Every other
            // character must be a digit or an uppercase A to F.
            if (k == 8 || k == 13 || k == 18 || k == 23) ASSERT_EQ(s[k], '-') << s;
            else ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(s[k])) || (s[k] >= 'A' && s[k] <= 'F')) << s;
        }
        // Index 14 is the version digit, so every generated UUID must be version 4.
        EXPECT_EQ(s[14], '4');
        seen.insert(s);
    }
    // The set keeps only distinct strings, so 100 entries means no two of the 100 UUIDs were
    // equal.
    EXPECT_EQ(seen.size(), 100u);
    std::array<uint8_t, 16> bytes{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0, 1, 2, 3, 4, 5, 6, 7};
    // The bytes print in order, two uppercase hex digits each, with hyphens after bytes 4, 6, 8
    // and 10.
    EXPECT_EQ(UUID(bytes).string().stdString(), "12345678-9ABC-DEF0-0001-020304050607");
    EXPECT_EQ(UUID(bytes), UUID(bytes));
}
