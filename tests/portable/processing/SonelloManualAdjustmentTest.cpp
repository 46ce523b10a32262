// SONELLO_THREADED_TEST: manual adjustment runs on the job manager's workers
// against generated audio files and the test player.
#include "portable/processing/SonelloManualAdjustmentJobManager.h"

#include "ProcessingTestSupport.h"
#include "../soundcheck/TagFixtures.h"
#include "../support/FakePlayerControl.h"
#include "../support/SoundCheckValues.h"

#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/URL.h"
#include "portable/library/iTunesPlayer.h"
#include "portable/processing/SonelloManualAdjustmentJob.h"
#include "portable/soundcheck/FileWriteLock.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>

using namespace processingtest;
using sonello_test::FakePlayerControl;
using Op = FakePlayerControl::Op;
namespace tf = tagfixtures;
using sonello_test::fileSoundCheckValues;

namespace {

// Builds a player track from a dictionary shaped like a library entry. The persistent ID is stored
// as a hex string and the name joins album and number. The location is the file's URL, so the job
// can open the file and the fake player can be addressed by the same ID.
std::shared_ptr<iTunesTrack> fileTrack(int64_t id, const std::string& album, int number, const fs::path& file) {
    kelo::Dictionary dictionary{
        {kelo::String("Persistent ID"), kelo::String::hexString(uint64_t(id), true, false)},
        {kelo::String("Track Type"), kelo::String("File")},
        {kelo::String("Name"), kelo::String(album + " " + std::to_string(number))},
        {kelo::String("Album"), kelo::String(album)},
        {kelo::String("Artist"), kelo::String("Artist")},
        {kelo::String("Track Number"), kelo::Number(int32_t(number))},
        {kelo::String("Location"), kelo::URL::fileURL(file).string()}};
    return iTunesTrack::create(dictionary, nullptr);
}

// Fixture with a three-track album "Slider" in a manual-mode group, each track backed by a freshly
// generated MP3. Tests drive runs through slide() and then inspect the files, the status records
// and the requests the fake player recorded.
class ManualAdjustment : public ::testing::Test {
protected:
    void SetUp() override {
        // All three tools are needed to generate the MP3s; without any one of them the test is
        // skipped rather than failed.
        if (!tf::haveTool("sox") || !tf::haveTool("lame") || !tf::haveTool("ffmpeg"))
            GTEST_SKIP() << "sox, lame and ffmpeg make the audio files";
        model = makeCurrentModel(0x5EED10);
        // Comment marking starts on; the preview test turns it off and on again to compare the two
        // kinds of final run.
        model->preferences()->setModifyComments(true);
        // Track i gets file track<i>.mp3, persistent ID 0x100 + i and track number i + 1, so
        // tracks[i] and files[i] always belong together.
        for (int i = 0; i < 3; ++i) {
            files.push_back(fs::path((dir / ("track" + std::to_string(i) + ".mp3")).string()));
            tf::makeMp3(dir.path(), boost::filesystem::path(files.back().string()));
            tracks.push_back(fileTrack(0x100 + i, "Slider", i + 1, files.back()));
        }
        // albumNamed finds the album the three tracks form in the group; album-wide runs in
        // slide() are handed this object.
        group = addGroup(model, "Manual", tracks, SonelloOptions::OperationModeManual);
        album = albumNamed(group, "Slider");
        ASSERT_TRUE(album);
        controller = std::make_shared<ProcessingController>();
    }
    void TearDown() override {
        // Main-loop callbacks still queued by the last run are served before the current model is
        // cleared, so none of them runs after the model is gone.
        loop().runPending();
        SonelloModel::setCurrentModel(nullptr);
    }

