/*
 * Tests the static text helpers of FilterAndSortable and the sorting of a small subclass under
 * SortOptions. The text helpers covered are cleaning with its shared cache, case-insensitive
 * comparison that puts empty texts last, precomputed sort keys, substring search and search-string
 * splitting. Item supplies only a per-criterion compare and word matching. The library combines
 * criteria, direction and an identity tie-break on top of them. The options helper feeds criteria
 * in reverse order, so the first criterion a test lists ends up primary.
 */
#include "portable/presentation/FilterAndSortable.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

using kelo::String;

// A null pointer becomes a default String, which the tests treat as the null text, distinct from
// "".
String S(const char* utf8) { return utf8 ? String(utf8) : String(); }

// An item with one text per criterion and searchable words.
class Item : public FilterAndSortable {
public:
    Item(std::string label, const char* title, int number = 0) : label(std::move(label)), title(S(title)), number(number) {}
    // A word matches if it occurs in either the title or the label.
    bool matchesSearchStringWord(const String& word) const override {
        return containsCaseInsensitive(title, word) || containsCaseInsensitive(String(label), word);
    }
    using FilterAndSortable::compare;
    int compare(const FilterAndSortable& o, int32_t criterium) const override {
        // Assumes both sides are Items, as in every list these tests sort.
        const auto& other = static_cast<const Item&>(o);
        // The title criterion uses the cleaning comparison, the genre criterion the number
        // difference (2 - 1 = 1), and any other criterion ties.
        if (criterium == iTunesTrackSortCriteriumTitle) return caseInsensitiveCompareEmptyBehind(title, other.title, true);
        if (criterium == iTunesTrackSortCriteriumGenre) return number - other.number;
        return 0;
    }
    std::string label;
    String title;
    int number;
};

// Works for both vectors and lists of item pointers.
template <class C>
std::vector<std::string> labels(const C& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->label);
    return out;
}

std::shared_ptr<SortOptions> options(std::vector<int32_t> criteria, bool descending) {
    auto o = std::make_shared<SortOptions>();
    // Each setPrimaryCriterium puts its criterion first, so feeding {Title, Genre} backwards sets
    // Genre, then Title, leaving Title primary and Genre second.
    for (auto it = criteria.rbegin(); it != criteria.rend(); ++it) o->setPrimaryCriterium(*it);
    o->setDescending(descending);
    return o;
}

}  // namespace

TEST(FilterAndSortable, CleanedStringKeepsLettersDigitsAndEverythingOutsideAscii) {
    struct Case {
        const char* text;
        const char* cleaned;
    } cases[] = {
        {"", ""},
        {"Abc 123", "Abc123"},
        {"  The Beatles!", "TheBeatles"},
        {"AC/DC", "ACDC"},
        {"...", ""},
        {"\t\x01~", ""},
        {"Édith Piaf — «Live»", "ÉdithPiaf—«Live»"},
        {"Björk_(Remix)", "BjörkRemix"},
        {"日本語 ok", "日本語ok"},
        {"\xF0\x9F\x8E\xB5 Song", "\xF0\x9F\x8E\xB5Song"},  // outside the Basic Multilingual Plane
    };
    for (const auto& c : cases) {
        String cleaned = FilterAndSortable::createCleanedString(S(c.text));
        EXPECT_EQ(cleaned.stdString(), c.cleaned) << c.text;
        // Asked again, the cached result is the same.
        EXPECT_EQ(FilterAndSortable::createCleanedString(S(c.text)).stdString(), c.cleaned) << c.text;
    }
    // A null text stays null after cleaning rather than becoming empty.
    EXPECT_TRUE(FilterAndSortable::createCleanedString(String()).isNull());
}

// The cache is keyed by content: two String objects with equal text add one entry, and a third
// text adds another, +2 in all. The size is read first because the cache is shared across tests
// and never emptied here.
TEST(FilterAndSortable, CleaningCacheHoldsEachDistinctTextOnce) {
    const size_t before = FilterAndSortable::cleaningCacheSize();
    String a("cache test: one"), b(std::string("cache test: one"));  // equal texts, different objects
    FilterAndSortable::createCleanedString(a);
    FilterAndSortable::createCleanedString(b);
    FilterAndSortable::createCleanedString(String("cache test: two"));
    EXPECT_EQ(FilterAndSortable::cleaningCacheSize(), before + 2);
}

