// SONELLO_THREADED_TEST: records and groups changed and read from several
// threads while the main thread saves the state file; every reader and
// writer goes through the model lock.
#include "portable/model/SonelloModel.h"

#include "keloCore/Date.h"
#include "keloCore/Number.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/library/iTunesTrack.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace modeltest;

namespace {

constexpr int kTracks = 200;
constexpr int kRounds = 300;

TEST(SonelloModelThreads, RecordsAndGroupsFromSeveralThreadsWhileSaving) {
    // The loop is driven by hand below, so work queued on it runs only when the main thread calls
    // runPending or advance.
    ManualMainLoop& loop = ManualMainLoop::installed();
    TemporaryHome home;
    auto model = SonelloModel::create();
    // State is loaded and the model made current before any group is built or any thread starts,
    // so every thread works on loaded groups and a loaded library.
    model->loadState(0x1A2B);
    SonelloModel::setCurrentModel(model);
    auto groups = model->groups();

    // Tracks of a group of their own, looked up and listed by the readers.
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    // Track i gets its persistent ID from trackPersistentID(i), album "Album i/10" and track
    // number i%10+1; for example, track 23 is in "Album 2" with number 4, and tracks 1 to 9 share
    // "Album 0".
    for (int i = 1; i <= kTracks; ++i) {
        kelo::Dictionary dictionary{
            {kelo::String("Persistent ID"), kelo::String::hexString(uint64_t(trackPersistentID(i)), true, false)},
            {kelo::String("Track Type"), kelo::String("File")},
            {kelo::String("Album"), kelo::String(std::string("Album ") + std::to_string(i / 10))},
            {kelo::String("Track Number"), kelo::Number(int32_t(i % 10 + 1))}};
        tracks.push_back(iTunesTrack::create(dictionary, nullptr));
    }
    // The group is inserted at index 1, so a group must already sit at index 0; the final check of
    // two groups counts that one plus this one.
    auto mainGroup = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
    for (const auto& track : tracks) mainGroup->addTrack(track);
    groups->insertGroupAtIndex(mainGroup, 1, false);

    // Each worker increments running on the main thread before its thread is made and decrements
    // it as its last step, so the save loop below cannot see zero before every worker has started.
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    // Record writers and readers: every thread its own tracks, and all of
    // them the same album record.
    for (int t = 0; t < 3; ++t) {
        ++running;
        threads.emplace_back([&, t] {
            kelo::Date date = kelo::Date::now();
            for (int round = 0; round < kRounds; ++round) {
                // Each writer walks 300 consecutive tracks from 1+61t, wrapping at 200; for
                // example, t=2 and round 150 give (122+150)%200+1 = 73. With 300 rounds over 200
                // tracks, one writer alone touches every track.
                int track = 1 + (t * 61 + round) % kTracks;
                auto status = model->statusLibrary()->statusForTrack(trackPersistentID(track), true);
                // The values differ by round and thread, so the three writers keep overwriting
                // records that the others also write.
                status->setAnalyzingResult(-round / 10.0, 1000.0 + t, date);
                double gain = 0, peak = 0;
                EXPECT_TRUE(status->analyzingResult(gain, peak));
                // All three writers share this one album record, keyed by tracks 1 and 2; it is
                // the single record the final count adds to the track records.
                auto album = model->statusLibrary()->statusForKey(
                    SonelloLibrary::keyForPersistentIDs({trackPersistentID(1), trackPersistentID(2)}), true);
                album->setAnalyzedBitRate(round);
                // True is passed only on rounds 0, 7, 14 and so on; every other round passes
                // false.
                model->setLibraryDirty(round % 7 == 0);
            }
            --running;
        });
    }
    // Group readers: albums of the default group and track lookups.
    for (int t = 0; t < 2; ++t) {
        ++running;
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds / 3; ++round) {
                // Readers step through tracks by 13; for example, round 20 and t=1 give
                // (260+1)%200+1 = 62. The lookup may return no group, so it is checked before use.
                auto group = groups->findGroupForTrack(trackPersistentID(1 + (round * 13 + t) % kTracks));
                if (group) {
                    group->_privateUpdateAlbums();
                    auto albums = group->albums();
                    EXPECT_FALSE(albums.empty());
                }
                // mainGroup holds all 200 tracks, so its album list stays non-empty while the
                // writer adds and removes groups that share those tracks.
                mainGroup->_privateUpdateAlbums();
                EXPECT_FALSE(mainGroup->albums().empty());
                EXPECT_GE(groups->groupCount(), 1);
            }
            --running;
        });
    }
    // A group writer: adds a group with some tracks, then removes it again.
    ++running;
    threads.emplace_back([&] {
        for (int round = 0; round < 20; ++round) {
            // Round r builds a temporary group from tracks[5r] to tracks[5r+4]; for example, round
            // 3 takes indices 15 to 19, tracks that mainGroup also holds.
            auto group = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
            group->setTitle(kelo::String("Moved"));
            for (int i = 0; i < 5; ++i) group->addTrack(tracks[(round * 5 + i) % kTracks]);
            // This is the only thread that inserts or removes, so removing at groupCount()-1 right
            // after appending always takes out the group just added, and the count returns to 2.
            groups->insertGroupAtIndex(group, groups->groupCount(), true);
            groups->removeGroupAtIndex(groups->groupCount() - 1, true);
        }
        --running;
    });

    // The main thread serves the dirty marks and saves meanwhile.
    int saves = 0;
    // Until every worker has finished, the main thread runs queued work and attempts a save on
    // each pass; only saves that report success are counted.
    while (running > 0) {
        loop.runPending();
        if (model->saveLibrary()) ++saves;
    }
    for (auto& thread : threads) thread.join();
    // Work queued by the last dirty marks runs before the test checks for a pending save and
    // writes the file.
    loop.runPending();
    EXPECT_TRUE(model->hasPendingSave());
    model->synchronizeLibraryToDisk();
    EXPECT_GT(saves, 0);

    kelo::Dictionary saved = parsePropertyListFile(model->statePath());
    ASSERT_FALSE(saved.isNull());
    kelo::Dictionary records = saved.dictionaryForKey(kelo::String("Library"));
    std::set<int> written;
    // The set repeats the writers' track formula, and duplicates collapse. Since each writer
    // covers all 200 tracks, the expected record count is 200 plus the album record, 201.
    for (int t = 0; t < 3; ++t)
        for (int round = 0; round < kRounds; ++round) written.insert(1 + (t * 61 + round) % kTracks);
    EXPECT_EQ(records.count(), static_cast<kelo::CFIndex>(written.size() + 1));
    EXPECT_EQ(groups->groupCount(), 2);
    // The saved groups array also holds two entries, so none of the temporary groups remains in
    // the written state.
    EXPECT_EQ(saved.dictionaryForKey(kelo::String("Groups")).arrayForKey(kelo::String("Groups")).count(), 2);

    SonelloModel::setCurrentModel(nullptr);
    // The loop is advanced far ahead so that work timed on it comes due after the model stops
    // being current.
    loop.advance(1e6);
}

}  // namespace
