// SONELLO_THREADED_TEST: one thread moves tracks between two groups and
// rebuilds their albums (sorted by the state and adjustment criteria, which
// read the records) while workers read albums and records and change the
// records as jobs do. Every reader and writer goes through the model lock.
#include "portable/model/SonelloModel.h"

#include "keloCore/Date.h"
#include "keloCore/Number.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/ModelLock.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SortOptions.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace modeltest;

namespace {

constexpr int kTracks = 120;
constexpr int kMoves = 150;

std::shared_ptr<iTunesTrack> makeTrack(int i) {
    kelo::Dictionary dictionary{
        {kelo::String("Persistent ID"), kelo::String::hexString(uint64_t(trackPersistentID(i)), true, false)},
        {kelo::String("Track Type"), kelo::String("File")},
        {kelo::String("Name"), kelo::String(std::string("Song ") + std::to_string(i))},
        {kelo::String("Artist"), kelo::String(std::string("Artist ") + std::to_string(i / 6))},
        {kelo::String("Album"), kelo::String(std::string("Album ") + std::to_string(i / 6))},
        {kelo::String("Track Number"), kelo::Number(int32_t(i % 6 + 1))},
        {kelo::String("Total Time"), kelo::Number(int32_t(100000 + i))}};
    return iTunesTrack::create(dictionary, nullptr);
}

TEST(GroupsMoveThreads, MovingTracksWhileWorkersReadAlbumsAndRecords) {
    ManualMainLoop::installed();
    TemporaryHome home;
    SonelloModel::setFolderOverride(home.root());
    auto model = SonelloModel::create();
    model->loadState(0x1A2B);
    SonelloModel::setCurrentModel(model);
    auto groups = model->groups();
    auto records = model->statusLibrary();

    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    for (int i = 0; i < kTracks; ++i) {
        tracks.push_back(makeTrack(i));
        // Most tracks have a record with a result and Sound Check values.
        if (i % 5 == 4) continue;
        auto status = records->statusForTrack(tracks.back(), true);
        status->setAnalyzingResult(-i / 10.0, 1000.0 + i, kelo::Date(1000.0 + i));
        int values[SonelloTrackStatus::valueCount] = {1000 + i, 1000 + i, 2500, 2500, 0, 0, 9000, 9000, 0, 0};
        status->setiTunNORMTagValues(values, kelo::Date(2000.0));
    }

    std::shared_ptr<SonelloGroup> pair[2];
    for (int g = 0; g < 2; ++g) {
        pair[g] = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
        pair[g]->options()->setAlbumMode(g == 0 ? SonelloOptions::AlbumModeAlbums : SonelloOptions::AlbumModeTracks);
        auto sort = std::make_shared<SortOptions>(iTunesTrackSortCriteriumTitle);
        sort->setPrimaryCriterium(g == 0 ? iTunesTrackSortCriteriumState : iTunesTrackSortCriteriumAdjustment);
        pair[g]->setSortOptions(sort);
        groups->insertGroupAtIndex(pair[g], g + 1, false);
    }
    for (int i = 0; i < kTracks; ++i) pair[i % 2]->addTrack(tracks[i]);

    std::mutex refreshLock;
    std::multiset<int64_t> refreshed;
    model->setTrackNeedsUpdateHook([&](const std::shared_ptr<iTunesTrack>& track) {
        std::lock_guard<std::mutex> lock(refreshLock);
        refreshed.insert(track->persistentID());
    });

    std::atomic<bool> moving{true};
    std::vector<std::thread> threads;

    // The mover: a track at a time from one group to the other, the albums
    // rebuilt after each move.
    std::map<int64_t, int> expectedRefreshes;
    threads.emplace_back([&] {
        for (int move = 0; move < kMoves; ++move) {
            const auto& track = tracks[(move * 37) % kTracks];
            const int64_t id = track->persistentID();
            auto from = groups->findGroupForTrack(id);
            EXPECT_TRUE(from) << id;
            if (!from) continue;
            auto to = from == pair[0] ? pair[1] : pair[0];
            from->removeTrack(track);
            to->addTrack(track);
            if (records->statusForTrack(id, false)) ++expectedRefreshes[id];
            if (move % 3 == 0) to->setSearchFilter(kelo::String(move % 2 ? "Song" : "1"));
            from->_privateUpdateAlbums();
            to->_privateUpdateAlbums();
        }
        moving = false;
    });

    // Album readers: each group's albums seen whole under the model lock,
    // album names, keys, common values and aggregated records outside it.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            int rounds = 0;
            while (moving || rounds < 20) {
                ++rounds;
                auto group = pair[(rounds + t) % 2];
                std::vector<std::shared_ptr<SonelloAlbum>> albums;
                {
                    ModelLock lock;
                    group->_privateUpdateAlbums();
                    albums = group->albums();
                    size_t inAlbums = 0;
                    for (const auto& album : albums) inAlbums += album->trackCount();
                    EXPECT_EQ(inAlbums, group->tracks().size());
                    // Displayed albums change with every rebuild: read as one whole under the lock.
                    for (const auto& album : group->displayedAlbums()) {
                        EXPECT_FALSE(album->displayedTracks().empty());
                        album->nameForGUI();
                    }
                }
                for (const auto& album : albums) {
                    const kelo::String key = album->persistentIDsKey();
                    album->artist();
                    album->stillUsed();
                    auto status = records->statusForAlbum(album, false, true);
                    if (status) status->statusForSorting(true);
                    double dB = 0;
                    records->dBChangeForAlbum(album, dB);
                    (void)key;
                }
            }
        });
    }

    // Record workers, as jobs: processing counts, progress and states.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            int rounds = 0;
            while (moving || rounds < 20) {
                ++rounds;
                const auto& track = tracks[(rounds * 11 + t * 5) % kTracks];
                auto status = records->statusForTrack(track, false);
                if (!status) continue;
                status->addProcessingInstances(1);
                status->addExpectedProgress(2.0);
                status->didMakeProgress(1.0);
                status->setState(rounds % 2 ? SonelloStatus::StateSuccess : SonelloStatus::StateError);
                status->statusForSorting(false);
                status->progress();
                int values[SonelloTrackStatus::valueCount];
                status->iTunNORMTagValues(values);
                status->addProcessingInstances(-1);
            }
        });
    }

    for (auto& thread : threads) thread.join();

    // Every track is in exactly one of the two groups, and each group's
    // albums hold exactly its tracks.
    std::set<int64_t> seen;
    size_t members = 0;
    for (const auto& group : pair) {
        group->_privateUpdateAlbums();
        for (const auto& track : group->tracks()) {
            EXPECT_TRUE(seen.insert(track->persistentID()).second);
            EXPECT_EQ(groups->findGroupForTrack(track->persistentID()), group);
            EXPECT_EQ(group->albumForTrack(track->persistentID())->group().lock(), group);
        }
        members += group->tracks().size();
    }
    EXPECT_EQ(members, size_t(kTracks));
    // Each move of a track with a record asked for one new reading.
    for (const auto& [id, count] : expectedRefreshes) EXPECT_EQ(refreshed.count(id), size_t(count)) << id;
    EXPECT_EQ(refreshed.size(), [&] {
        size_t total = 0;
        for (const auto& entry : expectedRefreshes) total += entry.second;
        return total;
    }());

    model->setTrackNeedsUpdateHook(nullptr);
    SonelloModel::setCurrentModel(nullptr);
    SonelloModel::setFolderOverride(std::filesystem::path());
}

}  // namespace