TEST(FilterAndSortable, CaseInsensitiveCompareEmptyBehind) {
    struct Case {
        const char* a;
        const char* b;
        bool clean;
        int expected;
    } cases[] = {
        // Null and empty texts come after everything else and equal each other.
        {nullptr, nullptr, true, 0},
        {nullptr, "", true, 0},
        {"", "a", true, 1},
        {nullptr, "a", false, 1},
        {"a", nullptr, true, -1},
        {"a", "", false, -1},
        // Case does not matter before the literal tie-break.
        {"abc", "ABD", true, -1},
        {"ABD", "abc", true, 1},
        // Numbers compare by value.
        {"Track 2", "Track 10", true, -1},
        {"Track 10", "track 2", true, 1},
        {"Track 2", "Track 10", false, -1},
        // Cleaned forms first: punctuation and spaces are ignored...
        {"The-End", "Theater", true, 1},
        {"The-End", "Theater", false, -1},
        {"a b", "ab", true, -1},  // ...equal cleaned forms: the full texts decide (space before b)
        {"ab", "a b", true, 1},
        {"a.c", "ab", true, 1},   // "ac" after "ab"
        {"a.c", "ab", false, -1}, // '.' before 'b' without cleaning
        // A text of only punctuation sorts after every text with a letter or digit.
        {"!!!", "zzz", true, 1},
        {"zzz", "!!!", true, -1},
        {"!!!", "???", true, -1},
        {"!!!", "zzz", false, -1},
        // Cleaning keeps accented letters: É is not E.
        {"Étoile", "Etoile", true, 1},
        {"Etoile", "Étoile", true, -1},
        // Composed and decomposed forms are equal under the sorting flags;
        // the literal comparison orders them.
        {"Beyonc\xC3\xA9", "Beyonce\xCC\x81", true, 1},
        // Equal texts and only-case differences.
        {"Same", "Same", true, 0},
        {"same", "Same", true, 1},
        {"Same", "same", true, -1},
    };
    // The clean flag decides whether cleaned forms are compared before the full texts, as the
    // "The-End" and "a.c" rows show.
    for (const auto& c : cases) {
        EXPECT_EQ(FilterAndSortable::caseInsensitiveCompareEmptyBehind(S(c.a), S(c.b), c.clean), c.expected)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << " clean " << c.clean;
    }
}

// A fresh SortOptions has no criterion: primaryCriterium returns false and leaves its output
// untouched, and the order is ascending.
TEST(FilterAndSortable, SortOptionsKeepEachCriterionOnceWithTheLatestFirst) {
    SortOptions o;
    int32_t primary = -1;
    EXPECT_FALSE(o.primaryCriterium(primary));
    EXPECT_EQ(primary, -1);
    EXPECT_FALSE(o.descending());

    SortOptions single(iTunesTrackSortCriteriumGenre);
    EXPECT_EQ(single.criteria(), std::vector<int32_t>{iTunesTrackSortCriteriumGenre});

    o.setPrimaryCriterium(iTunesTrackSortCriteriumAlbum);
    o.setPrimaryCriterium(iTunesTrackSortCriteriumTitle);
    // Setting Album again moves it to the front instead of adding a second entry.
    o.setPrimaryCriterium(iTunesTrackSortCriteriumAlbum);
    EXPECT_EQ(o.criteria(), (std::vector<int32_t>{iTunesTrackSortCriteriumAlbum, iTunesTrackSortCriteriumTitle}));
    ASSERT_TRUE(o.primaryCriterium(primary));
    EXPECT_EQ(primary, iTunesTrackSortCriteriumAlbum);
    o.removeCriterium(iTunesTrackSortCriteriumAlbum);
    o.removeCriterium(iTunesTrackSortCriteriumArtist);  // not present: no change
    EXPECT_EQ(o.criteria(), std::vector<int32_t>{iTunesTrackSortCriteriumTitle});
}