    // Starts a run of the slider at `dB` for the album (no track) or a track,
    // and serves the main loop until it has ended and is gone.
    void slide(const std::shared_ptr<iTunesTrack>& track, double dB, bool isFinal, int expectedJobs) {
        // An album run gets the album and a null track; a track run gets a null album, and addJobs
        // works from the track alone.
        auto manager = std::make_shared<SonelloManualAdjustmentJobManager>(controller, track ? nullptr : album,
                                                                           isFinal);
        // addJobs returns the number of jobs it queued: 3 for the whole album, 1 for a single
        // track.
        EXPECT_EQ(manager->addJobs(track, dB, {}), expectedJobs);
        manager->setThreadCountLimit(2);
        // The local pointer is dropped after the start, so from then on only the workers and the
        // finish report keep the manager. The weak pointer shows when all of them have let go.
        std::weak_ptr<SonelloManualAdjustmentJobManager> weak = manager;
        manager->startWorking();
        manager.reset();
        // First wait for the controller to hear of the end. Clearing that list releases the
        // reference the report holds, and only then can the manager expire. Each wait fails the
        // test after 60 seconds.
        ASSERT_TRUE(loop().runUntil([&] { return !controller->finishedManual.empty(); }, std::chrono::seconds(60)));
        controller->finishedManual.clear();
        ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }, std::chrono::seconds(60)));
        // Serves whatever the manager's release queued, so the caller sees a settled state.
        loop().runPending();
    }
    // Passing false only looks a record up: a track no run touched yields null, as the
    // single-track test expects.
    std::shared_ptr<SonelloTrackStatus> record(int i) { return model->statusLibrary()->statusForTrack(tracks[i], false); }

    tf::TempDir dir;
    FakePlayerControl player;
    std::shared_ptr<SonelloModel> model;
    std::vector<fs::path> files;
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    std::shared_ptr<SonelloGroup> group;
    std::shared_ptr<SonelloAlbum> album;
    std::shared_ptr<ProcessingController> controller;
};

}  // namespace

// The cases trace the rounding. -1.26 and -1.25 both become -1.3, because the half goes away from
// zero, just as 1.25 becomes 1.3. ±0.04 is under half a tenth and becomes 0.0.
TEST(ManualAdjustmentChange, SliderValuesAreRoundedToTenthsHalvesAwayFromZero) {
    struct Case {
        double slider, applied;
    };
    for (Case c : {Case{2.3, 2.3}, Case{-1.26, -1.3}, Case{-1.25, -1.3}, Case{1.25, 1.3}, Case{0.04, 0.0},
                   Case{-0.04, 0.0}, Case{12.0, 12.0}})
        EXPECT_DOUBLE_EQ(SonelloManualAdjustmentJobManager::roundedChange(c.slider), c.applied) << c.slider;
}

