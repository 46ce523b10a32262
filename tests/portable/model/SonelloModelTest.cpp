/*
 * Checks how the model finds, loads, repairs and saves its per-library state file, and when it
 * saves. ManualMainLoop lets a test move time forward by hand, so save timers and work queued for
 * the main thread run only on advance or runPending. Each test gets a temporary home with support
 * and preferences folders, and state files there are named after library ID 0x1A2B. loadModel
 * makes a model current and then calls checkMobileMeSync. On a fresh state that leaves a save
 * pending, which the tests let run out or remove before watching their own saves.
 */
#include "portable/model/SonelloModel.h"

#include "keloCore/Boolean.h"
#include "keloCore/Number.h"
#include "portable/library/PlatformServices.h"
#include "portable/model/SafeSave.h"
#include "portable/model/StateFolderLock.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/library/iTunesTrack.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace modeltest;

namespace {

const kelo::String kLibrary("Library");
const kelo::String kGroups("Groups");
// The first state built in memory lacks this key. The save that checkMobileMeSync schedules stores
// it as true, and after that no further save is needed for it.
const kelo::String kSync("com.apple.PreferenceSync.ExcludeAllSyncKeys");

class SonelloModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = &ManualMainLoop::installed();
        home = std::make_unique<TemporaryHome>();
        // An empty override makes the model use its normal folders inside the temporary home. That
        // is why statePath and legacyPath are worked out here rather than taken from the model.
        SonelloModel::setFolderOverride(fs::path());
        // The current file lives in the support folder. The legacy file has the same name but
        // lives in the preferences folder.
        statePath = home->supportFolder() / (std::string(SONELLO_APP_PREFIX) + ".1A2B.plist");
        legacyPath = home->preferencesFolder() / (std::string(SONELLO_APP_PREFIX) + ".1A2B.plist");
        fs::create_directories(home->supportFolder());
        fs::create_directories(home->preferencesFolder());
    }
    void TearDown() override {
        // The current model is cleared first, so the timers that then run out cannot write
        // anything.
        SonelloModel::setCurrentModel(nullptr);
        // Advancing a million seconds lets every timer still scheduled by earlier models fire.
        // Only then is the write hook reset and the temporary home removed.
        loop->advance(1e6);  // lets timers of earlier models run out
        SafeSave::setWriteFunctionForTesting(nullptr);
        home.reset();
    }

    std::shared_ptr<SonelloModel> loadModel(bool makeCurrent = true) {
        auto model = SonelloModel::create();
        model->loadState(0x1A2B);
        if (makeCurrent) {
            SonelloModel::setCurrentModel(model);
            // On a fresh state this check leaves a save pending, once the queued work has run, to
            // add the sync key.
            model->checkMobileMeSync();
        }
        return model;
    }

    // Stores a gain in a track record, the way the jobs do.
    static void storeGain(const std::shared_ptr<SonelloModel>& model, int track, double gain) {
        // The record is created if missing. The fixed peak 20000 is what
        // RecordsAndGroupsSurviveSaveAndLoad expects after reloading.
        auto status = model->statusLibrary()->statusForTrack(trackPersistentID(track), true);
        status->setAnalyzingResult(gain, 20000.0, kelo::Date::now());
    }

    ManualMainLoop* loop = nullptr;
    std::unique_ptr<TemporaryHome> home;
    fs::path statePath, legacyPath;
};

TEST_F(SonelloModelTest, StateFileNameIsPrefixAndUpperCaseHexWithoutLeadingZeros) {
    // The library ID is written in upper-case hex with no leading zeros. -1 taken as 64 bits
    // unsigned gives sixteen F's, and 0x00ABCDEF01234567 drops its leading zeros.
    EXPECT_EQ(SonelloModel::stateFileNameForLibraryID(0x1A2B), std::string(SONELLO_APP_PREFIX) + ".1A2B.plist");
    EXPECT_EQ(SonelloModel::stateFileNameForLibraryID(-1), std::string(SONELLO_APP_PREFIX) + ".FFFFFFFFFFFFFFFF.plist");
    EXPECT_EQ(SonelloModel::stateFileNameForLibraryID(0x00ABCDEF01234567LL),
              std::string(SONELLO_APP_PREFIX) + ".ABCDEF01234567.plist");
}

