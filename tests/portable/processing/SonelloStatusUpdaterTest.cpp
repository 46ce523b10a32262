// SONELLO_THREADED_TEST: the status updater reads tracks' Sound Check values
// on its two workers while the main thread queues tracks, pauses and resumes.
#include "portable/processing/SonelloStatusUpdaterJobManager.h"
#include "portable/processing/SonelloTrackStatusUpdaterJob.h"

#include "keloCore/CoreMainLoop.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include "../soundcheck/TagFixtures.h"
#include "../support/SoundCheckValues.h"
#include "ProcessingFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using processingtest::ModelWithGroup;
using processingtest::NotifiedController;
using processingtest::TrackInfo;
using S = SonelloStatus;

namespace {

kelo::CoreMainLoop& loop() { return kelo::CoreMainLoop::instance(); }

class StatusUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!tagfixtures::haveTool("lame") || !tagfixtures::haveTool("sox"))
            GTEST_SKIP() << "needs sox and lame";
    }

    std::filesystem::path mp3(const std::string& name) {
        auto path = dir / name;
        tagfixtures::makeMp3(dir.path(), path);
        return std::filesystem::path(path.string());
    }

    // Tracks of one album each, by name.
    std::shared_ptr<iTunesTrack> track(int64_t id, const std::filesystem::path& file, const std::string& album) {
        return env.add(id, file, {.name = "Track " + std::to_string(id), .album = album});
    }

    tagfixtures::TempDir dir;
    ModelWithGroup env;
    std::shared_ptr<NotifiedController> controller = std::make_shared<NotifiedController>();
};

}  // namespace

// Tracks handed to the updater are read once each on the two workers, which
// stay for the whole run; the record shows the file's values or why there
// are none, and every finished check redraws the track and its album on the
// main thread.
TEST_F(StatusUpdaterTest, ReadsEachQueuedTrackOnceAndRedrawsIt) {
    auto taggedFile = mp3("tagged.mp3");
    const std::vector<int> written = sonello_test::writeSoundCheckChange(boost::filesystem::path(taggedFile.string()), -4.5);
    auto tagged = track(1, taggedFile, "A");
    // An ID3v2 tag without a Sound Check value.
    auto titledFile = dir / "titled.mp3";
    tagfixtures::mustRun("lame --quiet --noreplaygain --add-id3v2 --tt Title " +
                         tagfixtures::quote((dir / "source.wav").string()) + " " +
                         tagfixtures::quote(titledFile.string()) + " 2>&1");
    auto untagged = track(2, titledFile.string(), "A");
    auto missing = track(3, dir.path().string() + "/gone.mp3", "B");
    auto albumA = env.albumOf(tagged);
    auto albumB = env.albumOf(missing);
    ASSERT_EQ(albumA->trackCount(), 2u);
    ASSERT_FALSE(env.model->hasPendingSave());

    auto updater = SonelloStatusUpdaterJobManager::createStarted(controller);
    EXPECT_EQ(SonelloStatusUpdaterJobManager::instance(), updater.get());
    // Held back while the queue is built, so that it can be looked at.
    updater->pause();
    updater->updateTracksOfAlbumIfNeeded(albumA);
    updater->updateTrackIfNeeded(albumB, missing);
    updater->updateTrackIfNeeded(albumA, tagged);  // already queued
    updater->updateTracksOfAlbumIfNeeded(albumA);  // likewise
    EXPECT_EQ(updater->numberOfWaitingJobs(), 3);
    EXPECT_EQ(updater->queuedTrackCount(), 3u);
    updater->resume();

    ASSERT_TRUE(loop().runUntil([&] { return controller->trackRedraws == 3; }));
    EXPECT_EQ(controller->albumRedraws, 3);
    EXPECT_FALSE(controller->redrawOffTheMainThread);
    EXPECT_EQ(sonello_test::recordSoundCheckValues(*env.status(tagged)), written);
    EXPECT_EQ(env.status(tagged)->state(), S::StateNone);
    EXPECT_EQ(env.status(untagged)->error(), S::ErrorTag);
    EXPECT_EQ(env.status(untagged)->state(), S::StateNoTag);
    EXPECT_EQ(env.status(missing)->error(), S::ErrorFile);
    EXPECT_EQ(env.status(missing)->fileError(), S::FileErrorNotFound);
    EXPECT_EQ(env.status(missing)->state(), S::StateError);
    // The records changed: the model is saved later.
    EXPECT_TRUE(env.model->hasPendingSave());

    // The workers wait for more: a track that processing reset is queued
    // again and checked without another start.
    updater->trackNeedsUpdate(untagged);
    EXPECT_EQ(updater->queuedTrackCount(), 2u);
    updater->updateTrackIfNeeded(albumA, untagged);
    ASSERT_TRUE(loop().runUntil([&] { return controller->trackRedraws == 4; }));

    updater->cancel();
    std::weak_ptr<SonelloStatusUpdaterJobManager> weak = updater;
    updater.reset();
    ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }));
    EXPECT_EQ(SonelloStatusUpdaterJobManager::instance(), nullptr);
}

