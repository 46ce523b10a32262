// SONELLO_THREADED_TEST: reference counts are shared between threads.
#include "keloCore/Array.h"
#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"
#include "keloCore/detail/Objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

using namespace kelo;

TEST(CFObject, HandlesShareAndInvalidate) {
    String a("shared");
    String b = a;
    // Copying a handle shares the one object and adds a reference, hence a count of 2.
    EXPECT_EQ(a._object(), b._object());
    EXPECT_EQ(a._object()->retainCount(), 2u);
    b = b;  // self-assignment is harmless
    EXPECT_EQ(a._object()->retainCount(), 2u);
    // invalidate drops only b's reference, leaving a as the sole owner.
    b.invalidate();
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(a._object()->retainCount(), 1u);
    CFObject base = a;
    // A checkedCFType conversion keeps the object when its type matches and gives a null handle
    // otherwise, including from a null base.
    String back(checkedCFType, base);
    EXPECT_EQ(back, a);
    EXPECT_TRUE(Number(checkedCFType, base).isNull());
    EXPECT_TRUE(String(checkedCFType, CFObject()).isNull());
}

TEST(CFObject, NullHandlesCompare) {
    CFObject n1, n2;
    EXPECT_EQ(n1, n2);
    EXPECT_FALSE(n1 < n2);
    EXPECT_NE(n1, CFObject(String("")));
    // A null handle sorts before any value, even Number(0).
    EXPECT_TRUE(n1 < CFObject(Number(0)));
    EXPECT_FALSE(CFObject(Number(0)) < n1);
    EXPECT_EQ(n1.description(), "(null)");
}

// The order must be a strict weak order over mixed values so they can key maps.
TEST(CFObject, OrderIsStrictWeakAndKeysMaps) {
    // Number(1) and Number(1.0) form an equal pair, as do String("a") at indexes 2 and 15, and the
    // order must treat each pair as equivalent.
    std::vector<CFObject> values = {CFObject(),         String(""),       String("a"),     String("A"),
                                    String("b"),        Number(1),        Number(1.0),     Number(2.5),
                                    Boolean(true),      Boolean(false),   Date(1.0),       Data("ab", 2),
                                    Array{Number(1)},   Array{Number(2)}, Dictionary(std::vector<Dictionary::Entry>{}), String("a")};
    // Containers of equal size share a hash: their order must come from content.
    values.push_back(Array{Number(1)});
    values.push_back(Dictionary{{String("k"), Number(1)}});
    values.push_back(Dictionary{{String("k"), Number(2)}});
    values.push_back(Dictionary{{String("j"), Number(1)}});
    values.push_back(Dictionary{{String("k"), Number(1)}});
    for (int i = 0; i < 2000; ++i) values.push_back(String(std::to_string(i)));
    for (const auto& a : values) {
        EXPECT_FALSE(a < a);
        for (const auto& b : values) {
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
            // Equivalence under < must coincide with ==, so 1 and 1.0 may not be ordered either
            // way.
            bool equivalent = !(a < b) && !(b < a);
            EXPECT_EQ(equivalent, a == b);
        }
    }
    // Transitivity: after sorting, no later value is less than an earlier one.
    std::vector<CFObject> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t j = i + 1; j < sorted.size(); ++j) ASSERT_FALSE(sorted[j] < sorted[i]) << i << " " << j;
    std::map<CFObject, int> m;
    for (size_t i = 0; i < values.size(); ++i) m[values[i]] = static_cast<int>(i);
    // "a" twice, 1 == 1.0, the array [1] and the dictionary {k: 1} twice.
    EXPECT_EQ(m.size(), values.size() - 4);
    // The second "a", at index 15, overwrote the value 2 stored for the first.
    EXPECT_EQ(m[String("a")], 15);
}

TEST(CFObject, ConcurrentCopiesAndReads) {
    Dictionary shared{{String("name"), String("Song")}, {String("count"), Number(3)}};
    String key("name");
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Four threads copy and release references to shared at once; the final count of 1
                // below shows no increment or decrement was lost.
                Dictionary copy = shared;
                String s = copy.stringForKey(key);
                // fresh is built at run time, so its hash is computed apart from key's; intForKey
                // returns the default 0 because "name" holds a string.
                String fresh("na" + std::string("me"));
                if (s.stdString() == "Song" && copy.intForKey(fresh, 0) == 0 && fresh.hash() == key.hash()) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 4 * 20000);
    EXPECT_EQ(shared._object()->retainCount(), 1u);
}

// Each value is one compact allocation: the library file holds millions.
TEST(CFObject, ValuesStayCompact) {
    // A Ref is exactly one pointer wide, and each object's size is pinned so that any layout
    // change shows up here.
    EXPECT_EQ(sizeof(detail::Object), 16u);
    EXPECT_EQ(sizeof(detail::StringObject), 32u);
    EXPECT_EQ(sizeof(detail::NumberObject), 24u);
    EXPECT_EQ(sizeof(detail::DateObject), 24u);
    EXPECT_EQ(sizeof(detail::Ref), sizeof(void*));
}