TEST_F(SonelloModelTest, FirstStartBuildsEmptyStateAndSavesAfter180Seconds) {
    auto model = loadModel(false);
    EXPECT_EQ(model->statePath(), statePath);
    kelo::Dictionary state = model->stateDictionary();
    ASSERT_FALSE(state.dictionaryForKey(kLibrary).isNull());
    EXPECT_EQ(state.dictionaryForKey(kLibrary).count(), 0);
    kelo::Array groups = state.dictionaryForKey(kGroups).arrayForKey(kGroups);
    ASSERT_FALSE(groups.isNull());
    EXPECT_EQ(groups.count(), 1);
    EXPECT_EQ(model->groups()->groupCount(), 1);
    EXPECT_FALSE(state.containsKey(kSync));

    SonelloModel::setCurrentModel(model);
    model->checkMobileMeSync();
    // Running the queued work is what puts the sync key's save on the 180 s timer.
    loop->runPending();
    EXPECT_TRUE(model->hasPendingSave());
    // At 179.9 s nothing has been written yet. The next 0.1 s reaches 180 s exactly, and the file
    // appears.
    loop->advance(179.9);
    EXPECT_FALSE(fs::exists(statePath));
    loop->advance(0.1);
    ASSERT_TRUE(fs::exists(statePath));
    EXPECT_FALSE(model->hasPendingSave());

    kelo::Dictionary saved = parsePropertyListFile(statePath);
    ASSERT_FALSE(saved.isNull());
    EXPECT_TRUE(saved.boolForKey(kSync, false));
    EXPECT_FALSE(saved.dictionaryForKey(kLibrary).isNull());
    kelo::Array savedGroups = saved.dictionaryForKey(kGroups).arrayForKey(kGroups);
    ASSERT_EQ(savedGroups.count(), 1);
    kelo::Dictionary defaultGroup(kelo::checkedCFType, savedGroups.valueAtIndex(0));
    EXPECT_FALSE(defaultGroup.stringForKey(kelo::String("UUID")).isNull());
    EXPECT_FALSE(defaultGroup.arrayForKey(kelo::String("Tracks")).isNull());

    // The key is there now: nothing more to save.
    model->checkMobileMeSync();
    loop->runPending();
    EXPECT_FALSE(model->hasPendingSave());
}

TEST_F(SonelloModelTest, SaveTimerFollowsFirstChangeOrLatestResetChange) {
    struct Case {
        bool resetTimer;
        double savedAfter;  // seconds after the first change
    };
    // Without reset, the second change leaves the timer from the first, so the save lands at 180
    // s. With reset, the change at 100 s restarts it: 100 + 180 = 280 s.
    for (const Case& c : {Case{false, 180.0}, Case{true, 280.0}}) {
        SCOPED_TRACE(c.resetTimer);
        fs::remove(statePath);
        auto model = loadModel();
        // Advancing here lets the sync key's save run. Removing the file afterwards means any file
        // seen later comes from the changes below.
        loop->advance(1000);  // the synchronisation key's save
        fs::remove(statePath);

        model->setLibraryDirty(c.resetTimer);
        loop->advance(100);
        model->setLibraryDirty(c.resetTimer);
        // The clock stops 0.5 s before the expected save, where the file must still be missing.
        loop->advance(c.savedAfter - 100 - 0.5);
        EXPECT_FALSE(fs::exists(statePath));
        EXPECT_TRUE(model->hasPendingSave());
        loop->advance(0.5);
        EXPECT_TRUE(fs::exists(statePath));
        EXPECT_FALSE(model->hasPendingSave());
        // No timer is left after the one save, so the second change did not add a second timer.
        EXPECT_EQ(loop->timerCount(), 0u);  // one save only
    }
}

