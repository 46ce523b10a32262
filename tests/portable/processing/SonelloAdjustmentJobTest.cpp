// Adjustment jobs run one at a time on generated MP3, M4A, AIFF and WAV files:
// the values written against the change computed from the gain (read back by
// exiftool), the audio left alone, the status record after each outcome.
#include "portable/processing/SonelloAdjustmentJob.h"

#include "AdjustmentFixtures.h"

#include "keloCore/Date.h"
#include "portable/control/DisplayProgress.h"
#include "portable/model/SonelloStatus.h"
#include "portable/soundcheck/FileFaultInjection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

using namespace adjustmentfixtures;

namespace {

class SonelloAdjustmentJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveAudioTools()) GTEST_SKIP() << "sox, lame and ffmpeg are needed (scripts/install-deps)";
        haveExiftool = tagfixtures::haveTool("exiftool");
        auto preferences = testPreferences();
        preferences->setPerceivedLoudness(90.0);
        preferences->setModifyComments(true);
        preferences->setResetManualAdjustments(true);
        env.reset();
        env = std::make_unique<ProcessingEnvironment>();
        manager = RecordingManager::create();
    }
    void TearDown() override { env.reset(); }

    std::shared_ptr<SonelloAdjustmentJob> makeJob(int64_t persistentID) {
        return std::make_shared<SonelloAdjustmentJob>(manager, env->defaultGroup(), env->albumOf(persistentID),
                                                      env->track(persistentID));
    }
    // Runs the job on this thread as a worker would.
    static void run(const std::shared_ptr<SonelloAdjustmentJob>& job) { job->_privateStart(nullptr, 0); }

    // The text exiftool reads, or our own reader's when exiftool is missing.
    std::string writtenText(const std::string& path) {
        if (haveExiftool) return exiftoolNormText(path);
        auto values = tagValues(path);
        return values.empty() ? std::string() : textForValues(values);
    }

    // The job's record keeping that holds whatever the outcome.
    void expectFinished(int64_t id, const std::shared_ptr<SonelloAdjustmentJob>& job) {
        auto status = env->status(id);
        EXPECT_DOUBLE_EQ(job->reportedProgress(), 2.0);
        EXPECT_DOUBLE_EQ(status->progress(), 1.0);
        EXPECT_FALSE(status->isProcessing());
        auto notifications = manager->trackNotifications();
        ASSERT_FALSE(notifications.empty());
        EXPECT_TRUE(notifications.back().scroll) << "the last notification scrolls to the track";
    }

    bool haveExiftool = false;
    std::unique_ptr<ProcessingEnvironment> env;
    std::shared_ptr<RecordingManager> manager;
};

TEST_F(SonelloAdjustmentJobTest, ChangeIsTargetPlusGroupOffsetPlusGainMinus89) {
    EXPECT_DOUBLE_EQ(SonelloAdjustmentJob::changeForGain(-4.5, 89.0, 0.0), -4.5);
    EXPECT_DOUBLE_EQ(SonelloAdjustmentJob::changeForGain(-4.5, 92.0, -1.0), -2.5);
    EXPECT_DOUBLE_EQ(SonelloAdjustmentJob::changeForGain(3.0, 90.0, 0.0), 4.0);
}

// Target, group offset and gain go into one file each; what lands in the
// file is what the change gives, and the record holds the values read back.
TEST_F(SonelloAdjustmentJobTest, WritesTheValuesOfTheChangeFromGainTargetAndGroupOffset) {
    struct Case {
        double gain, target, offset, change;
        int adjustment1000, adjustment2500;  // 0 when only computed
    };
    const Case cases[] = {
        {-4.5, 89.0, 0.0, -4.5, 2818, 7046},
        {-4.5, 92.0, -1.0, -2.5, 0, 0},
        {3.0, 90.0, 0.0, 4.0, 0, 0},
    };
    int64_t id = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " target " << c.target << " offset " << c.offset);
        env.reset();
        env = std::make_unique<ProcessingEnvironment>();
        manager = RecordingManager::create();
        std::string path = env->makeAudio("song.mp3");
        std::string audioBefore = tagfixtures::audioChecksum(path);
        env->loadModel({{id, "Song", "Album", path}});
        testPreferences()->setPerceivedLoudness(c.target);
        env->defaultGroup()->options()->setAdditionalPerceivedLoudness(c.offset);
        env->storeResult(id, c.gain, 20000.0);

        auto job = makeJob(id);
        run(job);

        std::vector<int> expected = valuesForChange(c.change);
        if (c.adjustment1000) {
            EXPECT_EQ(expected[0], c.adjustment1000);
            EXPECT_EQ(expected[2], c.adjustment2500);
        }
        EXPECT_EQ(writtenText(path), textForValues(expected));
        EXPECT_EQ(tagfixtures::audioChecksum(path), audioBefore);
        auto status = env->status(id);
        EXPECT_EQ(status->state(), SonelloStatus::StateSuccess);
        EXPECT_EQ(status->error(), SonelloStatus::ErrorNone);
        EXPECT_EQ(storedValues(status), expected);
        EXPECT_TRUE(status->commentRemoved()) << "the written track is flagged for the status column";
        expectFinished(id, job);
        EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);
        ++id;
    }
}