// While the album processor or the manual adjustment runs and the table
// follows it, checks wait: the updater is paused and nothing is queued. Once
// the rule no longer holds, the track is queued and the updater resumed.
TEST_F(StatusUpdaterTest, ChecksWaitWhileProcessingFollowsTheView) {
    using M = SonelloStatusUpdaterJobManager;
    struct Case {
        bool processing, commentRemoval, autoscroll, wait;
    };
    for (const Case& c : {Case{true, false, true, true}, Case{true, true, true, false},
                          Case{true, false, false, false}, Case{false, false, true, false}}) {
        EXPECT_EQ(M::checksWaitForProcessing(c.processing, c.commentRemoval, c.autoscroll), c.wait)
            << c.processing << c.commentRemoval << c.autoscroll;
    }

    auto file = mp3("song.mp3");
    auto song = track(7, file, "C");
    auto album = env.albumOf(song);
    auto updater = M::createStarted(controller);

    EXPECT_FALSE(updater->updateTrackObservingPause(true, album, song));
    EXPECT_EQ(updater->queuedTrackCount(), 0u);
    // Paused: a job queued now waits.
    updater->updateTrackIfNeeded(album, song);
    EXPECT_EQ(updater->numberOfWaitingJobs(), 1);
    EXPECT_TRUE(updater->updateTracksOfAlbumObservingPause(false, album));
    ASSERT_TRUE(loop().runUntil([&] { return controller->trackRedraws == 1; }));
    EXPECT_EQ(updater->numberOfWaitingJobs(), 0);

    updater->cancel();
    std::weak_ptr<M> weak = updater;
    updater.reset();
    ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }));
}

// One job on its own: a track whose album left the model is not read and
// not redrawn; a check that changes nothing redraws without marking the
// model dirty.
TEST_F(StatusUpdaterTest, AlbumGoneAndUnchangedRecords) {
    auto file = mp3("song.mp3");
    auto song = track(9, file, "D");
    auto album = env.albumOf(song);
    auto manager = std::make_shared<SonelloStatusUpdaterJobManager>(controller);

    // Read once: the record changes (values or their absence are recorded).
    auto first = std::make_shared<SonelloTrackStatusUpdaterJob>(manager, song, album);
    first->_privateStart(nullptr, 0);
    EXPECT_TRUE(first->statusChanged());
    first->jobHasFinishedMainThreadCallback();
    EXPECT_TRUE(env.model->hasPendingSave());
    EXPECT_EQ(controller->trackRedraws, 1);
    EXPECT_EQ(controller->albumRedraws, 1);

    // Again in the same run: nothing read, nothing changed, still redrawn.
    env.model->synchronizeLibraryToDisk();
    ASSERT_FALSE(env.model->hasPendingSave());
    auto second = std::make_shared<SonelloTrackStatusUpdaterJob>(manager, song, album);
    second->_privateStart(nullptr, 1);
    EXPECT_FALSE(second->statusChanged());
    second->jobHasFinishedMainThreadCallback();
    EXPECT_FALSE(env.model->hasPendingSave());
    EXPECT_EQ(controller->trackRedraws, 2);

    // The group leaves the collection: its album is no longer used.
    auto other = track(10, file, "E");
    auto otherAlbum = env.albumOf(other);
    env.model->groups()->removeGroupAtIndex(1, false);
    ASSERT_EQ(otherAlbum->stillUsed(), nullptr);
    auto gone = std::make_shared<SonelloTrackStatusUpdaterJob>(manager, other, otherAlbum);
    gone->_privateStart(nullptr, 0);
    gone->jobHasFinishedMainThreadCallback();
    EXPECT_TRUE(gone->albumGone());
    EXPECT_EQ(env.model->statusLibrary()->statusForTrack(other, false), nullptr);
    EXPECT_EQ(controller->trackRedraws, 2);
    EXPECT_EQ(controller->albumRedraws, 2);
}