TEST_F(SonelloModelTest, DirtyMarkingFromAnotherThreadGoesThroughTheMainThread) {
    auto model = loadModel();
    loop->advance(1000);
    // Marked from another thread, the change is queued for the main thread. It takes effect only
    // when the loop runs its pending work.
    std::thread([&] { model->setLibraryDirty(false); }).join();
    EXPECT_FALSE(model->hasPendingSave());  // queued, not yet run
    loop->runPending();
    EXPECT_TRUE(model->hasPendingSave());
}

TEST_F(SonelloModelTest, SynchronizeWritesPendingSaveAtOnceAndNothingOtherwise) {
    auto model = loadModel();
    loop->runPending();
    ASSERT_TRUE(model->hasPendingSave());
    // A leftover temporary file from an interrupted save must not survive the next save.
    writeFile(SafeSave::temporaryPathFor(statePath), "leftover of an interrupted save");
    model->synchronizeLibraryToDisk();
    EXPECT_TRUE(fs::exists(statePath));
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(statePath)));
    EXPECT_FALSE(model->hasPendingSave());

    // With nothing pending, synchronizing writes nothing, so the removed file stays missing.
    fs::remove(statePath);
    model->synchronizeLibraryToDisk();
    EXPECT_FALSE(fs::exists(statePath));

    // From another thread the caller waits until the main thread saved.
    storeGain(model, 3, -4.5);
    model->setLibraryDirty(false);
    bool done = false;
    // The worker blocks until the main thread has saved. The loop below must keep running pending
    // work, or the worker would never return.
    std::thread worker([&] {
        model->synchronizeLibraryToDisk();
        done = true;
    });
    while (!fs::exists(statePath)) loop->runPending();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(model->hasPendingSave());
}

TEST_F(SonelloModelTest, ModelThatIsNotCurrentNeitherMarksDirtyNorSaves) {
    auto model = loadModel();
    auto other = loadModel(false);
    // Only the current model may mark itself dirty or save. For any other model these calls leave
    // no pending save, and saveLibrary returns false.
    other->setLibraryDirty(true);
    loop->runPending();
    EXPECT_FALSE(other->hasPendingSave());
    other->synchronizeLibraryToDisk();
    EXPECT_FALSE(other->saveLibrary());

    // A pending save of a model replaced before it fired writes nothing.
    loop->advance(1000);
    fs::remove(statePath);
    storeGain(model, 1, -3.0);
    model->setLibraryDirty(false);
    loop->runPending();
    // The first model's save is already on the timer when another model becomes current. When that
    // timer fires later, it writes nothing.
    SonelloModel::setCurrentModel(other);
    loop->advance(1000);
    EXPECT_FALSE(fs::exists(statePath));
}

TEST_F(SonelloModelTest, RecordsAndGroupsSurviveSaveAndLoad) {
    auto model = loadModel();
    storeGain(model, 7, -6.25);
    // A colon-separated key stored through statusForKey must load back as well, next to plain
    // track keys.
    model->statusLibrary()->statusForKey(kelo::String("AB:CD:EF0123456789AB"), true)
        ->setAnalyzingResult(-2.5, 30000.0, kelo::Date::now());
    model->setLibraryDirty(false);
    model->synchronizeLibraryToDisk();
    SonelloModel::setCurrentModel(nullptr);

    auto reloaded = loadModel();
    auto status = reloaded->statusLibrary()->statusForTrack(trackPersistentID(7), false);
    ASSERT_TRUE(status);
    double gain = 0, peak = 0;
    ASSERT_TRUE(status->analyzingResult(gain, peak));
    EXPECT_DOUBLE_EQ(gain, -6.25);
    EXPECT_DOUBLE_EQ(peak, 20000.0);
    EXPECT_TRUE(reloaded->statusLibrary()->statusForKey(kelo::String("AB:CD:EF0123456789AB"), false));
    EXPECT_FALSE(reloaded->statusLibrary()->statusForTrack(trackPersistentID(8), false));
    EXPECT_TRUE(reloaded->stateDictionary().boolForKey(kSync, false));
    EXPECT_EQ(reloaded->groups()->groupCount(), 1);
}

