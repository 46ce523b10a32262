// SONELLO_THREADED_TEST: whole automatic runs with the real analyze and
// adjustment jobs on two workers over generated audio files: levels written,
// a second run that finds everything valid, and a stop half-way.
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include "ProcessingTestSupport.h"
#include "../soundcheck/TagFixtures.h"
#include "../support/FakePlayerControl.h"
#include "../support/SoundCheckValues.h"

#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/URL.h"
#include "portable/soundcheck/FileFaultInjection.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace processingtest;
using Manager = SonelloAutomaticAdjustmentJobManager;
namespace tf = tagfixtures;
using sonello_test::fileSoundCheckValues;

namespace {

struct Recipe {
    std::string file;  // the extension picks the format
    std::string album;
    int number;
    double seconds;
    double levelDB;  // sine level below full scale
};

// A track of the library file as the player describes it, with the file's
// real duration, bit rate and sample rate.
std::shared_ptr<iTunesTrack> fileTrack(int64_t id, const Recipe& recipe, const fs::path& file) {
    kelo::Dictionary dictionary{
        {kelo::String("Persistent ID"), kelo::String::hexString(uint64_t(id), true, false)},
        {kelo::String("Track Type"), kelo::String("File")},
        {kelo::String("Name"), kelo::String(recipe.album + " " + std::to_string(recipe.number))},
        {kelo::String("Album"), kelo::String(recipe.album)},
        {kelo::String("Artist"), kelo::String("Artist")},
        {kelo::String("Track Number"), kelo::Number(int32_t(recipe.number))},
        {kelo::String("Total Time"), kelo::Number(int32_t(recipe.seconds * 1000))},
        {kelo::String("Bit Rate"), kelo::Number(int32_t(128))},
        {kelo::String("Sample Rate"), kelo::Number(int32_t(44100))},
        {kelo::String("Location"), kelo::URL::fileURL(file).string()}};
    return iTunesTrack::create(dictionary, nullptr);
}

void makeAudio(const fs::path& dir, const Recipe& recipe) {
    const std::string wav = (dir / (recipe.file + ".wav")).string();
    const std::string out = (dir / recipe.file).string();
    char synth[160];
    std::snprintf(synth, sizeof synth, " synth %.2f sine 440 sine 660 gain %.1f", recipe.seconds, -recipe.levelDB);
    tf::mustRun("sox -n -r 44100 -c 2 -b 16 " + tf::quote(wav) + synth + " 2>&1");
    const std::string ext = fs::path(recipe.file).extension().string();
    if (ext == ".mp3")
        tf::mustRun("lame --quiet --noreplaygain -b 128 " + tf::quote(wav) + " " + tf::quote(out) + " 2>&1");
    else if (ext == ".m4a")
        tf::mustRun("ffmpeg -v error -y -i " + tf::quote(wav) + " -c:a aac -b:a 128k " + tf::quote(out) + " 2>&1");
    else
        tf::mustRun("sox " + tf::quote(wav) + " " + tf::quote(out) + " 2>&1");
    fs::remove(wav);
}

class AutomaticRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "lame", "ffmpeg"})
            if (!tf::haveTool(tool)) GTEST_SKIP() << tool << " makes the audio files";
        model = makeCurrentModel(0x5EED20);
        model->preferences()->setPerceivedLoudness(90.0);
        model->preferences()->setModifyComments(true);
        controller = std::make_shared<ProcessingController>();
    }
    void TearDown() override {
        loop().runPending();
        SonelloModel::setCurrentModel(nullptr);
    }

    // Makes the files and one automatic group of their tracks.
    void makeLibrary(const std::vector<Recipe>& recipes) {
        int64_t id = 0x700;
        for (const auto& recipe : recipes) {
            makeAudio(fs::path(dir.path().string()), recipe);
            files.push_back(fs::path((dir / recipe.file).string()));
            tracks.push_back(fileTrack(++id, recipe, files.back()));
        }
        group = addGroup(model, "Music", tracks);
    }

    // Starts a run of all automatic groups on two workers; with `whileRunning`
    // the main loop calls it until it returns true (it may cancel the run).
    // Serves the main loop until the run has ended and the manager is gone.
    void run(const std::function<bool(Manager&)>& whileRunning = {},
             const std::function<void(Manager&)>& prepare = {}) {
        auto manager = std::make_shared<Manager>(controller, Manager::SelectionModeAll);
        manager->setThreadCountLimit(2);
        if (prepare) prepare(*manager);
        manager->addJobsForSelection(model->groups(), {}, {});
        std::weak_ptr<Manager> weak = manager;
        manager->startWorking();
        bool stopCalling = !whileRunning;
        EXPECT_TRUE(loop().runUntil(
            [&] {
                if (!stopCalling) stopCalling = whileRunning(*manager);
                return !controller->finishedAutomatic.empty();
            },
            std::chrono::seconds(300)));
        controller->finishedAutomatic.clear();
        manager.reset();
        EXPECT_TRUE(loop().runUntil([&] { return weak.expired(); }, std::chrono::seconds(60)));
        loop().runPending();
    }

    std::shared_ptr<SonelloTrackStatus> record(size_t i) {
        return model->statusLibrary()->statusForTrack(tracks[i], false);
    }

    tf::TempDir dir;
    sonello_test::FakePlayerControl player;
    std::shared_ptr<SonelloModel> model;
    std::shared_ptr<ProcessingController> controller;
    std::vector<fs::path> files;
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    std::shared_ptr<SonelloGroup> group;
};

}  // namespace

