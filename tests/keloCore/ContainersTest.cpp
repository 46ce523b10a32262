/*
 * Exercises Array, Dictionary and their mutable forms through the public handles. Typed getters
 * return null or the caller's default on a wrong type, an absent key or a bad index. Numeric
 * getters truncate reals toward zero and narrow integers to their low bits. Copies made with
 * asCopy never share edits with their source, and checkedCFType refuses an immutable container
 * where a mutable one is asked for. Randomised and 70000-entry runs check dictionaries against
 * std::map and plain key arithmetic.
 */
#include "keloCore/Array.h"
#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/MutableString.h"
#include "keloCore/Number.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace kelo;

TEST(Array, ListAndIndexAccess) {
    Array a{String("x"), Number(int64_t(1) << 40), Boolean(true)};
    EXPECT_EQ(a.count(), 3);
    EXPECT_EQ(a.at<String>(0).stdString(), "x");
    // A Number read as a String is null, and a String read as int64 gives 0.
    EXPECT_TRUE(a.at<String>(1).isNull());  // wrong type reads as absent
    EXPECT_EQ(a.int64AtIndex(1), int64_t(1) << 40);
    EXPECT_EQ(a.int64AtIndex(0), 0);
    EXPECT_TRUE(a.valueAtIndex(3).isNull());
    // Indexes past either end give a null value.
    EXPECT_TRUE(a.valueAtIndex(-1).isNull());
    EXPECT_EQ(a, (Array{String("x"), Number(int64_t(1) << 40), Boolean(true)}));
    EXPECT_NE(a, (Array{String("x"), Number(1), Boolean(true)}));
    EXPECT_TRUE(a.containsValue(Boolean(true)));
    EXPECT_FALSE(a.containsValue(Boolean(false)));
}

TEST(Array, MutableArray) {
    MutableArray m(0);
    m.add(Number(1));
    m.add(Number(3));
    // Inserting 2 at index 1 and then 0 at index 0 gives 0, 1, 2, 3, checked by index below.
    m.insert(1, Number(2));
    m.insert(0, Number(0));
    ASSERT_EQ(m.count(), 4);
    for (CFIndex i = 0; i < 4; ++i) EXPECT_EQ(m.int64AtIndex(i), i);
    m.remove(0);
    m.remove(10);  // out of range: nothing
    EXPECT_EQ(m.count(), 3);
    EXPECT_EQ(m.int64AtIndex(0), 1);
    // asCopy gives the copy its own storage: adding 9 to it leaves m at 3 entries.
    MutableArray copy(asCopy, m);
    copy.add(Number(9));
    EXPECT_EQ(m.count(), 3);
    EXPECT_EQ(copy.count(), 4);
    // checkedCFType yields null for an immutable Array and accepts a MutableArray.
    EXPECT_TRUE(MutableArray(checkedCFType, Array{Number(1)}).isNull());
    EXPECT_FALSE(MutableArray(checkedCFType, m).isNull());
}

TEST(Array, FromMovedVector) {
    std::vector<CFObject> values;
    for (int i = 0; i < 1000; ++i) values.push_back(Number(i));
    Array a(std::move(values));
    EXPECT_EQ(a.count(), 1000);
    EXPECT_EQ(a.int64AtIndex(999), 999);
}