TEST_F(SonelloModelTest, StateFileOnlyAtLegacyPathIsMovedBeforeLoading) {
    {
        auto model = loadModel();
        storeGain(model, 2, -1.0);
        model->setLibraryDirty(false);
        model->synchronizeLibraryToDisk();
        SonelloModel::setCurrentModel(nullptr);
    }
    // Only the legacy path now holds the file. Loading must move it into place before it reads it.
    fs::rename(statePath, legacyPath);
    auto moved = loadModel();
    EXPECT_TRUE(fs::exists(statePath));
    EXPECT_FALSE(fs::exists(legacyPath));
    EXPECT_TRUE(moved->statusLibrary()->statusForTrack(trackPersistentID(2), false));
    SonelloModel::setCurrentModel(nullptr);

    // When both exist the legacy file is left alone and the other is read.
    writeFile(legacyPath, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    auto both = loadModel();
    EXPECT_TRUE(fs::exists(legacyPath));
    EXPECT_EQ(readFile(legacyPath), "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    EXPECT_TRUE(both->statusLibrary()->statusForTrack(trackPersistentID(2), false));
}

// A state file that can't be read is moved aside with its bytes, the model
// says where, starts empty, and the next save writes a new file.
TEST_F(SonelloModelTest, UnreadableStateFileIsMovedAsideBeforeANewOneIsWritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Each case leaves something at the state path that can't be loaded as a state dictionary.
    const std::vector<Case> cases = {
        {"not a property list", [](const fs::path& p) { writeFile(p, "<?xml version=\"1.0\"?><plist><dict><key>"); }},
        {"garbage bytes", [](const fs::path& p) { writeFile(p, std::string("\x00\xff\x13garbage", 10)); }},
        {"empty", [](const fs::path& p) { writeFile(p, ""); }},
        {"array at the top",
         [](const fs::path& p) {
             writeFile(p, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
         }},
        {"a good file with its last 40 bytes cut off",
         [](const fs::path& p) {
             std::string good = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Library</key><dict>"
                                "<key>A</key><dict><key>Gain</key><real>1.5</real></dict></dict>"
                                "<key>Groups</key><dict/></dict></plist>\n";
             writeFile(p, good.substr(0, good.size() - 40));
         }},
        {"unreadable (a link to itself)", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts from an empty support folder, so nothing set aside or saved by an
        // earlier case remains.
        fs::remove_all(home->supportFolder(), ec);
        fs::create_directories(home->supportFolder());
        c.make(statePath);
        // A link to itself cannot be read. For that case the test only checks that what was set
        // aside is still a link, not its bytes.
        const bool link = fs::is_symlink(statePath);
        const std::string before = link ? std::string() : readFile(statePath);

        auto model = loadModel();
        const fs::path aside = model->stateFileSetAside();
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(aside.parent_path(), statePath.parent_path());
        // rfind with position 0 is a prefix test. The file set aside must be named after the state
        // file plus ".damaged-" and sit in the same folder.
        EXPECT_EQ(aside.filename().string().rfind(statePath.filename().string() + ".damaged-", 0), 0u) << aside;
        if (link) {
            EXPECT_TRUE(fs::is_symlink(aside));
        } else
            EXPECT_EQ(readFile(aside), before);
        kelo::Dictionary state = model->stateDictionary();
        EXPECT_EQ(state.dictionaryForKey(kLibrary).count(), 0);
        EXPECT_EQ(model->groups()->groupCount(), 1);

        storeGain(model, 4, -2.0);
        model->setLibraryDirty(false);
        model->synchronizeLibraryToDisk();
        kelo::Dictionary saved = parsePropertyListFile(statePath);
        ASSERT_FALSE(saved.isNull());
        EXPECT_EQ(saved.dictionaryForKey(kLibrary).count(), 1);
        // The new save must not write over the copy that was set aside.
        if (!link) {
            EXPECT_EQ(readFile(aside), before);
        }
        SonelloModel::setCurrentModel(nullptr);
    }
}

// A dictionary whose parts are of the wrong kind is still read: only those
// parts start empty, nothing is moved aside.
TEST_F(SonelloModelTest, StateWithPartsOfTheWrongKindKeepsTheRest) {
    // The Library entry is a string and Groups is an integer, neither of the kind the model reads.
    // The other key, Kept, must survive.
    writeFile(statePath, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Library</key><string>x</string>"
                         "<key>Groups</key><integer>3</integer><key>Kept</key><integer>7</integer></dict></plist>");
    auto model = loadModel();
    EXPECT_TRUE(model->stateFileSetAside().empty());
    EXPECT_EQ(model->stateDictionary().int64ForKey(kelo::String("Kept"), 0), 7);
    // The unusable Groups entry leaves one group again, as on a first start.
    EXPECT_EQ(model->groups()->groupCount(), 1);
}

// A folder where the state file belongs is an error; it is never deleted.
TEST_F(SonelloModelTest, AFolderAtTheStatePathIsAnErrorAndStaysAsItIs) {
    // The folder has a file inside it, so the test can tell that the folder was not replaced or
    // emptied.
    fs::create_directories(statePath / "inside");
    writeFile(statePath / "inside" / "file", "mine");
    auto model = SonelloModel::create();
    EXPECT_THROW(model->loadState(0x1A2B), SonelloModel::StateFileUnusableException);
    EXPECT_EQ(readFile(statePath / "inside" / "file"), "mine");
    // Nor does a save of another model replace it.
    kelo::MutableDictionary dictionary(0);
    // SafeSave refuses to write over the folder even when called directly, without any model.
    EXPECT_FALSE(SafeSave::saveData(statePath, dictionary.xmlData()));
    EXPECT_EQ(readFile(statePath / "inside" / "file"), "mine");
}

// A link at the state path is written through: its target takes the new
// state and the link stays.
TEST_F(SonelloModelTest, ALinkedStateFileIsWrittenThroughTheLink) {
    const fs::path elsewhere = home->root() / "synced" / "state.plist";
    fs::create_directories(elsewhere.parent_path());
    {
        auto model = loadModel();
        storeGain(model, 4, -2.0);
        model->setLibraryDirty(false);
        model->synchronizeLibraryToDisk();
        SonelloModel::setCurrentModel(nullptr);
    }
    fs::rename(statePath, elsewhere);
    // The state file now lives elsewhere, and the state path is a link to it.
    fs::create_symlink(elsewhere, statePath);

    auto model = loadModel();
    ASSERT_TRUE(model->statusLibrary()->statusForTrack(trackPersistentID(4), false));
    storeGain(model, 5, -3.0);
    model->setLibraryDirty(false);
    model->synchronizeLibraryToDisk();
    EXPECT_TRUE(fs::is_symlink(statePath));
    EXPECT_EQ(parsePropertyListFile(elsewhere).dictionaryForKey(kLibrary).count(), 2);
    // No temporary file may remain next to the link or next to its target.
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(elsewhere)));
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(statePath)));
}