// Each container gets its tag; the audio stays bit for bit; a second run
// finds the values in place and leaves the file untouched.
TEST_F(SonelloAdjustmentJobTest, EveryFormatIsWrittenOnceAndItsAudioIsUnchanged) {
    const char* names[] = {"a.mp3", "b.m4a", "c.aiff"};
    std::vector<TrackSpec> specs;
    std::vector<std::string> checksums;
    int64_t id = 0x200;
    for (const char* name : names) {
        std::string path = env->makeAudio(name);
        checksums.push_back(tagfixtures::audioChecksum(path));
        specs.push_back({id++, name, std::string("Album ") + name, path});
    }
    env->loadModel(specs);
    testPreferences()->setPerceivedLoudness(89.0);
    const double gains[] = {-6.0, 2.5, -0.7};
    for (size_t i = 0; i < specs.size(); ++i) env->storeResult(specs[i].persistentID, gains[i], 15000.0);

    for (size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(specs[i].name);
        run(makeJob(specs[i].persistentID));
        EXPECT_EQ(writtenText(specs[i].file), textForValues(valuesForChange(gains[i])));
        EXPECT_EQ(tagfixtures::audioChecksum(specs[i].file), checksums[i]);
        EXPECT_EQ(env->status(specs[i].persistentID)->state(), SonelloStatus::StateSuccess);
        // The verification leaves the record pointing at the file's first
        // marker, wherever the container put it (AIFF and this M4A: after the audio).
        EXPECT_EQ(env->status(specs[i].persistentID)->iTunNORMTagHint(),
                  tagfixtures::readFile(specs[i].file).find(std::string("iTunNORM\0", 9)));
    }

    for (size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(std::string("again: ") + specs[i].name);
        auto status = env->status(specs[i].persistentID);
        status->resetAll();
        std::string before = tagfixtures::readFile(specs[i].file);
        struct stat statBefore {};
        ::stat(specs[i].file.c_str(), &statBefore);
        auto job = makeJob(specs[i].persistentID);
        run(job);
        struct stat statAfter {};
        ::stat(specs[i].file.c_str(), &statAfter);
        EXPECT_EQ(tagfixtures::readFile(specs[i].file), before);
        EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec);
        EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);
        EXPECT_EQ(status->state(), SonelloStatus::StateSuccess);
        EXPECT_FALSE(status->commentRemoved()) << "nothing written, so no comment touched";
        EXPECT_EQ(storedValues(status), valuesForChange(gains[i]));
        expectFinished(specs[i].persistentID, job);
    }
}

namespace {
std::atomic<int> gRenames{0};
FileFaultInjection::Outcome countRenames(FileFaultInjection::Step step) {
    if (step == FileFaultInjection::Step::Rename) ++gRenames;
    return {};
}
}  // namespace