TEST_F(AutomaticRun, LevelsAlbumsAndSinglesThenFindsEverythingValidTheSecondTime) {
    makeLibrary({{"a1.mp3", "Loud", 1, 3.0, 3.0},
                 {"a2.m4a", "Loud", 2, 6.0, 12.0},
                 {"single.aiff", "Quiet", 1, 2.0, 20.0},
                 {"other.mp3", "Other", 1, 2.0, 8.0}});
    std::vector<std::string> checksums;
    for (const auto& file : files) checksums.push_back(tf::audioChecksum(boost::filesystem::path(file.string())));
    const int32_t analyzedBefore = model->preferences()->analyzedCount();

    run();

    EXPECT_EQ(model->preferences()->analyzedCount(), analyzedBefore + 4);
    // Tracks of the album get the album's change: the duration-weighted
    // mean of their gains; the others their own. Target 90 dB, offset 0:
    // the change is the gain + 1 dB.
    auto albumRecord = model->statusLibrary()->statusForAlbum(albumNamed(group, "Loud"), false, true);
    ASSERT_TRUE(albumRecord);
    double albumGain = 0, albumPeak = 0;
    ASSERT_TRUE(albumRecord->analyzingResult(albumGain, albumPeak));
    double gains[4], peaks[4];
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        auto status = record(i);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state(), SonelloStatus::StateSuccess) << status->error() << "/" << status->fileError();
        EXPECT_FALSE(status->isProcessing());
        ASSERT_TRUE(status->analyzingResult(gains[i], peaks[i]));
        double change = (i < 2 ? albumGain : gains[i]) + 1.0;
        auto values = fileSoundCheckValues(files[i]);
        EXPECT_EQ(values[0], iTunNORMTag::dBChangeToNormValue(change, 1000.0));
        EXPECT_EQ(values[2], iTunNORMTag::dBChangeToNormValue(change, 2500.0));
        int stored[10];
        ASSERT_TRUE(status->iTunNORMTagValues(stored));
        EXPECT_TRUE(std::equal(stored, stored + 10, values.begin()));
        EXPECT_EQ(tf::audioChecksum(boost::filesystem::path(files[i].string())), checksums[i]);
        EXPECT_EQ(player.storedComment(tracks[i]->persistentID()).stdString().rfind("Adjusted by Sonello ", 0), 0u);
    }
    // 3 dB louder sine, 3 dB lower gain (within the analysis' tolerance),
    // and the album's gain lies between its tracks', nearer the longer one.
    EXPECT_NEAR(gains[0] - gains[3], -5.0, 0.5);
    EXPECT_NEAR(albumGain, (3.0 * gains[0] + 6.0 * gains[1]) / 9.0, 0.01);
    EXPECT_EQ(fileSoundCheckValues(files[0])[0], fileSoundCheckValues(files[1])[0]);
    EXPECT_FALSE(albumRecord->isProcessing());
    // The value an outside reader sees.
    if (tf::haveTool("exiftool")) {
        std::string out = tf::mustRun("exiftool -a -u -n -S -Comment " + tf::quote(files[3].string()));
        auto values = fileSoundCheckValues(files[3]);
        EXPECT_NE(out.find("(iTunNORM) " + iTunNORMTag::textFromValues(values.data())), std::string::npos)
            << out;
    }

    // Unchanged files and valid results: nothing decoded, nothing written.
    std::vector<std::string> bytes;
    for (const auto& file : files) bytes.push_back(tf::readFile(boost::filesystem::path(file.string())));
    player.clearRequests();
    run();
    EXPECT_EQ(model->preferences()->analyzedCount(), analyzedBefore + 4);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(tf::readFile(boost::filesystem::path(files[i].string())), bytes[i]) << files[i];
        EXPECT_EQ(record(i)->state(), SonelloStatus::StateSuccess);
    }
    EXPECT_EQ(player.count(sonello_test::FakePlayerControl::Op::SetComments), 0u);
}