// A first save stopped after writing its temporary file: that file is the
// only copy and is loaded (and put in place); a cut-off one is set aside.
TEST_F(SonelloModelTest, TheTemporaryFileOfAnInterruptedFirstSaveIsLoaded) {
    {
        auto model = loadModel();
        storeGain(model, 4, -2.0);
        model->setLibraryDirty(false);
        model->synchronizeLibraryToDisk();
        SonelloModel::setCurrentModel(nullptr);
    }
    const std::string saved = readFile(statePath);
    // Only the temporary file exists now. It holds a complete state, as if the first save had
    // stopped before putting the file in place.
    fs::rename(statePath, SafeSave::temporaryPathFor(statePath));
    {
        auto model = loadModel();
        EXPECT_TRUE(model->statusLibrary()->statusForTrack(trackPersistentID(4), false));
        EXPECT_EQ(readFile(statePath), saved);
        EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(statePath)));
        SonelloModel::setCurrentModel(nullptr);
    }
    fs::remove(statePath);
    // Half a file cannot be loaded. It is moved aside with its bytes and the model starts empty.
    writeFile(SafeSave::temporaryPathFor(statePath), saved.substr(0, saved.size() / 2));
    auto model = loadModel();
    EXPECT_FALSE(model->statusLibrary()->statusForTrack(trackPersistentID(4), false));
    ASSERT_FALSE(model->stateFileSetAside().empty());
    EXPECT_EQ(readFile(model->stateFileSetAside()), saved.substr(0, saved.size() / 2));
}