TEST_F(ManualAdjustment, FinalAlbumRunWritesTheChangeIntoEveryTrackAndMarksTheComments) {
    std::vector<std::string> checksums;
    // Checksums cover the audio alone and are taken before the run; equal checksums afterwards
    // show that only the tag changed.
    for (const auto& file : files) checksums.push_back(tf::audioChecksum(boost::filesystem::path(file.string())));
    // Track 0 gets an existing comment to show it survives behind the marker. Track 1 gets a
    // non-zero manual adjustment to show the nudge puts it back.
    player.setStoredComment(tracks[0]->persistentID(), kelo::String("Live"));
    player.setStoredManualAdjustment(tracks[1]->persistentID(), -100);

    slide(nullptr, 2.3, true, 3);

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        // +2.3 dB: round(1000 * 10^-0.23) at scale 1000, round(2500 * 10^-0.23) at 2500.
        auto values = fileSoundCheckValues(files[i]);
        // Worked: 10^-0.23 ≈ 0.5888, so scale 1000 gives 589 and 2500 gives 1472.0, i.e. 1472.
        // Each pair of the first four values repeats.
        EXPECT_EQ(values[0], 589);
        EXPECT_EQ(values[1], 589);
        EXPECT_EQ(values[2], 1472);
        EXPECT_EQ(values[3], 1472);
        EXPECT_EQ(tf::audioChecksum(boost::filesystem::path(files[i].string())), checksums[i]);

        auto status = record(i);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state(), SonelloStatus::StateSuccess);
        EXPECT_FALSE(status->isProcessing());
        EXPECT_DOUBLE_EQ(status->progress(), 1.0);
        EXPECT_TRUE(status->commentRemoved());
        int stored[10];
        // The ten values kept on the record must equal the ten read from the file.
        ASSERT_TRUE(status->iTunNORMTagValues(stored));
        EXPECT_TRUE(std::equal(stored, stored + 10, values.begin()));

        // The marker goes first in a final run with "modifyComments" on.
        EXPECT_EQ(player.storedComment(tracks[i]->persistentID()).stdString().rfind("Adjusted by Sonello ", 0), 0u);
        // The player re-read the file and had its volume nudged away and back.
        auto id = tracks[i]->persistentID();
        EXPECT_EQ(player.requestsOf(Op::Refresh, id).size(), 1u);
        auto nudges = player.requestsOf(Op::SetManualAdjustment, id);
        ASSERT_EQ(nudges.size(), 2u);
        // Each track's adjustment must end where it started: -100 for track 1, 0 for the others.
        // The first request differs from it by one (-99 or -1), so the player sees a change before
        // the value is restored.
        int32_t volume = i == 1 ? -100 : 0;
        EXPECT_EQ(nudges[0].number, i == 1 ? -99 : -1);
        EXPECT_EQ(nudges[1].number, volume);
    }
    // The marker line, "Adjusted by Sonello " plus a date, a time and a newline, fills the first
    // 40 characters. The old comment follows it unchanged.
    EXPECT_EQ(player.storedComment(tracks[0]->persistentID()).stdString().substr(40), "Live");
    // Nothing was playing: nothing paused.
    EXPECT_EQ(player.count(Op::TogglePlayPause), 0u);
    // The album's row was redrawn, and the run's end reported on the main thread.
    EXPECT_GE(controller->count("albumChanged " + album->persistentIDsKey().stdString()), 1);
    EXPECT_FALSE(controller->calledOffTheMainThread);
}

TEST_F(ManualAdjustment, OneTrackGetsTheRoundedChangeAndTheOthersStayAlone) {
    // -1.26 is rounded before it is applied, so the file takes -1.3 dB. 1000 * 10^0.13 ≈ 1349.0
    // gives 1349, and 2500 * 10^0.13 ≈ 3372.4 gives 3372.
    slide(tracks[1], -1.26, true, 1);
    auto values = fileSoundCheckValues(files[1]);
    EXPECT_EQ(values[0], 1349);  // -1.3 dB: round(1000 * 10^0.13)
    EXPECT_EQ(values[2], 3372);
    // Only the selected track gets a job: the other tracks have no record, and the player was
    // never asked for their comments.
    EXPECT_FALSE(record(0));  // never touched
    EXPECT_EQ(player.requestsOf(Op::GetComments, tracks[0]->persistentID()).size(), 0u);
    // A track of a three-track album: its album row is redrawn too.
    EXPECT_GE(controller->count("albumChanged " + album->persistentIDsKey().stdString()), 1);
}

// In this test each preview alternates the comment between ending in a newline and not. A final
// run without marking also toggles it, and only a final run with marking puts the marker in front.
TEST_F(ManualAdjustment, PreviewsToggleAnInvisibleCharacterAndOnlyTheFinalRunMarks) {
    auto id = tracks[0]->persistentID();
    player.setStoredComment(id, kelo::String("Nice song"));
    slide(tracks[0], 1.0, false, 1);
    EXPECT_EQ(player.storedComment(id).stdString(), "Nice song\n");
    slide(tracks[0], 1.5, false, 1);
    EXPECT_EQ(player.storedComment(id).stdString(), "Nice song");
    // 10^-0.15 ≈ 0.708, so scale 1000 gives 708: the preview wrote the file as well as the
    // comment.
    EXPECT_EQ(fileSoundCheckValues(files[0])[0], 708);  // +1.5 dB, written by the preview: round(1000 * 10^-0.15)

    model->preferences()->setModifyComments(false);
    slide(tracks[0], 1.5, true, 1);
    // With marking off, the final run toggled the newline back on instead of adding the marker.
    EXPECT_EQ(player.storedComment(id).stdString(), "Nice song\n");

    model->preferences()->setModifyComments(true);
    slide(tracks[0], 1.5, true, 1);
    std::string comment = player.storedComment(id).stdString();
    EXPECT_EQ(comment.rfind("Adjusted by Sonello ", 0), 0u) << comment;
    // The marker goes in front, and the earlier text is still there.
    EXPECT_NE(comment.find("Nice song"), std::string::npos);
}