TEST(Dictionary, CheckedGetters) {
    Dictionary d{
        {String("one"), Number(1)},
        {String("bool"), Boolean(true)},
        {String("real"), Number(2.9)},
        {String("negreal"), Number(-2.9)},
        {String("big"), Number(int64_t(0x123456789ll))},
        {String("name"), String("Song")},
        {String("date"), Date(5.0)},
    };
    // Each case lists the expected results for the defaults false and -1: 2.9 and -2.9 truncate
    // toward zero, and 0x123456789 keeps its low 32 bits, 0x23456789, for int and int32 and its
    // low 16, 0x6789, for int16.
    struct Case {
        const char* key;
        bool boolV;
        int intV;
        int16_t i16;
        int64_t i64;
        double dbl;
    } cases[] = {
        {"one", false, 1, 1, 1, 1.0},  // a number is not a Boolean
        {"bool", true, -1, -1, -1, -1.0},  // a Boolean is not a number
        {"real", false, 2, 2, 2, 2.9},
        {"negreal", false, -2, -2, -2, -2.9},
        {"big", false, 0x23456789, 0x6789, 0x123456789ll, double(0x123456789ll)},
        {"name", false, -1, -1, -1, -1.0},
        {"missing", false, -1, -1, -1, -1.0},
    };
    for (const auto& c : cases) {
        String k(c.key);
        EXPECT_EQ(d.boolForKey(k, false), c.boolV) << c.key;
        EXPECT_EQ(d.intForKey(k, -1), c.intV) << c.key;
        EXPECT_EQ(d.int32ForKey(k, -1), c.intV) << c.key;
        EXPECT_EQ(d.int16ForKey(k, -1), c.i16) << c.key;
        EXPECT_EQ(d.int64ForKey(k, -1), c.i64) << c.key;
        EXPECT_DOUBLE_EQ(d.doubleForKey(k, -1.0), c.dbl) << c.key;
    }
    // With default true the result stays true because "one" holds a number, not a Boolean.
    EXPECT_TRUE(d.boolForKey(String("one"), true));  // default, not the number
    EXPECT_EQ(d.stringForKey(String("name")).stdString(), "Song");
    EXPECT_TRUE(d.stringForKey(String("one")).isNull());
    EXPECT_TRUE(d.dictionaryForKey(String("name")).isNull());
    EXPECT_EQ(d.dateForKey(String("date")).absoluteTime(), 5.0);
    EXPECT_TRUE(d.containsKey(String("name")));
    // Keys match case-sensitively, and a null key is never found.
    EXPECT_FALSE(d.containsKey(String("Name")));
    EXPECT_FALSE(d.containsKey(String()));
    EXPECT_EQ(d.count(), 7);
    EXPECT_EQ(d.allKeys().count(), 7);
}

TEST(Dictionary, DuplicateKeysLaterWins) {
    for (int n : {3, 40}) {
        std::vector<Dictionary::Entry> entries;
        for (int i = 0; i < n; ++i) entries.emplace_back(String(std::to_string(i)), Number(i));
        // Appending "1" again after the numbered keys keeps the count at n and replaces its value
        // with the later string, for both the small and the larger n.
        entries.emplace_back(String("1"), String("later"));
        Dictionary d(std::move(entries));
        EXPECT_EQ(d.count(), n);
        EXPECT_EQ(d.stringForKey(String("1")).stdString(), "later");
        EXPECT_EQ(d.intForKey(String("2"), -1), 2);
    }
}

TEST(Dictionary, EqualityIgnoresOrder) {
    Dictionary a{{String("a"), Number(1)}, {String("b"), Array{String("x")}}};
    // b lists the entries in the other order and holds 1.0 for 1, yet compares equal and hashes
    // the same.
    Dictionary b{{String("b"), Array{String("x")}}, {String("a"), Number(1.0)}};
    Dictionary c{{String("b"), Array{String("y")}}, {String("a"), Number(1)}};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a.hash(), b.hash());
}

TEST(MutableDictionary, CopiesKeysOnInsert) {
    MutableDictionary d(0);
    MutableString key(asCopy, String("Track"));
    d.add(key, Number(1));
    // Changing the key object after add leaves the stored key as "Track", so the dictionary kept
    // its own copy.
    key.append(String(" ID"));
    EXPECT_TRUE(d.containsKey(String("Track")));
    EXPECT_FALSE(d.containsKey(String("Track ID")));
    EXPECT_EQ(d.keyAtIndex(0).stdString(), "Track");
}