// "(...)" cleans to nothing but is not empty, so it sorts after every titled item and ahead of the
// null and empty pair.
TEST(FilterAndSortable, SortingPutsEmptyTextsLastAscendingAndFirstDescending) {
    std::vector<std::shared_ptr<Item>> items = {
        std::make_shared<Item>("empty", ""),        std::make_shared<Item>("b10", "Song 10"),
        std::make_shared<Item>("null", nullptr),    std::make_shared<Item>("b2", "song 2"),
        std::make_shared<Item>("punct", "(...)"),   std::make_shared<Item>("a", "A-ha"),
    };
    FilterAndSortable::sortVector(items, options({iTunesTrackSortCriteriumTitle}, false));
    auto asc = labels(items);
    EXPECT_EQ(std::vector<std::string>(asc.begin(), asc.begin() + 4), (std::vector<std::string>{"a", "b2", "b10", "punct"}));
    // The two empty ones follow, in the order of their identities.
    EXPECT_EQ(std::vector<std::string>(asc.begin() + 4, asc.end()).size(), 2u);

    // Descending reverses every level, the identity tie-break included, so the two empty texts
    // come first.
    FilterAndSortable::sortVector(items, options({iTunesTrackSortCriteriumTitle}, true));
    auto desc = labels(items);
    std::vector<std::string> reversed(asc.rbegin(), asc.rend());
    EXPECT_EQ(desc, reversed);

    // sortList must give the same order as sortVector.
    std::list<std::shared_ptr<Item>> list(items.begin(), items.end());
    FilterAndSortable::sortList(list, options({iTunesTrackSortCriteriumTitle}, false));
    EXPECT_EQ(labels(list), asc);
}

// x and y tie on title and are separated by number, 1 before 2; z1 and z2 tie on both and are
// ordered by object identity.
TEST(FilterAndSortable, LaterCriteriaBreakTiesAndIdentityBreaksTheRest) {
    auto x = std::make_shared<Item>("x", "same", 2);
    auto y = std::make_shared<Item>("y", "same", 1);
    auto z1 = std::make_shared<Item>("z1", "zed", 5);
    auto z2 = std::make_shared<Item>("z2", "zed", 5);
    // The identity tie-break follows pointer order, so the expected order has to be worked out at
    // run time.
    const bool z1First = z1.get() < z2.get();
    std::vector<std::shared_ptr<Item>> items = {z2, x, z1, y};

    FilterAndSortable::sortVector(items, options({iTunesTrackSortCriteriumTitle, iTunesTrackSortCriteriumGenre}, false));
    EXPECT_EQ(labels(items), (std::vector<std::string>{"y", "x", z1First ? "z1" : "z2", z1First ? "z2" : "z1"}));
    FilterAndSortable::sortVector(items, options({iTunesTrackSortCriteriumTitle, iTunesTrackSortCriteriumGenre}, true));
    EXPECT_EQ(labels(items), (std::vector<std::string>{z1First ? "z2" : "z1", z1First ? "z1" : "z2", "x", "y"}));

    // Without criteria only the identities order.
    SortOptions none;
    // An object equals itself. Two different objects compare by address, and descending flips that
    // result.
    EXPECT_EQ(x->compare(*x, none), 0);
    EXPECT_EQ(x->compare(*y, none), x.get() < y.get() ? -1 : 1);
    none.setDescending(true);
    EXPECT_EQ(x->compare(*y, none), x.get() < y.get() ? 1 : -1);
}

TEST(FilterAndSortable, SortingWithoutOptionsChangesNothing) {
    std::vector<std::shared_ptr<Item>> items = {std::make_shared<Item>("b", "b"), std::make_shared<Item>("a", "a")};
    // With null options both sorts leave the order as given.
    FilterAndSortable::sortVector(items, nullptr);
    EXPECT_EQ(labels(items), (std::vector<std::string>{"b", "a"}));
    std::list<std::shared_ptr<Item>> list(items.begin(), items.end());
    FilterAndSortable::sortList(list, nullptr);
    EXPECT_EQ(labels(list), (std::vector<std::string>{"b", "a"}));
}

// Each space-separated word must occur in the title or the label, and an empty or all-space search
// matches. "nightdrive" fails because the text has a space there, while "ight" and "riv" are both
// found.
TEST(FilterAndSortable, SearchNeedsEveryWordSomewhere) {
    Item item("Upbeat Trio", "Night Drive");
    struct Case {
        const char* search;
        bool matches;
    } cases[] = {
        {nullptr, true},       {"", true},           {"   ", true},
        {"night", true},       {"BEAT", true},       {"night trio", true},
        {"  drive   up ", true}, {"night jazz", false}, {"jazz", false},
        {"nightdrive", false}, {"ight riv", true},
    };
    for (const auto& c : cases) EXPECT_EQ(item.matchesSearchString(S(c.search)), c.matches) << (c.search ? c.search : "(null)");
}