// A first run writes the value, the marker comment and the ReplayGain texts
// into a file in one rewrite; outside readers find all three and the audio
// is as it was. When the value's text is already in the file (a later run
// with another change), the value is rewritten where it lies and the other
// two are still written, on their own.
TEST_F(SonelloAdjustmentJobTest, TheValueTheMarkerAndTheReplayGainTextsTakeOneRewrite) {
    if (tagfixtures::python().empty()) GTEST_SKIP() << "mutagen is needed (scripts/install-deps)";
    // Every comment and ReplayGain text mutagen finds, one per line.
    const std::string readTags = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
for key in sorted(f.tags.keys()):
    low = key.lower()
    if 'replaygain' in low or low.startswith('comm') or 'cmt' in low:
        value = f.tags[key]
        text = value.text[0] if hasattr(value, 'text') else value[0]
        text = text.decode() if isinstance(text, bytes) else str(text)
        print(key.split(':')[-1].lower() if 'replaygain' in low else key, '=', text.strip())
)";
    const auto tagsOf = [&](const std::string& path) {
        return tagfixtures::mustRun(tagfixtures::python() + " -c " + tagfixtures::quote(readTags) + " " +
                                    tagfixtures::quote(path));
    };
    int64_t id = 0x700;
    for (const char* name : {"one.mp3", "two.m4a", "three.aiff"}) {
        SCOPED_TRACE(name);
        env.reset();
        env = std::make_unique<ProcessingEnvironment>();
        manager = RecordingManager::create();
        const std::string path = env->makeAudio(name);
        const std::string audioBefore = tagfixtures::audioChecksum(path);
        auto model = env->loadModel({{id, name, name, path}});
        model->preferences()->setWriteReplayGain(true);
        env->storeResult(id, -4.0, 16384.0);

        gRenames = 0;
        FileFaultInjection::install(countRenames);
        run(makeJob(id));
        FileFaultInjection::remove();

        EXPECT_EQ(gRenames.load(), 1) << "one rewrite carries all three";
        auto status = env->status(id);
        EXPECT_EQ(status->state(), SonelloStatus::StateSuccess);
        EXPECT_EQ(writtenText(path), textForValues(valuesForChange(-3.0)));
        std::string tags = tagsOf(path);
        EXPECT_NE(tags.find("replaygain_track_gain = -3.00 dB"), std::string::npos) << tags;
        EXPECT_NE(tags.find("replaygain_track_peak = 0.500000"), std::string::npos) << tags;
        EXPECT_NE(tags.find("= Adjusted by Sonello "), std::string::npos) << tags;
        EXPECT_EQ(tagfixtures::audioChecksum(path), audioBefore);

        // Another change: the value is rewritten in place, the texts follow.
        status->resetAll();
        env->storeResult(id, -6.0, 16384.0);
        gRenames = 0;
        FileFaultInjection::install(countRenames);
        run(makeJob(id));
        FileFaultInjection::remove();
        EXPECT_EQ(status->state(), SonelloStatus::StateSuccess);
        EXPECT_EQ(writtenText(path), textForValues(valuesForChange(-5.0)));
        tags = tagsOf(path);
        EXPECT_NE(tags.find("replaygain_track_gain = -5.00 dB"), std::string::npos) << tags;
        EXPECT_NE(tags.find("= Adjusted by Sonello "), std::string::npos) << tags;
        EXPECT_EQ(tagfixtures::audioChecksum(path), audioBefore);
        ++id;
    }
}

// In album mode every track gets the album's duration-weighted gain.
TEST_F(SonelloAdjustmentJobTest, TracksOfAnAlbumGetOneChangeFromTheWeightedAlbumGain) {
    std::string a = env->makeAudio("one.mp3");
    std::string b = env->makeAudio("two.m4a");
    std::string c = env->makeAudio("three.aiff");
    env->loadModel({{0x301, "One", "Record", a, 60000},
                    {0x302, "Two", "Record", b, 120000},
                    {0x303, "Three", "Record", c, 30000}});
    env->setAlbumMode(SonelloOptions::AlbumModeAlbums);
    testPreferences()->setPerceivedLoudness(90.0);
    env->storeResult(0x301, -5.0, 20000.0);
    env->storeResult(0x302, -8.0, 30000.0);
    env->storeResult(0x303, 4.0, 1.5);  // silent: does not count for the album
    auto album = env->albumOf(0x301);
    ASSERT_EQ(album->trackCount(), 3u);

    std::vector<std::shared_ptr<SonelloAdjustmentJob>> jobs;
    for (int64_t id : {0x301, 0x302, 0x303}) jobs.push_back(makeJob(id));
    for (auto& job : jobs) run(job);

    // (-5 * 60 + -8 * 120) / 180 = -7, plus 1 dB above the reference.
    const std::string expected = textForValues(valuesForChange(-6.0));
    EXPECT_EQ(writtenText(a), expected);
    EXPECT_EQ(writtenText(b), expected);
    EXPECT_EQ(writtenText(c), expected);
    auto albumStatus = env->model()->statusLibrary()->statusForAlbum(album, false, false);
    ASSERT_TRUE(albumStatus);
    double gain = 0, peak = 0;
    ASSERT_TRUE(albumStatus->analyzingResult(gain, peak));
    EXPECT_NEAR(gain, -7.0, 1e-9);
    EXPECT_DOUBLE_EQ(albumStatus->progress(), 1.0) << "2 units per track on the album";
    EXPECT_FALSE(albumStatus->isProcessing());
    EXPECT_TRUE(albumStatus->commentRemoved());
    for (int64_t id : {0x301, 0x302, 0x303}) EXPECT_EQ(env->status(id)->state(), SonelloStatus::StateSuccess);
    EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);
    auto albums = manager->albumNotifications();
    ASSERT_FALSE(albums.empty());
    EXPECT_TRUE(albums.back().scroll);
}