TEST(MutableDictionary, AddReplaceRemove) {
    MutableDictionary d(0);
    d.add(String("k"), Number(1));
    d.add(String("k"), Number(2));
    EXPECT_EQ(d.count(), 1);
    EXPECT_EQ(d.intForKey(String("k"), 0), 2);
    d.add(String("k"), CFObject());  // null value removes
    EXPECT_EQ(d.count(), 0);
    // Removing an absent key is a no-op.
    d.remove(String("absent"));
    MutableDictionary copy(asCopy, Dictionary{{String("a"), Number(1)}});
    copy.add(String("b"), Number(2));
    EXPECT_EQ(copy.count(), 2);
    EXPECT_TRUE(MutableDictionary(checkedCFType, Dictionary{{String("a"), Number(1)}}).isNull());
}

// Against std::map: many random adds and removes across the small and the
// indexed representation.
TEST(MutableDictionary, MatchesReferenceMapUnderChurn) {
    // A fixed seed makes any failing step reproducible.
    std::mt19937 rng(7);
    MutableDictionary d(0);
    std::map<std::string, int> ref;
    for (int step = 0; step < 20000; ++step) {
        // The first half draws from 30 keys and the second from 3000, so the dictionary grows well
        // past its early size.
        int range = step < 10000 ? 30 : 3000;
        std::string k = "key" + std::to_string(rng() % range);
        // About one step in three removes a key; the rest add or replace one.
        if (rng() % 3 == 0) {
            d.remove(String(k));
            ref.erase(k);
        } else {
            int v = static_cast<int>(rng() % 1000);
            d.add(String(k), Number(v));
            ref[k] = v;
        }
        // Full comparisons run at step 0, every 997 steps after it, and at the last step.
        if (step % 997 == 0 || step == 19999) {
            ASSERT_EQ(d.count(), static_cast<CFIndex>(ref.size())) << step;
            for (const auto& [key, v] : ref) ASSERT_EQ(d.intForKey(String(key), -1), v) << key;
            for (int miss = 0; miss < 20; ++miss)
                ASSERT_FALSE(d.containsKey(String("nokey" + std::to_string(miss))));
        }
    }
    d.removeAll();
    EXPECT_EQ(d.count(), 0);
    EXPECT_FALSE(d.containsKey(String("key1")));
}

TEST(Dictionary, PropertyListEntryPointsReturnNullOnGarbage) {
    const char junk[] = "not a property list";
    // sizeof junk counts the terminating NUL too, so all 20 bytes are handed to the parser.
    EXPECT_TRUE(Dictionary(Data(junk, sizeof junk), kCFPropertyListImmutable).isNull());
    EXPECT_TRUE(Dictionary(Data(), kCFPropertyListMutableContainers).isNull());
    // A null Dictionary serialises to null Data.
    EXPECT_TRUE(Dictionary().xmlData().isNull());
}

// Library-sized dictionaries ("Tracks" holds one entry per track).
TEST(Dictionary, LargeDictionaryFromVectorAndEdits) {
    const int n = 70000;
    std::vector<Dictionary::Entry> entries;
    entries.reserve(n);
    // Keys are multiples of 7 written in decimal, so "1" is never a key.
    for (int i = 0; i < n; ++i) entries.emplace_back(String(std::to_string(i * 7)), Number(i));
    Dictionary d(std::move(entries));
    ASSERT_EQ(d.count(), n);
    for (int i = 0; i < n; i += 13) ASSERT_EQ(d.intForKey(String(std::to_string(i * 7)), -1), i);
    EXPECT_FALSE(d.containsKey(String("1")));
    MutableDictionary m(asCopy, d);
    // Removing every even i leaves the n / 2 = 35000 odd entries, checked one by one below.
    for (int i = 0; i < n; i += 2) m.remove(String(std::to_string(i * 7)));
    ASSERT_EQ(m.count(), n / 2);
    for (int i = 0; i < n; ++i) ASSERT_EQ(m.containsKey(String(std::to_string(i * 7))), i % 2 == 1) << i;
    EXPECT_EQ(d.count(), n);  // the source is unchanged
}
