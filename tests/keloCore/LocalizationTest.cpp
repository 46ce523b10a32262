/*
 * Tests string localization: which table String::localized picks from LANG and LANGUAGE, and that
 * the shipped tables parse and every key in any language also exists in English. It also covers
 * the parser for the quoted "key" = "text"; file format with its exact error messages, and the
 * support scanner that finds localized keys in source text. LanguageEnv clears LANGUAGE, LC_ALL,
 * LC_MESSAGES and LANG, sets only the values it is given, and restores the earlier values in its
 * destructor.
 */
#include "keloCore/Localization.h"
#include "keloCore/String.h"

#include "../support/LocalizedKeyScanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace kelo;

namespace {
class LanguageEnv {
public:
    LanguageEnv(const char* lang, const char* language = nullptr) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(name);
            _saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        // A null lang or language leaves that variable unset, so cases can test a missing LANG or
        // LANGUAGE.
        if (lang) setenv("LANG", lang, 1);
        if (language) setenv("LANGUAGE", language, 1);
    }
    ~LanguageEnv() {
        for (const auto& [name, value] : _saved) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> _saved;
};
}  // namespace

TEST(Localization, LooksUpTheUsersLanguage) {
    struct Case {
        const char* lang;
        const char* language;
        const char* key;
        const char* text;
    } cases[] = {
        {"en_US.UTF-8", nullptr, "Cancel", "Cancel"},
        {"de_DE.UTF-8", nullptr, "Cancel", "Abbrechen"},
        {"de_AT.UTF-8", nullptr, "Loading iTunes Library", "Musikmediathek wird geladen"},
        {"en_US.UTF-8", "de:en", "Cancel", "Abbrechen"},
        {"fr_FR.UTF-8", nullptr, "Cancel", "Cancel"},  // no French table: English
        {"C", nullptr, "Cancel", "Cancel"},
        {"de_DE.UTF-8", nullptr, "No such key anywhere", "No such key anywhere"},
    };
    // Regional variants such as de_AT fall back to the German table. LANGUAGE "de:en" overrides an
    // English LANG. A language without a table, the C locale, or a key missing everywhere all give
    // the key text itself.
    for (const auto& c : cases) {
        LanguageEnv env(c.lang, c.language);
        EXPECT_EQ(String::localized(c.key).stdString(), c.text) << c.lang << " " << c.key;
    }
    LanguageEnv env("de_DE.UTF-8");
    // The table can be named explicitly through either the const char* or the String overload. An
    // unknown table name gives the key back unchanged.
    EXPECT_EQ(String::localized("Cancel", "NoSuchTable").stdString(), "Cancel");
    EXPECT_EQ(String::localized(String("Cancel"), String("Localizable")).stdString(), "Abbrechen");
}

TEST(Localization, TablesAreWellFormedAndEnglishIsComplete) {
    // problems() returns an empty list when every table parsed without error.
    EXPECT_EQ(Localization::problems(), std::vector<std::string>{});
    for (const auto& lang : Localization::languages()) {
        for (const auto& key : Localization::keys(lang, "Localizable"))
            EXPECT_FALSE(Localization::lookup("en", "Localizable", key).isNull()) << lang << ": " << key;
    }
}

TEST(Localization, ParsesTheFileFormat) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
    ASSERT_TRUE(Localization::parseStrings(
        "\xEF\xBB\xBF/* comment\n over lines */\n// line comment\n"
        "\"A\" = \"a\";\n\"Quote \\\"x\\\"\"=\"Line\\nTwo \\u00e9 \\uD83C\\uDFB5\" ;\n",
        entries, error))
        << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].first, "Quote \"x\"");
    EXPECT_EQ(entries[1].second, "Line\nTwo \xC3\xA9 \xF0\x9F\x8E\xB5");

    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {"\"A\" = \"a\"\n\"B\" = \"b\";", "line 2: expected ';' after the text of \"A\""},
        {"\"A\" \"a\";", "line 1: expected '=' after \"A\""},
        {"\"A\" = \"a;\n", "line 2: unterminated string"},
        {"/* open", "line 1: unterminated comment"},
        {"\"A\" = \"\\q\";", "line 1: unknown escape \\q"},
    };
    for (const auto& b : bad) {
        // Cleared so every bad case starts from an empty list.
        entries.clear();
        EXPECT_FALSE(Localization::parseStrings(b.text, entries, error)) << b.text;
        EXPECT_EQ(error, b.error);
    }
}

TEST(LocalizedKeyScanner, FindsLiteralAndMarkedKeys) {
    const std::string source = R"(
        auto a = String::localized("Loading iTunes Library");
        auto b = kelo::String::localized( "Cancel" , "Alerts");
        auto c = String::localized(String("OK"), String("Localizable"));
        static const char* kTitle = KELO_LOCALIZABLE("Fixture_Unknown_Title");
        static const char* kOther = KELO_LOCALIZABLE_IN("Say \"hi\"", "Other");
        auto d = String::localized(kTitle);   // a variable: found through its marker
        // localizedDescription(), not a key
    )";
    auto uses = sonello::test::findLocalizedKeys(source, "fixture.cpp");
    std::vector<std::string> got;
    for (const auto& u : uses) got.push_back(u.table + ":" + u.key + "@" + std::to_string(u.line));
    // Sorted so the comparison does not depend on the order in which the scanner reports uses.
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected = {"Alerts:Cancel@3", "Localizable:Fixture_Unknown_Title@5",
                                         "Localizable:Loading iTunes Library@2", "Localizable:OK@4",
                                         "Other:Say \"hi\"@6"};
    EXPECT_EQ(got, expected);

    auto missing = sonello::test::missingEnglishKeys(uses);
    std::vector<std::string> missingKeys;
    for (const auto& u : missing) missingKeys.push_back(u.key);
    std::sort(missingKeys.begin(), missingKeys.end());
    // "Cancel" counts as missing because it was used with the Alerts table. Only keys absent from
    // the English table of the table they were used with are reported.
    EXPECT_EQ(missingKeys, (std::vector<std::string>{"Cancel", "Fixture_Unknown_Title", "Say \"hi\""}));
}

// Every key the application's code uses must be in the English table.
TEST(LocalizedKeyScanner, EnglishTableHasEveryKeyTheCodeUses) {
    // The source root comes from an environment variable the test run must set; without it the
    // test fails instead of passing with nothing scanned.
    const char* root = std::getenv("SONELLO_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    auto uses = sonello::test::scanSourceTree({std::filesystem::path(root) / "keloCore" / "src",
                                               std::filesystem::path(root) / "keloCore" / "include",
                                               std::filesystem::path(root) / "src"});
    // Each missing key is reported with its file and line, so the failure points at the call that
    // uses it.
    for (const auto& u : sonello::test::missingEnglishKeys(uses))
        ADD_FAILURE() << u.file << ":" << u.line << ": key \"" << u.key << "\" (table " << u.table
                      << ") is missing from resources/strings/en/" << u.table << "/";
}
