// SONELLO_THREADED_TEST: status records read and written from several
// threads under the model lock, as the jobs and the tables do.
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"

#include "keloCore/Data.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kelo::Date;
using kelo::Dictionary;
using kelo::MutableDictionary;
using kelo::Number;
using kelo::String;

// A recursive mutex used as the model lock: the saver takes it directly, and setModelLockProvider
// hands it to iTunesTrack.
std::recursive_mutex gModelLock;
std::recursive_mutex* modelLock() { return &gModelLock; }

constexpr int kThreads = 6;
constexpr int kRounds = 400;
constexpr int kTracks = 24;

TEST(RecordsThreads, RecordsStayConsistentUnderConcurrentJobsTablesAndSaving) {
    // Installed before any track is made or read, and removed only after every thread has joined.
    iTunesTrack::setModelLockProvider(&modelLock);
    MutableDictionary store(0);
    auto library = SonelloLibrary::create(store);

    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    std::vector<int64_t> ids;
    for (int i = 0; i < kTracks; ++i) {
        // The IDs run from 0x1000 upward, and the album key is built from all of them, so the
        // album record covers every track.
        ids.push_back(0x1000 + i);
        tracks.push_back(iTunesTrack::create(
            Dictionary({{String("Persistent ID"), SonelloLibrary::keyForPersistentID(ids.back())},
                        {String("Total Time"), Number(int32_t(60000))}}),
            nullptr));
    }
    const String albumKey = SonelloLibrary::keyForPersistentIDs(ids);

    std::atomic<bool> stop{false};
    std::atomic<int> serialised{0};
    // Saving: the state is serialised under the model lock while jobs write.
    std::thread saver([&] {
        // Loops until stop is set after the workers join. Each pass holds gModelLock while the
        // whole store is turned into XML, counting the results that are not null.
        while (!stop.load()) {
            std::lock_guard<std::recursive_mutex> lock(gModelLock);
            if (!store.xmlData().isNull()) serialised.fetch_add(1);
        }
    });

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Since 7 and 24 share no factor, each thread visits every track once per 24
                // rounds, and threads collide on tracks: thread 1 at round 0 and thread 0 at round
                // 7 both get track 1.
                int index = (round * 7 + t) % kTracks;
                // Every thread asks for records of the same tracks: one object per key.
                auto status = library->statusForTrack(tracks[index], true);
                status->addProcessingInstances(1);
                status->addExpectedProgress(2.0);
                status->didMakeProgress(1.0);
                status->setAnalyzingResult(-index, 1000 + index, Date(round));
                status->setAnalyzedBitRate(index);
                const int values[10] = {index, index, 0, 0, 0, 0, 100, 100, 0, 0};
                status->setiTunNORMTagValues(values, Date(round));
                status->setState(round % 2 ? SonelloStatus::StateSuccess : SonelloStatus::StateError);
                status->setCommentRemoved(round % 3 == 0);
                // What the tables read meanwhile.
                double gain = 0, peak = 0;
                // Every write to this track stores the same gain and peak, so any result read back
                // must match, whichever thread wrote last.
                if (status->analyzingResult(gain, peak)) {
                    EXPECT_EQ(gain, -index);
                    EXPECT_EQ(peak, 1000 + index);
                }
                status->statusForSorting(true);
                status->statusImageFileNameForGUI(false);
                // Every 25th round also reads the album record and the dB change over all tracks,
                // which touch every track's record at once.
                if (round % 25 == 0) {
                    library->statusForAlbum(albumKey, tracks, true, true);
                    double change = 0;
                    library->dBChangeForTracks(tracks, change, 0x0C0000);
                }
                // Each round adds 2.0 expected progress and two 1.0 steps, so the final checks
                // expect progress 1.0 and no processing instance left.
                status->didMakeProgress(1.0);
                status->addProcessingInstances(-1);
            }
        });
    }
    for (auto& w : workers) w.join();
    stop.store(true);
    saver.join();
    iTunesTrack::setModelLockProvider(nullptr);

    EXPECT_GT(serialised.load(), 0);
    // The 24 track records plus one album record.
    EXPECT_EQ(store.count(), kTracks + 1);  // every track and the album
    for (int i = 0; i < kTracks; ++i) {
        auto status = library->statusForTrack(ids[i], false);
        ASSERT_NE(status, nullptr);
        EXPECT_FALSE(status->isProcessing());
        EXPECT_DOUBLE_EQ(status->progress(), 1.0);
        int32_t bitRate = -1;
        ASSERT_TRUE(status->hasAnalyzedBitRate(bitRate));
        // Every write set the bit rate to the track's index, so it is i whatever order the writes
        // ran in.
        EXPECT_EQ(bitRate, i);
        int values[10];
        ASSERT_TRUE(status->iTunNORMTagValues(values));
        EXPECT_EQ(values[0], i);
    }
    auto album = library->statusForAlbum(albumKey, tracks, false, true);
    ASSERT_NE(album, nullptr);
    double gain = 0, peak = 0;
    ASSERT_TRUE(album->analyzingResult(gain, peak));
    // The expected gain is the mean of 0, -1, …, -23, i.e. -11.5, and the expected peak is the
    // largest value, 1023.
    EXPECT_DOUBLE_EQ(gain, -(kTracks - 1) / 2.0);
    EXPECT_EQ(peak, 1000 + kTracks - 1);
}

}  // namespace