// While a model holds the state folder, another process is refused, and a
// model is refused while another process holds it.
TEST_F(SonelloModelTest, AnotherProcessOnTheSameStateFolderIsRefused) {
    // The test runs only where the flock command is installed.
    if (std::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "flock(1) is not installed";
    const fs::path lockFile = statePath.parent_path() / StateFolderLock::fileName;
    // flock -n exits non-zero at once when the lock file is held, and runs true when it is free.
    const std::string probe = "flock -n '" + lockFile.string() + "' true";
    {
        auto model = loadModel();
        EXPECT_NE(std::system(probe.c_str()), 0) << "the folder is not held";
        // A second model in this process shares the lock.
        auto second = SonelloModel::create();
        EXPECT_NO_THROW(second->loadState(0x1A2B));
        SonelloModel::setCurrentModel(nullptr);
    }
    // The pending save timers still hold the models. Only after they run out is the folder free
    // for the probe.
    loop->advance(1e6);  // the pending save timers let go of the models
    EXPECT_EQ(std::system(probe.c_str()), 0) << "the folder is still held after the models went";

    // Another process holds it for a while.
    const std::string ready = (home->root() / "held").string();
    // The background shell takes the lock, creates the ready file and holds the lock for 3 s. The
    // test waits up to 200 × 20 ms = 4 s for that file.
    const std::string holder =
        "flock -n '" + lockFile.string() + "' sh -c 'touch " + ready + "; sleep 3' >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(holder.c_str()), 0);
    for (int i = 0; i < 200 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(ready));
    auto refused = SonelloModel::create();
    // The folder is held by another process, so loading is refused before any state file is
    // written.
    EXPECT_THROW(refused->loadState(0x1A2B), StateFolderLock::InUseException);
    EXPECT_FALSE(fs::exists(statePath)) << "nothing was written";
}

TEST_F(SonelloModelTest, PlayerVersionBelow604IsRejectedBeforeTheStateFileIsTouched) {
    const fs::path libraryPath = home->root() / "iTunes Library.xml";
    PlatformSpecific::setExplicitLibraryPath(libraryPath);
    struct Case {
        const char* version;
        bool accepted;
    };
    writeFile(legacyPath, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    for (const Case& c : {Case{"6.0.3", false}, Case{"5.9", false}, Case{"6.0.4", true}, Case{"12.9.5.5", true}}) {
        SCOPED_TRACE(c.version);
        writeLibraryFile(libraryPath, 3, c.version);
        auto model = SonelloModel::create();
        if (c.accepted) {
            EXPECT_NO_THROW(model->initLibrary());
            EXPECT_TRUE(fs::exists(statePath));  // the legacy file moved
            EXPECT_EQ(model->libraryTracks().size(), 3u);
            EXPECT_EQ(model->groups()->groupAtIndex(0)->tracks().size(), 3u);
        } else {
            // When the version is rejected, the legacy state file stays at its old path and no
            // file appears at the new one.
            EXPECT_THROW(model->initLibrary(), SonelloModel::iTunesTooOldException);
            EXPECT_TRUE(fs::exists(legacyPath));
            EXPECT_FALSE(fs::exists(statePath));
        }
    }
    PlatformSpecific::setExplicitLibraryPath(fs::path());
}

TEST_F(SonelloModelTest, LibraryFileThatIsNoPropertyListIsCantLoadXML) {
    const fs::path libraryPath = home->root() / "iTunes Library.xml";
    PlatformSpecific::setExplicitLibraryPath(libraryPath);
    writeFile(libraryPath, "this is not a library");
    auto model = SonelloModel::create();
    EXPECT_THROW(model->initLibrary(), SonelloModel::CantLoadiTunesXMLException);
    PlatformSpecific::setExplicitLibraryPath(fs::path());
}

// Every write fails as if the disk were full.
ssize_t diskFull(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

// If the save writes the rest after a short write, each call writes half of what remains. Once 64
// bytes or fewer are left, the call fails with EIO, so a partly written temporary file is left to
// clean up.
ssize_t halfThenError(int fd, const void* bytes, size_t length) {
    // Writes part of the data, then fails like an I/O error.
    if (length > 64) return ::write(fd, bytes, length / 2);
    errno = EIO;
    return -1;
}

TEST_F(SonelloModelTest, FailedWriteKeepsOldFileAndModelDirtyUntilALaterSaveSucceeds) {
    auto model = loadModel();
    model->synchronizeLibraryToDisk();
    const std::string before = readFile(statePath);
    ASSERT_FALSE(before.empty());

    for (SafeSave::WriteFunction failure : {&diskFull, &halfThenError}) {
        storeGain(model, 5, -7.5);
        model->setLibraryDirty(false);
        SafeSave::setWriteFunctionForTesting(failure);
        model->synchronizeLibraryToDisk();
        SafeSave::setWriteFunctionForTesting(nullptr);
        EXPECT_EQ(readFile(statePath), before);
        // Whatever the failure, the old file keeps its bytes and no temporary file is left behind.
        EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(statePath)));
        EXPECT_TRUE(model->hasPendingSave());  // still dirty: tried again later
    }

    // The retry by the timer writes the changes.
    loop->advance(180);
    EXPECT_FALSE(model->hasPendingSave());
    // Track records are keyed by the track's persistent ID in hex, and the gain is stored under
    // "gain".
    auto reloadedGain = parsePropertyListFile(statePath)
                            .dictionaryForKey(kLibrary)
                            .dictionaryForKey(kelo::String::hexString(uint64_t(trackPersistentID(5)), true, true))
                            .doubleForKey(kelo::String("gain"), 0);
    EXPECT_DOUBLE_EQ(reloadedGain, -7.5);
}

TEST(SonelloModelDecibels, dBStringForUIRoundsToTenthsWithoutNegativeZero) {
    struct Case {
        double value;
        const char* text;
    };
    // Values are rounded to tenths and always carry a sign. -0.04 and -0.0 both become "+0.0 dB",
    // while -0.05 becomes "-0.1 dB".
    for (const Case& c : {Case{1.26, "+1.3 dB"}, Case{-0.04, "+0.0 dB"}, Case{0.04, "+0.0 dB"},
                          Case{-2.35, "-2.4 dB"}, Case{0.0, "+0.0 dB"}, Case{-0.0, "+0.0 dB"},
                          Case{12.0, "+12.0 dB"}, Case{-0.05, "-0.1 dB"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SonelloModel::dBStringForUI(c.value).stdString(), c.text);
    }
}

TEST_F(SonelloModelTest, CurrentModelProvidesTheModelLockToTracks) {
    // With no current model, tracks get no lock. Setting and clearing the current model sets and
    // clears the lock they see.
    EXPECT_EQ(iTunesTrack::currentModelLock(), nullptr);
    auto model = loadModel();
    EXPECT_EQ(iTunesTrack::currentModelLock(), &model->modelLock());
    EXPECT_EQ(SonelloModel::currentModel(), model);
    EXPECT_EQ(SonelloModelBase::currentModel(), model);
    SonelloModel::setCurrentModel(nullptr);
    EXPECT_EQ(iTunesTrack::currentModelLock(), nullptr);
    EXPECT_EQ(SonelloModelBase::currentModel(), nullptr);
}

}  // namespace