TEST_F(ManualAdjustment, TheChangeTheFileHasIsNotWrittenAgainButThePlayerStillLooks) {
    // The first run writes +3.0 dB. The file's bytes are saved so that a second run at the same
    // value can be shown to leave them untouched.
    slide(tracks[0], 3.0, true, 1);
    std::string before = tf::readFile(boost::filesystem::path(files[0].string()));
    player.clearRequests();
    // The track now plays; a run that did write its file would pause it.
    player.setPlayerState(iTunesPlayer::StatePlaying);
    player.setCurrentTrack(tracks[0]);

    slide(tracks[0], 3.0, true, 1);
    EXPECT_EQ(tf::readFile(boost::filesystem::path(files[0].string())), before);
    auto id = tracks[0]->persistentID();
    // The player is still updated as in any final run: one comment write, one refresh and the
    // two-step nudge.
    EXPECT_EQ(player.requestsOf(Op::SetComments, id).size(), 1u);
    EXPECT_EQ(player.requestsOf(Op::Refresh, id).size(), 1u);
    EXPECT_EQ(player.requestsOf(Op::SetManualAdjustment, id).size(), 2u);
    // Nothing written, so the playing track was not interrupted.
    EXPECT_EQ(player.count(Op::TogglePlayPause), 0u);
    EXPECT_EQ(record(0)->state(), SonelloStatus::StateSuccess);
}

TEST_F(ManualAdjustment, ThePlayingTrackIsPausedAroundTheWriteAndAnotherIsNot) {
    const auto file = boost::filesystem::path(files[0].string());
    player.setPlayerState(iTunesPlayer::StatePlaying);
    player.setCurrentTrack(tracks[0]);
    std::vector<int> valueAtToggle;
    // The hook reads the file at each play/pause toggle. A missing tag throws NoTagException and
    // is recorded as -1.
    player.setOnRequest([&](const FakePlayerControl::Request& r) {
        if (r.op != Op::TogglePlayPause) return;
        try {
            valueAtToggle.push_back(fileSoundCheckValues(files[0])[0]);
        } catch (const iTunNORMTag::NoTagException&) {
            valueAtToggle.push_back(-1);  // no value written yet
        }
    });
    slide(tracks[0], 2.3, true, 1);
    player.setOnRequest({});
    // Paused before the new value was written, resumed after it was there.
    ASSERT_EQ(valueAtToggle.size(), 2u) << player.describe();
    // Worked: the pause saw no value (-1), and the resume saw 589, the +2.3 dB value.
    EXPECT_EQ(valueAtToggle[0], -1);
    EXPECT_EQ(valueAtToggle[1], 589);
    EXPECT_EQ(player.state(), iTunesPlayer::StatePlaying);

    player.clearRequests();
    // Track 1 is not the current track, so writing its file causes no toggle.
    slide(tracks[1], 2.3, true, 1);
    EXPECT_EQ(player.count(Op::TogglePlayPause), 0u);
    EXPECT_EQ(fileSoundCheckValues(files[1])[0], 589);
}

