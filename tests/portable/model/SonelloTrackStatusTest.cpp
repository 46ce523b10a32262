/*
 * Tests how SonelloTrackStatus keeps Sound Check values read from a track's file, and how it
 * caches a track's manual volume adjustment. The TagRefresh tests write real MP3 files into a
 * temporary folder. They check three things: that the first reading also becomes the backup, that
 * a file is read at most once per run unless forced, and that it is read again only when the track
 * reports a modification after the stored reading. A table of broken or tagless files checks how
 * each failure maps to error, file error and state. The ManualAdjustment test swaps in a fake
 * player so it can count queries and make them fail.
 */
#include "portable/model/SonelloTrackStatus.h"

#include "keloCore/Number.h"
#include "keloCore/URL.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesTrack.h"
#include "portable/library/iTunesTrackImpl.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include "../soundcheck/TagFixtures.h"
#include "../support/SoundCheckValues.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kelo::Date;
using kelo::Dictionary;
using kelo::MutableDictionary;
using kelo::Number;
using kelo::String;
using sonello_test::recordSoundCheckValues;
using sonello_test::writeSoundCheckChange;
using tagfixtures::TempDir;

// Builds a track with a fixed persistent ID whose location is a file URL for `path`; the
// modification date entry is added only when `modified` isn't null.
std::shared_ptr<iTunesTrack> fileTrack(const boost::filesystem::path& path, const Date& modified) {
    std::vector<Dictionary::Entry> entries = {
        {String("Persistent ID"), String("ABC1")},
        {String("Location"), kelo::URL::fileURL(std::filesystem::path(path.string())).string()},
    };
    if (!modified.isNull()) entries.emplace_back(String("Date Modified"), modified);
    return iTunesTrack::create(Dictionary(std::move(entries)), nullptr);
}

// Returns the ten backup values, or an empty vector when the status reports none stored, so
// results compare directly with writeSoundCheckChange's vectors.
std::vector<int> backup(const SonelloTrackStatus& status) {
    int values[10];
    if (!status.iTunNORMTagValuesBackup(values)) return {};
    return std::vector<int>(values, values + 10);
}

class TagRefresh : public ::testing::Test {
protected:
    // Skipping here skips every test of the suite, since each needs both command-line tools to
    // build its audio files.
    static void SetUpTestSuite() {
        if (!tagfixtures::haveTool("lame") || !tagfixtures::haveTool("sox")) GTEST_SKIP() << "needs sox and lame";
    }
    // Each test gets its own temporary folder, so files from one case never leak into another
    // test.
    TempDir dir;
};

TEST_F(TagRefresh, FirstValuesBecomeTheBackupAndLaterReadingsOnlyTheValues) {
    auto mp3 = dir / "song.mp3";
    tagfixtures::makeMp3(dir.path(), mp3);
    // Keeps the values actually written so they can be compared with what the status reads back.
    std::vector<int> first = writeSoundCheckChange(mp3, -3.0);
    MutableDictionary record(0);
    SonelloTrackStatus status(record);
    // A modification date of 0.0 is earlier than any reading this test makes, so only the
    // once-per-run rule and forcing decide whether the file is read.
    auto track = fileTrack(mp3, Date(0.0));

    // The first reading fills both the values and the backup and leaves error and state untouched.
    EXPECT_TRUE(status.updateiTunNORMTagValuesFromTrack(track, false));
    EXPECT_TRUE(status.tagRead());
    EXPECT_EQ(recordSoundCheckValues(status), first);
    EXPECT_EQ(backup(status), first);
    EXPECT_NE(status.iTunNORMTagHint(), 0u);
    EXPECT_EQ(status.error(), SonelloStatus::ErrorNone);
    EXPECT_EQ(status.state(), SonelloStatus::StateNone);

    // Once per run unless forced.
    std::vector<int> second = writeSoundCheckChange(mp3, -6.0);
    ASSERT_NE(second, first);
    // Same run, not forced: returns false and keeps the first values even though the file now
    // holds different ones.
    EXPECT_FALSE(status.updateiTunNORMTagValuesFromTrack(track, false));
    EXPECT_EQ(recordSoundCheckValues(status), first);

    // Forcing reads the -6 dB values, but the backup keeps the first reading.
    EXPECT_TRUE(status.updateiTunNORMTagValuesFromTrack(track, true));
    EXPECT_EQ(recordSoundCheckValues(status), second);
    EXPECT_EQ(backup(status), first);

    // A new run: the track was not modified after the last reading, so the
    // file is not read; the stored values stand.
    writeSoundCheckChange(mp3, -9.0);
    // resetAll clears the per-run read flag, which makes the next call act like the start of a new
    // run.
    status.resetAll();
    EXPECT_FALSE(status.tagRead());
    EXPECT_FALSE(status.updateiTunNORMTagValuesFromTrack(track, false));
    EXPECT_EQ(recordSoundCheckValues(status), second);

    // The player reports a later modification: read again.
    auto modified = fileTrack(mp3, Date(Date::currentAbsoluteTime() + 3600));
    status.resetAll();
    EXPECT_TRUE(status.updateiTunNORMTagValuesFromTrack(modified, false));
    EXPECT_NE(recordSoundCheckValues(status), second);
    EXPECT_EQ(backup(status), first);
}