TEST(FilterAndSortable, SplitSearchStringSkipsEmptyWords) {
    auto words = FilterAndSortable::splitSearchString(String("  a  bc d "));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].stdString(), "a");
    EXPECT_EQ(words[1].stdString(), "bc");
    EXPECT_EQ(words[2].stdString(), "d");
    // A null text gives no words at all.
    EXPECT_TRUE(FilterAndSortable::splitSearchString(String()).empty());
    // Only spaces separate words; a tab belongs to the word.
    EXPECT_EQ(FilterAndSortable::splitSearchString(String("a\tb")).size(), 1u);
}

// Matching folds case without dropping accents: "Edith" does not contain "édith", but "Straße"
// contains "STRASSE", and an empty word is never found.
TEST(FilterAndSortable, ContainsCaseInsensitive) {
    struct Case {
        const char* text;
        const char* word;
        bool found;
    } cases[] = {
        {"Upbeat Trio", "beat", true},
        {"Upbeat Trio", "TRIO", true},
        {"Upbeat Trio", "trios", false},
        {"Upbeat", "", false},
        {nullptr, "a", false},
        {"ab", "abc", false},
        {"Édith Piaf", "édith", true},
        {"ÉDITH", "édith", true},
        {"Edith", "édith", false},
        {"Stra\xC3\x9F" "e", "STRASSE", true},
        {"Caf\xC3\xA9 del Mar", "DEL", true},
        {"\xF0\x9F\x8E\xB5 Tune", "tune", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilterAndSortable::containsCaseInsensitive(S(c.text), S(c.word)), c.found)
            << (c.text ? c.text : "(null)") << " / " << c.word;
}

// SortKey::make precomputes a key, and comparing two keys must agree with the cleaning comparison
// for every ordered pair of these texts, null and empty included.
TEST(FilterAndSortable, SortKeysCompareLikeTheCleaningComparison) {
    const char* texts[] = {nullptr, "", "!!!", "???", "a", "A", "a b", "ab", "a.c", "Track 2", "track 10", "Track 02",
                           "The-End", "Theater", "Étoile", "Etoile", "étoile", "Beyonc\xC3\xA9", "Beyonce\xCC\x81",
                           "Stra\xC3\x9F" "e", "STRASSE", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5 a", "日本", "Ωmega", "ωmega",
                           "x9y", "x10y", "x 9 y"};
    for (const char* a : texts) {
        for (const char* b : texts) {
            auto ka = FilterAndSortable::SortKey::make(S(a)), kb = FilterAndSortable::SortKey::make(S(b));
            EXPECT_EQ(FilterAndSortable::compareSortKeys(ka, kb),
                      FilterAndSortable::caseInsensitiveCompareEmptyBehind(S(a), S(b), true))
                << (a ? a : "(null)") << " vs " << (b ? b : "(null)");
        }
    }
}

// containsCaseInsensitive must agree with the String class's own case-insensitive rangeOf, where
// kCFNotFound means no match, across special casing, ligatures, titlecase letters and
// supplementary-plane letters.
TEST(FilterAndSortable, ContainsCaseInsensitiveAgreesWithTheToolkitSearch) {
    const char* texts[] = {"Straße", "STRASSE", "Ǆemal", "ǅemal", "ǆ", "İstanbul", "istanbul", "Ωmega", "ΣΊΣΥΦΟΣ",
                           "σίσυφος", "ﬁle", "FILE", "\xF0\x90\x90\x80 Deseret", "\xF0\x90\x90\xA8", "Café", "cafe\xCC\x81"};
    const char* words[] = {"ss", "SS", "s", "ǆ", "Ǆ", "i", "İ", "ω", "Σ", "ς", "fi", "ﬁ", "\xF0\x90\x90\xA8", "é", "e"};
    for (const char* t : texts)
        for (const char* w : words)
            EXPECT_EQ(FilterAndSortable::containsCaseInsensitive(S(t), S(w)),
                      S(t).rangeOf(S(w), kelo::kCFCompareCaseInsensitive).location != kelo::kCFNotFound)
                << t << " / " << w;
}