namespace {

// Holds a real job back until the test opens the gate, then runs it; a stop
// requested meanwhile is handed on.
class GatedJob : public Job {
public:
    GatedJob(std::shared_ptr<Job> inner, std::atomic<bool>& waiting, std::atomic<bool>& open)
        : _inner(std::move(inner)), _waiting(waiting), _open(open) {}
    void work(std::shared_ptr<void> perThreadObject) override {
        _waiting = true;
        while (!_open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stopRequested()) _inner->requestStop();
        _inner->work(perThreadObject);
    }
    void jobHasFinishedMainThreadCallback() override { _inner->jobHasFinishedMainThreadCallback(); }

private:
    std::shared_ptr<Job> _inner;
    std::atomic<bool>& _waiting;
    std::atomic<bool>& _open;
};

}  // namespace

TEST_F(AutomaticRun, StopHalfWayLeavesConsistentRecordsAndTheNextRunFinishes) {
    std::vector<Recipe> recipes;
    for (int i = 1; i <= 6; ++i) recipes.push_back({"t" + std::to_string(i) + ".mp3", "Long", i, 4.0, 6.0 + i});
    makeLibrary(recipes);
    const int32_t analyzedBefore = model->preferences()->analyzedCount();

    // On one worker, the third analysis waits at a gate; the run is stopped
    // once the first two have stored their results and the third has begun.
    std::atomic<bool> waiting{false}, open{false};
    auto third = tracks[2];
    auto prepare = [&](Manager& manager) {
        manager.setThreadCountLimit(1);  // so that nothing passes the gated job
        auto analyze = Manager::defaultAnalyzeJobFactory();
        manager.setJobFactories(
            [&, analyze](const std::shared_ptr<Manager>& m, const std::shared_ptr<SonelloGroup>& g,
                         const std::shared_ptr<SonelloAlbum>& a, const std::shared_ptr<iTunesTrack>& t) {
                auto job = analyze(m, g, a, t);
                return t == third ? std::make_shared<GatedJob>(job, waiting, open) : job;
            },
            Manager::defaultAdjustmentJobFactory());
    };
    run(
        [&](Manager& manager) {
            if (!waiting || !record(0) || !record(0)->hasAnalyzingResult() || !record(1) ||
                !record(1)->hasAnalyzingResult())
                return false;
            manager.cancel();
            open = true;
            return true;
        },
        prepare);

    auto albumRecord = model->statusLibrary()->statusForAlbum(albumNamed(group, "Long"), false, false);
    ASSERT_TRUE(albumRecord);
    EXPECT_FALSE(albumRecord->isProcessing());  // its closing progress job ran on release
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        auto status = record(i);
        if (i >= 3) {
            // Never begun: no record was made for them.
            EXPECT_FALSE(status);
            continue;
        }
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->isProcessing());
        // Analysed (or stopped) but not adjusted: no value written, none recorded.
        EXPECT_EQ(status->state(), SonelloStatus::StateNone) << status->error();
        EXPECT_EQ(status->hasAnalyzingResult(), i < 2);
        int stored[10];
        EXPECT_FALSE(status->iTunNORMTagValues(stored));
        EXPECT_THROW(fileSoundCheckValues(files[i]), iTunNORMTag::NoTagException);
    }
    // The state can be written as it is.
    EXPECT_TRUE(model->saveLibrary());

    // The next run analyses what is left and adjusts the whole album alike.
    const int32_t afterStop = model->preferences()->analyzedCount();
    EXPECT_GE(afterStop, analyzedBefore + 2);
    run();
    EXPECT_EQ(model->preferences()->analyzedCount(), afterStop + 4);
    for (size_t i = 0; i < tracks.size(); ++i) {
        ASSERT_TRUE(record(i));
        EXPECT_EQ(record(i)->state(), SonelloStatus::StateSuccess);
        EXPECT_EQ(fileSoundCheckValues(files[i])[0], fileSoundCheckValues(files[0])[0]);
    }
}