TEST_F(TagRefresh, FailuresBecomeErrorsAndStates) {
    using S = SonelloStatus;
    // One failure case: how to make the file, its name, and the error, file error and state
    // expected after reading it.
    struct Case {
        const char* name;
        void (*make)(const TempDir&, const boost::filesystem::path&);
        const char* file;
        int32_t error, fileError;
        S::State state;
    };
    const Case cases[] = {
        {"missing file", [](const TempDir&, const boost::filesystem::path&) {}, "gone.mp3", S::ErrorFile,
         S::FileErrorNotFound, S::StateError},
        {"no Sound Check in the tag",
         [](const TempDir& d, const boost::filesystem::path& p) {
             auto wav = d / "source.wav";
             // The WAV source is made once per folder and reused by later calls.
             if (!boost::filesystem::exists(wav)) tagfixtures::makeWav(wav);
             // Encodes an MP3 whose tag carries only a title, so the file reads fine but has no
             // Sound Check.
             tagfixtures::mustRun("lame --quiet --noreplaygain --add-id3v2 --tt Title " +
                                  tagfixtures::quote(wav.string()) + " " + tagfixtures::quote(p.string()) + " 2>&1");
         },
         "titled.mp3", S::ErrorTag, S::FileErrorNone, S::StateNoTag},
        {"empty file", [](const TempDir&, const boost::filesystem::path& p) { tagfixtures::writeFile(p, ""); },
         "empty.mp3", S::ErrorFile, S::FileErrorEmpty, S::StateError},
        {"a folder", [](const TempDir&, const boost::filesystem::path& p) { boost::filesystem::create_directory(p); },
         "folder.mp3", S::ErrorFile, S::FileErrorOpen, S::StateError},
        {"no audio at all",
         [](const TempDir&, const boost::filesystem::path& p) { tagfixtures::writeFile(p, std::string(4096, 'z')); },
         "noise.txt", S::ErrorFile, S::FileErrorNotAudio, S::StateError},
        {"audio of a type without Sound Check",
         [](const TempDir&, const boost::filesystem::path& p) {
             // Header bytes followed by 4096 zero bytes; the expected result is ErrorUnsupported
             // rather than a file error.
             tagfixtures::writeFile(p, std::string("RIFF\0\x10\0\0WAVE", 12) + std::string(4096, '\0'));
         },
         "tone.wav", S::ErrorUnsupported, S::FileErrorNone, S::StateError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / c.file;
        c.make(dir, path);
        MutableDictionary record(0);
        SonelloTrackStatus status(record);
        // Values from an earlier reading: a file without a tag loses them.
        const int old[10] = {10, 10, 25, 25, 0, 0, 100, 100, 0, 0};
        // Seeds values dated 1.0 and a backup, so the test can see which failures drop the values
        // and which keep them.
        status.setiTunNORMTagValues(old, Date(1.0));
        status.setiTunNORMTagValuesBackup(old);

        // Modified after the earlier reading, so the file is read again.
        auto track = fileTrack(path, Date(Date::currentAbsoluteTime()));
        EXPECT_TRUE(status.updateiTunNORMTagValuesFromTrack(track, false));
        EXPECT_EQ(status.error(), c.error);
        EXPECT_EQ(status.fileError(), c.fileError);
        EXPECT_EQ(status.state(), c.state);
        // Values are dropped only when the file was opened and read (no tag, unsupported type, not
        // audio); not found, empty and unopenable files keep them.
        bool valuesRemoved =
            c.error == S::ErrorTag || c.error == S::ErrorUnsupported || c.fileError == S::FileErrorNotAudio;
        EXPECT_EQ(recordSoundCheckValues(status).empty(), valuesRemoved);
        Date tagDate;
        int values[10];
        status.iTunNORMTagValues(values, &tagDate);
        // A file that was read (even without a tag) dates the reading.
        EXPECT_EQ(tagDate.absoluteTime() > 1.0, valuesRemoved);
        // No failure touches the backup.
        EXPECT_EQ(backup(status).size(), 10u);
    }
}

TEST_F(TagRefresh, NothingStoredAndNothingReadMeansNoTag) {
    // A reading date without values, and a track not modified since.
    MutableDictionary record(0);
    SonelloTrackStatus status(record);
    // Stores a reading date of now with no values, and the track is dated 0.0, so the file is
    // never opened.
    status.cleariTunNORMTagValues(Date(Date::currentAbsoluteTime()));
    EXPECT_TRUE(status.updateiTunNORMTagValuesFromTrack(fileTrack(dir / "never-read.mp3", Date(0.0)), false));
    EXPECT_EQ(status.error(), SonelloStatus::ErrorTag);
    EXPECT_EQ(status.state(), SonelloStatus::StateNoTag);

    // A remembered file error stays an error.
    MutableDictionary record2(0);
    SonelloTrackStatus failed(record2);
    failed.cleariTunNORMTagValues(Date(Date::currentAbsoluteTime()));
    failed.setError(SonelloStatus::ErrorFile);
    failed.setFileError(SonelloStatus::FileErrorOpen);
    // With a stored file error, the same situation returns false and keeps the error instead of
    // turning it into a missing tag.
    EXPECT_FALSE(failed.updateiTunNORMTagValuesFromTrack(fileTrack(dir / "never-read.mp3", Date(0.0)), false));
    EXPECT_EQ(failed.state(), SonelloStatus::StateError);
    EXPECT_EQ(failed.fileError(), SonelloStatus::FileErrorOpen);
}

// A player that answers volume-adjustment requests from fields.
class AdjustingControl : public iTunesControl {
public:
    bool answers = true;
    int32_t adjustment = 0;
    int gets = 0, sets = 0;
    bool getManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t& out) override {
        ++gets;
        if (answers) out = adjustment;
        return answers;
    }
    bool setManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t value) override {
        ++sets;
        if (answers) adjustment = value;
        return answers;
    }
    bool play(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool revealTrack(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool revealFile(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool refresh(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool getComments(const std::shared_ptr<iTunesTrack>&, String&) override { return false; }
    bool setComments(const std::shared_ptr<iTunesTrack>&, const String&) override { return false; }
    bool getFilePath(const std::shared_ptr<iTunesTrack>&, std::filesystem::path&) override { return false; }
};

// Track whose control() returns its own embedded player, so tests reach the fake through
// `track->player`.
class AdjustingTrack : public iTunesTrackImpl {
public:
    using iTunesTrackImpl::iTunesTrackImpl;
    iTunesControl& control() override { return player; }
    AdjustingControl player;
};

TEST(ManualAdjustment, CachedValueIsUsedWhileNewerThanTheTrack) {
    const double now = Date::currentAbsoluteTime();
    auto track = std::make_shared<AdjustingTrack>(
        Dictionary({{String("Persistent ID"), String("5")}, {String("Date Modified"), Date(now - 100)}}), nullptr);
    MutableDictionary record(0);
    SonelloTrackStatus status(record);
    int32_t value = 0;
    bool queried = false;

    track->player.adjustment = 25;
    // Nothing cached yet, so the player is asked; 25 is cached with a reading date later than the
    // track's modification at now - 100.
    ASSERT_TRUE(status.manualAdjustmentOfTrack(track, value, queried));
    EXPECT_EQ(value, 25);
    EXPECT_TRUE(queried);
    EXPECT_EQ(track->player.gets, 1);

    track->player.adjustment = 30;  // changed behind our back, but the track is older than the cache
    // The cache is newer than the track's date, so 25 comes from the cache: `queried` is false and
    // the get count stays 1.
    ASSERT_TRUE(status.manualAdjustmentOfTrack(track, value, queried));
    EXPECT_EQ(value, 25);
    EXPECT_FALSE(queried);
    EXPECT_EQ(track->player.gets, 1);

    // A cache older than the track's modification is asked again.
    status.setCachedManualAdjustment(25, Date(now - 200));
    ASSERT_TRUE(status.manualAdjustmentOfTrack(track, value, queried));
    EXPECT_EQ(value, 30);
    EXPECT_TRUE(queried);

    // A failing player: false, nothing cached anew.
    status.setCachedManualAdjustment(30, Date(now - 200));
    track->player.answers = false;
    value = -1;
    // The failing player leaves `value` and `queried` as they are and the call returns false.
    EXPECT_FALSE(status.manualAdjustmentOfTrack(track, value, queried));
    EXPECT_FALSE(queried);
    EXPECT_EQ(value, -1);
    // A failed set leaves the cached 30 in place.
    EXPECT_FALSE(status.setManualAdjustment(track, 50));
    int32_t cached = 0;
    ASSERT_TRUE(status.cachedManualAdjustment(cached));
    EXPECT_EQ(cached, 30);

    track->player.answers = true;
    // A successful set caches 50, dated the moment of the set, which is why its date is within ten
    // seconds of `now`.
    EXPECT_TRUE(status.setManualAdjustment(track, 50));
    Date date;
    ASSERT_TRUE(status.cachedManualAdjustment(cached, &date));
    EXPECT_EQ(cached, 50);
    EXPECT_GT(date.absoluteTime(), now - 10);

    // A track without a modification date is always asked.
    auto undated = std::make_shared<AdjustingTrack>(Dictionary({{String("Persistent ID"), String("6")}}), nullptr);
    undated->player.adjustment = 7;
    status.setCachedManualAdjustment(1, Date(now));
    ASSERT_TRUE(status.manualAdjustmentOfTrack(undated, value, queried));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(queried);
}

}  // namespace