// One small file per way of failing; each ends with its codes, the job's
// progress complete, and the file as it was.
TEST_F(SonelloAdjustmentJobTest, FailuresEndWithTheirCodesAndLeaveTheFileAlone) {
    struct Row {
        const char* name;
        const char* file;
        double peak;
        // Turns the made file into the fixture; returns false to skip the row.
        std::function<bool(const std::string&)> prepare;
        SonelloStatus::Error error;
        SonelloStatus::FileError fileError;
        SonelloStatus::State state;
        bool valuesCleared;
    };
    auto keep = [](const std::string&) { return true; };
    auto tagWith = [](double dB) {
        return [dB](const std::string& path) {
            unsigned long hint = 0;
            auto tag = iTunNORMTag::instantiate(boost::filesystem::path(path), hint, true, true);
            tag->setDBChange(dB, nullptr);
            return true;
        };
    };
    const bool root = ::geteuid() == 0;
    auto makeReadOnly = [root](const std::string& path) {
        if (root) return mustRun("chattr +i " + quote(path) + " 2>/dev/null; echo $?") == "0\n";
        return ::chmod(path.c_str(), 0444) == 0;
    };
    const Row rows[] = {
        {"vanished", "gone.mp3", 20000, [](const std::string& p) { return ::unlink(p.c_str()) == 0; },
         SonelloStatus::ErrorFile, SonelloStatus::FileErrorNotFound, SonelloStatus::StateError, false},
        {"no tag container", "plain.wav", 20000, keep, SonelloStatus::ErrorUnsupported, SonelloStatus::FileErrorNone,
         SonelloStatus::StateError, true},
        {"empty", "empty.mp3", 20000, [](const std::string& p) { return ::truncate(p.c_str(), 0) == 0; },
         SonelloStatus::ErrorFile, SonelloStatus::FileErrorEmpty, SonelloStatus::StateError, false},
        {"read-only", "locked.mp3", 20000, makeReadOnly, SonelloStatus::ErrorFile,
         SonelloStatus::FileErrorNotWritable, SonelloStatus::StateError, false},
        {"read-only with tag", "lockedtag.mp3", 20000,
         [&](const std::string& p) { return tagWith(-2.0)(p) && makeReadOnly(p); }, SonelloStatus::ErrorFile,
         SonelloStatus::FileErrorNotWritable, SonelloStatus::StateError, false},
        {"silent with tag", "quiet.mp3", 1.5, tagWith(-3.0), SonelloStatus::ErrorSilent, SonelloStatus::FileErrorNone,
         SonelloStatus::StateError, false},
        {"silent without tag", "quietbare.m4a", 1.5, keep, SonelloStatus::ErrorTag, SonelloStatus::FileErrorNone,
         SonelloStatus::StateNoTag, true},
    };
    int64_t id = 0x400;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        env.reset();
        env = std::make_unique<ProcessingEnvironment>();
        manager = RecordingManager::create();
        std::string path = env->makeAudio(row.file);
        if (!row.prepare(path)) {
            ADD_FAILURE() << "could not prepare the fixture (chattr +i needs a file system that has it)";
            continue;
        }
        const bool existed = ::access(path.c_str(), F_OK) == 0;
        std::string before = existed ? tagfixtures::readFile(path) : std::string();
        env->loadModel({{id, row.name, row.name, path}});
        env->storeResult(id, -4.0, row.peak);
        auto status = env->status(id);
        // Values from an earlier reading, to see whether the failure keeps them.
        std::vector<int> earlier = valuesForChange(-1.0);
        kelo::Date earlierDate = kelo::Date::now();
        status->setiTunNORMTagValues(earlier.data(), earlierDate);

        auto job = makeJob(id);
        run(job);

        EXPECT_EQ(status->error(), row.error);
        EXPECT_EQ(status->fileError(), row.fileError);
        EXPECT_EQ(status->state(), row.state);
        kelo::Date valuesDate;
        int values[iTunNORMTag::valueCount];
        bool haveValues = status->iTunNORMTagValues(values, &valuesDate);
        if (row.valuesCleared) {
            EXPECT_FALSE(haveValues);
            EXPECT_FALSE(valuesDate.isNull()) << "the clearing is dated";
        } else if (row.peak < SonelloAdjustmentJob::silencePeak) {
            EXPECT_EQ(storedValues(status), tagValues(path)) << "a silent track records what its file holds";
        } else {
            EXPECT_EQ(storedValues(status), earlier);
        }
        if (existed) {
            if (root) mustRun("chattr -i " + quote(path) + " 2>/dev/null; true");
            EXPECT_EQ(tagfixtures::readFile(path), before);
        }
        expectFinished(id, job);
        ++id;
    }
}

