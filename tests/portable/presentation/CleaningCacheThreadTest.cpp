// SONELLO_THREADED_TEST: the cleaning cache is shared by every sorting thread.
#include "portable/presentation/FilterAndSortable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Four threads clean and compare the same texts at once through the shared cache. The 200 texts
// hold only 50 distinct strings, so entries are hit repeatedly. Each thread starts at offset t *
// 37, so the threads reach the same entries in different orders.
TEST(CleaningCacheThreads, ConcurrentCleaningAndComparingGiveTheSameResults) {
    std::vector<kelo::String> texts;
    for (int i = 0; i < 200; ++i) texts.emplace_back(std::string("Title, no. ") + std::to_string(i % 50) + "!");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < texts.size(); ++i) {
                    const kelo::String& text = texts[(i + t * 37) % texts.size()];
                    std::string expected = text.stdString();
                    // For these ASCII texts cleaning removes only commas, spaces, periods and
                    // exclamation marks, e.g. "Title, no. 7!" becomes "Titleno7".
                    std::erase_if(expected, [](char c) { return c == ',' || c == ' ' || c == '.' || c == '!'; });
                    if (FilterAndSortable::createCleanedString(text).stdString() != expected) ++wrong;
                    const kelo::String& other = texts[(i * 7 + round) % texts.size()];
                    int ab = FilterAndSortable::caseInsensitiveCompareEmptyBehind(text, other, true);
                    int ba = FilterAndSortable::caseInsensitiveCompareEmptyBehind(other, text, true);
                    // The comparison must be antisymmetric even under contention; any mismatch is
                    // counted in the atomic.
                    if (ab != -ba) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