namespace {

// Holds the first file write of a run until the test lets it go.
std::atomic<bool> gWriteHeld{false};
std::atomic<bool> gWriteReleased{false};

FileFaultInjection::Outcome holdFirstWrite(FileFaultInjection::Step step) {
    if (step == FileFaultInjection::Step::Write && !gWriteHeld.exchange(true))
        while (!gWriteReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

// The working copies in `folder`, by the name of the file each belongs to.
std::vector<std::string> workingCopiesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name[0] == '.') names.push_back(name.substr(1, name.size() - 8));
    }
    return names;
}

}  // namespace

// Stop, then Start again at once, while a job of the stopped run is in the
// middle of writing a file: the new run neither writes that file nor makes a
// second working copy of it until the old job is done; then both runs end,
// every file carries the album's value with its audio as it was, and the
// records and the state are whole.
TEST_F(AutomaticRun, StopThenStartWhileAFileIsWrittenNeverWritesItTwiceAtOnce) {
    makeLibrary({{"s1.mp3", "Both", 1, 2.0, 6.0}, {"s2.mp3", "Both", 2, 2.0, 9.0}, {"s3.m4a", "Both", 3, 2.0, 12.0}});
    std::vector<std::string> checksums;
    for (const auto& file : files) checksums.push_back(tf::audioChecksum(boost::filesystem::path(file.string())));
    const fs::path folder = files[0].parent_path();

    gWriteHeld = false;
    gWriteReleased = false;
    FileFaultInjection::install(holdFirstWrite);
    struct Uninstall {
        ~Uninstall() {
            gWriteReleased = true;
            FileFaultInjection::remove();
        }
    } uninstall;

    auto start = [&] {
        auto manager = std::make_shared<Manager>(controller, Manager::SelectionModeAll);
        manager->setThreadCountLimit(2);
        manager->addJobsForSelection(model->groups(), {}, {});
        manager->startWorking();
        return manager;
    };
    auto first = start();
    ASSERT_TRUE(loop().runUntil([&] { return gWriteHeld.load(); }, std::chrono::seconds(300)));
    std::vector<std::string> writing = workingCopiesIn(folder);
    ASSERT_EQ(writing.size(), 1u);
    const fs::path held = folder / writing[0];
    const std::string heldBytes = tf::readFile(boost::filesystem::path(held.string()));

    // Stop, and Start at once.
    first->cancel();
    auto second = start();
    // However far the new run gets meanwhile, the held file is the old job's alone.
    for (int i = 0; i < 500; ++i) {
        loop().runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(workingCopiesIn(folder), writing);
        ASSERT_EQ(tf::readFile(boost::filesystem::path(held.string())), heldBytes);
    }
    gWriteReleased = true;

    std::weak_ptr<Manager> weakFirst = first, weakSecond = second;
    EXPECT_TRUE(loop().runUntil([&] { return controller->finishedAutomatic.size() >= 2; }, std::chrono::seconds(300)));
    controller->finishedAutomatic.clear();
    first.reset();
    second.reset();
    EXPECT_TRUE(loop().runUntil([&] { return weakFirst.expired() && weakSecond.expired(); }, std::chrono::seconds(60)));
    loop().runPending();

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        ASSERT_TRUE(record(i));
        EXPECT_EQ(record(i)->state(), SonelloStatus::StateSuccess) << record(i)->error() << "/" << record(i)->fileError();
        EXPECT_FALSE(record(i)->isProcessing());
        int stored[10];
        ASSERT_TRUE(record(i)->iTunNORMTagValues(stored));
        const auto values = fileSoundCheckValues(files[i]);
        EXPECT_TRUE(std::equal(stored, stored + 10, values.begin()));
        EXPECT_EQ(values[0], fileSoundCheckValues(files[0])[0]);
        EXPECT_EQ(tf::audioChecksum(boost::filesystem::path(files[i].string())), checksums[i]);
    }
    EXPECT_TRUE(workingCopiesIn(folder).empty());
    EXPECT_TRUE(model->saveLibrary());
}