// A disk that is full when the tag must grow: the track fails with a save
// error, the file is byte for byte as it was and nothing is left beside it.
TEST_F(SonelloAdjustmentJobTest, AFullDiskFailsTheTrackAndLeavesTheFileAsItWas) {
    int64_t id = 0x500;
    for (const char* file : {"full.mp3", "full.m4a", "full.aiff"}) {
        SCOPED_TRACE(file);
        env.reset();
        env = std::make_unique<ProcessingEnvironment>();
        manager = RecordingManager::create();
        const std::string path = env->makeAudio(file);
        const std::string before = tagfixtures::readFile(path);
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        const auto entries = [&] {
            return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
        };
        env->loadModel({{id, file, file, path}});
        env->storeResult(id, -4.0, 20000.0);
        const auto entriesBefore = entries();

        FileFaultInjection::install([](FileFaultInjection::Step step) {
            FileFaultInjection::Outcome outcome;
            if (step == FileFaultInjection::Step::Write) outcome.error = ENOSPC;
            return outcome;
        });
        auto job = makeJob(id);
        run(job);
        FileFaultInjection::remove();

        auto status = env->status(id);
        EXPECT_EQ(status->state(), SonelloStatus::StateError);
        EXPECT_EQ(status->error(), SonelloStatus::ErrorFile);
        EXPECT_EQ(status->fileError(), SonelloStatus::FileErrorSave);
        EXPECT_EQ(tagfixtures::readFile(path), before);
        EXPECT_EQ(entries(), entriesBefore);
        expectFinished(id, job);
        ++id;
    }
}

// Without any result (the analysis failed and nothing older is stored) the
// job only completes its progress; the analysis error stays.
TEST_F(SonelloAdjustmentJobTest, TrackWithoutResultKeepsItsAnalysisError) {
    std::string path = env->makeAudio("broken.mp3");
    env->loadModel({{0x500, "Broken", "Broken", path}});
    auto status = env->status(0x500);
    status->setError(SonelloStatus::ErrorDecode);
    status->setState(SonelloStatus::StateError);
    std::string before = tagfixtures::readFile(path);

    auto job = makeJob(0x500);
    run(job);

    EXPECT_EQ(status->error(), SonelloStatus::ErrorDecode);
    EXPECT_EQ(status->state(), SonelloStatus::StateError);
    EXPECT_EQ(tagfixtures::readFile(path), before);
    expectFinished(0x500, job);
}

// A failed new analysis leaves an older result in place: that one is used.
TEST_F(SonelloAdjustmentJobTest, OlderResultIsUsedWhenTheNewAnalysisFailed) {
    std::string path = env->makeAudio("older.mp3");
    env->loadModel({{0x510, "Older", "Older", path}});
    testPreferences()->setPerceivedLoudness(89.0);
    env->storeResult(0x510, -2.0, 20000.0);
    auto status = env->status(0x510);
    status->setError(SonelloStatus::ErrorDecode);
    status->setState(SonelloStatus::StateError);

    run(makeJob(0x510));

    EXPECT_EQ(status->state(), SonelloStatus::StateSuccess);
    EXPECT_EQ(status->error(), SonelloStatus::ErrorNone);
    EXPECT_EQ(writtenText(path), textForValues(valuesForChange(-2.0)));
}

// An album that left the model (its group was removed, the model replaced)
// only completes the manager's progress.
TEST_F(SonelloAdjustmentJobTest, AlbumNoLongerInTheModelOnlyCompletesTheRunsProgress) {
    std::string path = env->makeAudio("left.mp3");
    env->loadModel({{0x600, "Left", "Left", path}});
    env->storeResult(0x600, -3.0, 20000.0);
    std::string before = tagfixtures::readFile(path);
    auto job = makeJob(0x600);
    auto oldModel = env->model();
    SonelloModel::setCurrentModel(nullptr);

    run(job);

    EXPECT_DOUBLE_EQ(manager->progress()->progress(), 1.0);
    EXPECT_TRUE(manager->trackNotifications().empty());
    EXPECT_EQ(tagfixtures::readFile(path), before);
    EXPECT_FALSE(oldModel->statusLibrary()->statusForTrack(int64_t(0x600), false)->isProcessing());
}

}  // namespace