TEST_F(ManualAdjustment, FilesThatCannotTakeTheChangeEndInTheirCodes) {
    // A missing file, a WAV file (no container for the value) and an empty file.
    fs::path missing = fs::path((dir / "gone.mp3").string());
    fs::path wav = fs::path((dir / "plain.wav").string());
    tf::makeWav(boost::filesystem::path(wav.string()));
    fs::path empty = fs::path((dir / "empty.mp3").string());
    tf::writeFile(boost::filesystem::path(empty.string()), "");
    struct Case {
        const char* name;
        fs::path file;
        int error, fileError, state;
    };
    // A fileError of -1 marks a case whose file error is not checked.
    std::vector<Case> cases = {
        {"missing", missing, SonelloStatus::ErrorFile, SonelloStatus::FileErrorNotFound, SonelloStatus::StateError},
        {"wav", wav, SonelloStatus::ErrorUnsupported, -1, SonelloStatus::StateError},
        {"empty", empty, SonelloStatus::ErrorFile, SonelloStatus::FileErrorEmpty, SonelloStatus::StateError},
    };
    // Each case gets a fresh ID (0x201 onward) and its own one-track group, so the player's
    // requests can be filtered by that ID.
    int64_t id = 0x200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = fileTrack(++id, c.name, 1, c.file);
        addGroup(model, c.name, {t}, SonelloOptions::OperationModeManual);
        player.clearRequests();
        slide(t, 1.0, true, 1);
        auto status = model->statusLibrary()->statusForTrack(t, false);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->error(), c.error);
        if (c.fileError >= 0) {
            EXPECT_EQ(status->fileError(), c.fileError);
        }
        EXPECT_EQ(status->state(), c.state);
        EXPECT_FALSE(status->isProcessing());
        int values[10];
        // A failed run leaves no Sound Check values on the record.
        EXPECT_FALSE(status->iTunNORMTagValues(values));
        // A failure stops before the player is asked to change anything.
        EXPECT_EQ(player.requestsOf(Op::SetComments, id).size(), 0u);
        EXPECT_EQ(player.requestsOf(Op::Refresh, id).size() + player.requestsOf(Op::SetManualAdjustment, id).size(),
                  0u);
    }
}

// FLAC and Ogg Vorbis have no Sound Check value: a manual change goes into
// their ReplayGain tags alone (the track pair, with the analysed peak), as
// mutagen reads them. Without ReplayGain tags or an analysis the format can't
// carry the change, and the track says so.
TEST_F(ManualAdjustment, FlacAndOggGetTheChangeAsReplayGainTagsOnly) {
    // Tags are read back through mutagen, so without that Python module the test cannot check
    // anything.
    if (tf::python().empty()) GTEST_SKIP() << "Python with mutagen is not installed (python3-mutagen)";
    struct Case {
        const char* name;
        bool replayGain;
        bool analysed;
    };
    const Case cases[] = {
        {"a.flac", true, true}, {"b.ogg", true, true}, {"c.flac", false, true}, {"d.ogg", true, false}};
    int64_t id = 0x300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = fs::path((dir / c.name).string());
        const bool flac = fs::path(c.name).extension() == ".flac";
        tf::mustRun("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.5 -ac 2 -metadata title=Kept -c:a " +
                    std::string(flac ? "flac " : "libvorbis ") + tf::quote(file.string()));
        const std::string before = tf::readFile(boost::filesystem::path(file.string()));
        model->preferences()->setWriteReplayGain(c.replayGain);
        auto t = fileTrack(++id, c.name, 1, file);
        addGroup(model, c.name, {t}, SonelloOptions::OperationModeManual);
        // The analysed cases get a record holding loudness -4.0 and peak 16384.0; d.ogg gets no
        // record at all.
        if (c.analysed) model->statusLibrary()->statusForTrack(t, true)->setAnalyzingResult(-4.0, 16384.0, kelo::Date::now());
        slide(t, -2.5, true, 1);
        auto status = model->statusLibrary()->statusForTrack(t, false);
        ASSERT_TRUE(status);

        // The script prints the tags as a sorted list of (lower-case key, first value) pairs,
        // which the checks search as plain text.
        const std::string tags = tf::mustRun(tf::python() + " -c " +
                                             tf::quote("import mutagen, sys\n"
                                                       "f = mutagen.File(sys.argv[1])\n"
                                                       "print(sorted((k.lower(), v[0]) for k, v in f.tags.items()))\n") +
                                             " " + tf::quote(file.string()) + " 2>&1");
        if (c.replayGain && c.analysed) {
            EXPECT_EQ(status->state(), SonelloStatus::StateSuccess)
                << "error " << status->error() << "/" << status->fileError();
            // The track gain is the slider change -2.5 itself, written with two decimals, not the
            // analysed -4.0. The peak 16384.0 comes out as 0.500000, no album gain is written, and
            // the title survives.
            EXPECT_NE(tags.find("('replaygain_track_gain', '-2.50 dB')"), std::string::npos) << tags;
            EXPECT_NE(tags.find("('replaygain_track_peak', '0.500000')"), std::string::npos) << tags;
            EXPECT_EQ(tags.find("replaygain_album"), std::string::npos) << tags;
            EXPECT_NE(tags.find("('title', 'Kept')"), std::string::npos) << tags;
        } else {
            EXPECT_EQ(status->state(), SonelloStatus::StateError);
            EXPECT_EQ(status->error(), SonelloStatus::ErrorUnsupported);
            EXPECT_EQ(tf::readFile(boost::filesystem::path(file.string())), before);
        }
        // Neither format holds Sound Check values, so the record has none in either outcome.
        int values[10];
        EXPECT_FALSE(status->iTunNORMTagValues(values));
        EXPECT_EQ(player.requestsOf(Op::SetComments, id).size(), 0u);
    }
    model->preferences()->setWriteReplayGain(false);
}