namespace {

int gFailingError = 0;

FileFaultInjection::Outcome failEveryWrite(FileFaultInjection::Step step) {
    return {step == FileFaultInjection::Step::Write ? gFailingError : 0, -1};
}

}  // namespace

// A write the system refuses fails the track with the file error it always
// had, and its message says what the system said; the file stays as it was.
TEST_F(AutomaticRun, AFailedWriteTellsTheSystemsReason) {
    makeLibrary({{"f1.mp3", "Full", 1, 2.0, 6.0}, {"f2.m4a", "Full", 2, 2.0, 9.0}, {"f3.aiff", "Full", 3, 2.0, 12.0}});
    std::vector<std::string> before;
    for (const auto& file : files) before.push_back(tf::readFile(boost::filesystem::path(file.string())));
    const std::string saveText = kelo::String::localized(SonelloStatus::fileErrorKey(SonelloStatus::FileErrorSave)).stdString();

    for (int code : {ENOSPC, EDQUOT, EIO}) {
        SCOPED_TRACE(std::strerror(code));
        gFailingError = code;
        FileFaultInjection::install(failEveryWrite);
        run();
        FileFaultInjection::remove();
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].filename().string());
            auto status = record(i);
            ASSERT_TRUE(status);
            EXPECT_EQ(status->state(), SonelloStatus::StateError);
            EXPECT_EQ(status->error(), SonelloStatus::ErrorFile);
            EXPECT_EQ(status->fileError(), SonelloStatus::FileErrorSave);
            // "The file could not be saved (No space left on device)."
            const std::string message = status->localizedErrorString().stdString();
            EXPECT_NE(message.find(std::string("(") + std::strerror(code) + ")"), std::string::npos) << message;
            EXPECT_EQ(message.rfind(saveText.substr(0, saveText.size() - 1), 0), 0u) << message;
            EXPECT_EQ(tf::readFile(boost::filesystem::path(files[i].string())), before[i]);
        }
    }

    // Once the disk takes the writes again, the reason goes with the error.
    run();
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(record(i)->state(), SonelloStatus::StateSuccess);
        EXPECT_EQ(record(i)->systemError(), 0);
    }
}
