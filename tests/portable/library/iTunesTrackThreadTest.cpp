// SONELLO_THREADED_TEST: tracks are read by the main thread and workers at once.
#include "portable/library/iTunesTrack.h"

#include "keloCore/Number.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// A recursive mutex used as the test's model lock; modelLock returns its address so it can be
// passed to setModelLockProvider.
std::recursive_mutex gModelLock;
std::recursive_mutex* modelLock() { return &gModelLock; }
}  // namespace

TEST(iTunesTrackThreads, FirstReadsFromSeveralThreadsAgree) {
    using kelo::String;
    // Runs the same checks twice, first with no lock provider installed and then with this file's
    // lock.
    for (bool withModel : {false, true}) {
        iTunesTrack::setModelLockProvider(withModel ? modelLock : nullptr);
        std::vector<std::shared_ptr<iTunesTrack>> tracks;
        for (int i = 0; i < 200; ++i)
            tracks.push_back(iTunesTrack::create(
                kelo::Dictionary({{String("Persistent ID"), String(kelo::withFormat, "%X", i + 1)},
                                  {String("Name"), String(kelo::withFormat, "Song %d", i)},
                                  {String("Disc Number"), kelo::Number(int64_t(i % 3))},
                                  {String("Location"), String(kelo::withFormat, "file:///m/%d.mp3", i)}}),
                nullptr));
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    const auto& track = tracks[i];
                    // Mismatches are counted in an atomic rather than asserted inside the workers,
                    // and the total is checked once after every thread has joined.
                    if (track->persistentID() != i + 1) ++wrong;
                    if (track->name().stdString() != "Song " + std::to_string(i)) ++wrong;
                    if (track->discNumber() != i % 3) ++wrong;
                    // The dictionaries carry no comments key, so a valid comments value counts as
                    // wrong.
                    if (track->comments().isValid()) ++wrong;
                    if (track->filePath(false, false, false) != "/m/" + std::to_string(i) + ".mp3") ++wrong;
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0);
    }
    // Leaves no provider installed, so later tests in the same program start without this lock.
    iTunesTrack::setModelLockProvider(nullptr);
}