// The slider let go while a preview still waits for the file (another job is
// on it): the preview, stopped meanwhile, never writes after the final value.
TEST_F(ManualAdjustment, APreviewStillWaitingForTheFileNeverWritesAfterTheFinalValue) {
    const auto id = tracks[0]->persistentID();
    // Holding a FileWriteLock on files[0] keeps the preview's job waiting for the file.
    std::optional<FileWriteLock> busy(std::in_place, files[0].string());
    auto preview = std::make_shared<SonelloManualAdjustmentJobManager>(controller, nullptr, false);
    ASSERT_EQ(preview->addJobs(tracks[0], 1.0, {}), 1);
    preview->setThreadCountLimit(1);
    preview->startWorking();
    // The record appearing shows that the preview's job has started and is waiting.
    ASSERT_TRUE(loop().runUntil([&] { return static_cast<bool>(record(0)); }, std::chrono::seconds(60)));
    // What the controller does when the final value comes.
    preview->cancel();
    auto final = std::make_shared<SonelloManualAdjustmentJobManager>(controller, nullptr, true);
    ASSERT_EQ(final->addJobs(tracks[0], 3.0, {}), 1);
    final->setThreadCountLimit(1);
    final->startWorking();
    // The lock is released only after the final run has started, so both jobs are now competing
    // for the file.
    busy.reset();
    std::weak_ptr<SonelloManualAdjustmentJobManager> weakPreview = preview, weakFinal = final;
    preview.reset();
    final.reset();
    // The finish reports hold the managers: let them go as they come.
    ASSERT_TRUE(loop().runUntil(
        [&] {
            // Clearing on every poll lets each finish report's hold on its manager go as soon as
            // it arrives. The wait ends when both managers are gone.
            controller->finishedManual.clear();
            return weakPreview.expired() && weakFinal.expired();
        },
        std::chrono::seconds(60)));
    loop().runPending();

    // 10^-0.3 ≈ 0.501, so 501 is the final +3.0 dB value; the preview's +1.0 dB would have given
    // 794.
    EXPECT_EQ(fileSoundCheckValues(files[0])[0], 501);  // +3.0 dB
    // Only the final run changed the comment (a preview would toggle it too).
    EXPECT_EQ(player.requestsOf(Op::SetComments, id).size(), 1u);
    std::string comment = player.storedComment(id).stdString();
    EXPECT_EQ(comment.rfind("Adjusted by Sonello ", 0), 0u) << comment;
}
