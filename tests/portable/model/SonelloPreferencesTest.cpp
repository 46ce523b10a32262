// SONELLO_THREADED_TEST: the shared instance is made once for concurrent callers.
#include "portable/model/SonelloPreferences.h"

#include "ModelTestSupport.h"

#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/Number.h"
#include "portable/model/SafeSave.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using kelo::Dictionary;
using kelo::Number;
using kelo::String;

// Makes a unique folder per test and deletes it afterwards. The destructor first gives the owner
// all permissions on the folder so remove_all can get in, and both calls take an error_code so the
// destructor never throws.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/sonello-prefs-XXXXXX";
        // mkdtemp replaces the XXXXXX in templ in place, and path copies the result before templ
        // goes out of scope.
        path = mkdtemp(templ);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    fs::path path;
};

using modeltest::readFile;
using modeltest::writeFile;

// Wraps body in an XML property list header and a top-level dict, so body must be key and value
// elements.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

// The file as a dictionary; null when it is not one.
Dictionary readBack(const fs::path& path) {
    std::string bytes = readFile(path);
    return Dictionary(kelo::Data(bytes.data(), bytes.size()), kelo::kCFPropertyListImmutable);
}

// The tests expect this key, set to true, in every file the preferences write on their own; when a
// loaded file already has it, nothing is written at load.
const String kSyncKey("com.apple.PreferenceSync.ExcludeAllSyncKeys");

// These are the values read when no key is stored, among them -1 for the start button mode, 0
// cores and no version strings.
void expectDefaults(const SonelloPreferences& p) {
    EXPECT_EQ(p.perceivedLoudness(), 90.0);
    EXPECT_TRUE(p.resetManualAdjustments());
    EXPECT_TRUE(p.modifyComments());
    EXPECT_TRUE(p.preventSleep());
    EXPECT_TRUE(p.showHeadphones());
    EXPECT_EQ(p.startButtonMode(), -1);
    EXPECT_EQ(p.maxCores(), 0);
    EXPECT_TRUE(p.ignoredUpdateVersion().isNull());
    EXPECT_TRUE(p.acceptedLicenseVersion().isNull());
    EXPECT_FALSE(p.dontShowQuickStartGuide());
    EXPECT_FALSE(p.newsletterAsked());
    EXPECT_EQ(p.launchedCount(), 0);
    EXPECT_TRUE(p.shouldTrack());
    EXPECT_EQ(p.analyzedCount(), 0);
    EXPECT_EQ(p.sessionAnalyzedCount(), 0);
    EXPECT_FALSE(p.debugShowDebugMenu());
}

// With nothing at the path, loading writes a file at once that holds only the synchronisation key.
// The empty second path gives no legacy file to move.
TEST(SonelloPreferences, WithoutFileDefaultsAndTheSynchronisationKeyIsWrittenAtOnce) {
    TempDir dir;
    fs::path path = dir.path / SonelloPreferences::fileName();
    EXPECT_EQ(SonelloPreferences::fileName(), std::string(SONELLO_APP_PREFIX) + ".plist");
    auto preferences = SonelloPreferences::loadFromPath(path, fs::path());
    expectDefaults(*preferences);
    Dictionary written = readBack(path);
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.count(), 1);
    EXPECT_TRUE(written.boolForKey(kSyncKey, false));
}

// Whatever sits at the path that is not a readable property list with a
// dictionary: the defaults; a file is moved aside (kept under its name and
// the date) and a new one written at once; a folder is left alone.
TEST(SonelloPreferences, UnusableFilesStartWithDefaultsAndAreSetAside) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"not a property list", [](const fs::path& p) { writeFile(p, "this is no property list <dict>"); }},
        {"empty", [](const fs::path& p) { writeFile(p, ""); }},
        {"truncated", [](const fs::path& p) { writeFile(p, plist("<key>MaxCores</key><integer>3</integer>\n").substr(0, 150)); }},
        {"an array at the top",
         [](const fs::path& p) {
             writeFile(p, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>");
         }},
        {"a directory",
         [](const fs::path& p) {
             fs::create_directories(p / "inside");
             writeFile(p / "inside" / "x", "x");
         }},
        {"unreadable (a symbolic link loop)", [](const fs::path& p) { fs::create_symlink(p, p); }},
        {"unreadable (no permission)",
         [](const fs::path& p) {
             writeFile(p, plist("<key>MaxCores</key><integer>3</integer>\n"));
             fs::permissions(p, fs::perms::none);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root ignores file permissions and would read the file normally, so that case is skipped
        // for root.
        if (std::string(c.name) == "unreadable (no permission)" && geteuid() == 0) continue;  // root reads anyway
        TempDir dir;
        fs::path path = dir.path / SonelloPreferences::fileName();
        c.make(path);
        // symlink_status does not follow the link, so the self-referring link can be told apart
        // without the loop error that status would hit.
        const bool folder = fs::is_directory(fs::symlink_status(path));
        const bool link = fs::is_symlink(fs::symlink_status(path));
        // Contents are taken before loading so they can be compared with the set-aside copy; a
        // folder or a looping link has no contents to read.
        const std::string before = folder || link ? std::string() : readFile(path);
        auto preferences = SonelloPreferences::loadFromPath(path, fs::path());
        expectDefaults(*preferences);
        // A folder is neither moved nor replaced: no set-aside path, the contents stay, and save
        // fails because it cannot write over a folder.
        if (folder) {
            EXPECT_TRUE(preferences->setAsidePath().empty());
            EXPECT_EQ(readFile(path / "inside" / "x"), "x");
            EXPECT_FALSE(preferences->save());
            EXPECT_EQ(readFile(path / "inside" / "x"), "x");
            continue;
        }
        ASSERT_FALSE(preferences->setAsidePath().empty());
        if (!link) {
            // Only a regular file can be compared byte for byte; the set-aside link still loops.
            EXPECT_EQ(readFile(preferences->setAsidePath()), before);
        }
        Dictionary written = readBack(path);
        ASSERT_FALSE(written.isNull());
        EXPECT_TRUE(written.boolForKey(kSyncKey, false));
        // The new file must be complete, with no temporary file from the safe save left beside it.
        EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(path)));

        // A save and reload at the new file proves it works as a normal preferences file.
        preferences->setPerceivedLoudness(88.5);
        ASSERT_TRUE(preferences->save());
        EXPECT_EQ(SonelloPreferences::loadFromPath(path, fs::path())->perceivedLoudness(), 88.5);
    }
}

// Every setter is called once, then the file is checked for the value types and reloaded to check
// the values survive.
TEST(SonelloPreferences, SettersStoreTheirTypesAndSurviveSaving) {
    TempDir dir;
    fs::path path = dir.path / SonelloPreferences::fileName();
    auto p = SonelloPreferences::loadFromPath(path, fs::path());
    p->setPerceivedLoudness(92.25);
    p->setResetManualAdjustments(false);
    p->setModifyComments(false);
    p->setPreventSleep(false);
    p->setShowHeadphones(false);
    p->setStartButtonMode(2);
    p->setIgnoredUpdateVersion(String("2.1"));
    p->setAcceptedLicenseVersion(String("2.0"));
    p->setDontShowQuickStartGuide(true);
    p->setNewsletterAsked(true);
    p->incrementLaunchedCount();
    p->incrementLaunchedCount();
    p->setAnalyzedCount(1234);
    p->setSessionAnalyzedCount(56);
    p->setTracked();
    ASSERT_TRUE(p->save());

    Dictionary file = readBack(path);
    ASSERT_FALSE(file.isNull());
    // The expected widths: counts in 32 bits, the tracking time in 64 bits, and the start button
    // mode in 16 bits.
    const struct {
        const char* key;
        kelo::NumberType type;
    } numbers[] = {
        {"PerceivedLoudness", kelo::NumberType::Float64}, {"StartButtonMode", kelo::NumberType::SInt16},
        {"Launched", kelo::NumberType::SInt32},           {"Speedometer", kelo::NumberType::SInt32},
        {"Session", kelo::NumberType::SInt32},            {"Stats", kelo::NumberType::SInt64},
    };
    for (const auto& n : numbers) {
        Number number = file.numberForKey(String(n.key));
        ASSERT_FALSE(number.isNull()) << n.key;
        // The XML form keeps integers apart from reals; the reader decides the width.
        EXPECT_EQ(number.isFloatType(), n.type == kelo::NumberType::Float64) << n.key;
    }
    for (const char* key : {"ResetManualAdjustments", "ModifyComments", "PreventSleep", "ShowHeadphones",
                            "DontShowQuickStartGuide", "NewsletterAsked"})
        EXPECT_FALSE(file.get<kelo::Boolean>(String(key)).isNull()) << key;

    auto r = SonelloPreferences::loadFromPath(path, fs::path());
    EXPECT_EQ(r->perceivedLoudness(), 92.25);
    EXPECT_FALSE(r->resetManualAdjustments());
    EXPECT_FALSE(r->modifyComments());
    EXPECT_FALSE(r->preventSleep());
    EXPECT_FALSE(r->showHeadphones());
    EXPECT_EQ(r->startButtonMode(), 2);
    EXPECT_EQ(r->ignoredUpdateVersion(), String("2.1"));
    EXPECT_EQ(r->acceptedLicenseVersion(), String("2.0"));
    EXPECT_TRUE(r->dontShowQuickStartGuide());
    EXPECT_TRUE(r->newsletterAsked());
    EXPECT_EQ(r->launchedCount(), 2);
    EXPECT_EQ(r->analyzedCount(), 1234);
    EXPECT_EQ(r->sessionAnalyzedCount(), 56);
    // setTracked stores the current time, so a reload within a day no longer asks to track.
    EXPECT_FALSE(r->shouldTrack());

    // Setting an empty String removes the key rather than storing an empty value.
    r->setIgnoredUpdateVersion(String());
    r->setAcceptedLicenseVersion(String());
    EXPECT_FALSE(r->containsKey(String("IgnoredUpdateVersion")));
    EXPECT_FALSE(r->containsKey(String("AcceptedLicenseVersion")));
}

// With no stored choice, replayGainSetting is -1 and writesReplayGain returns its argument: false
// for a player's library file, true for a folder. setReplayGainForRun overrides that for the run
// only and is never written, and -1 ends the override. setWriteReplayGain stores a choice that
// then applies to both kinds.
TEST(SonelloPreferences, ReplayGainFollowsTheLibraryUntilChosenAndARunsChoiceIsNeverSaved) {
    TempDir dir;
    fs::path path = dir.path / SonelloPreferences::fileName();
    auto p = SonelloPreferences::loadFromPath(path, fs::path());
    EXPECT_EQ(p->replayGainSetting(), -1);
    EXPECT_FALSE(p->writesReplayGain(false));  // a player's library file
    EXPECT_TRUE(p->writesReplayGain(true));    // a folder of music

    p->setReplayGainForRun(1);
    EXPECT_TRUE(p->writesReplayGain(false));
    ASSERT_TRUE(p->save());
    EXPECT_FALSE(readBack(path).containsKey(String("WriteReplayGainTags")));
    p->setReplayGainForRun(0);
    EXPECT_FALSE(p->writesReplayGain(true));
    p->setReplayGainForRun(-1);

    // The run override was cleared to -1 above, so only this stored false reaches the file and the
    // reload.
    p->setWriteReplayGain(false);
    ASSERT_TRUE(p->save());
    auto r = SonelloPreferences::loadFromPath(path, fs::path());
    EXPECT_EQ(r->replayGainSetting(), 0);
    EXPECT_FALSE(r->writesReplayGain(true));
    r->setWriteReplayGain(true);
    EXPECT_TRUE(r->writesReplayGain(false));
    EXPECT_FALSE(readBack(path).get<kelo::Boolean>(String("WriteReplayGainTags")).isNull());
}

// Values of the wrong type: a real 2.7 for the core count reads as 2, and an integer 87 reads as
// loudness 87.0. A Boolean start button mode, a numeric version and the string "NO" for a flag all
// read as their defaults.
TEST(SonelloPreferences, StoredValuesOfOtherTypesAndSpecialKeys) {
    TempDir dir;
    fs::path path = dir.path / SonelloPreferences::fileName();
    writeFile(path, plist("<key>MaxCores</key><real>2.7</real>\n"
                          "<key>ModifyComments</key><string>NO</string>\n"
                          "<key>PerceivedLoudness</key><integer>87</integer>\n"
                          "<key>StartButtonMode</key><true/>\n"
                          "<key>IgnoredUpdateVersion</key><integer>3</integer>\n"
                          "<key>DEBUG</key><dict><key>DebugMenu</key><true/></dict>\n"
                          "<key>com.apple.PreferenceSync.ExcludeAllSyncKeys</key><true/>\n"));
    const std::string before = readFile(path);
    auto p = SonelloPreferences::loadFromPath(path, fs::path());
    EXPECT_EQ(p->maxCores(), 2);
    EXPECT_TRUE(p->modifyComments());  // a string is no Boolean
    EXPECT_EQ(p->perceivedLoudness(), 87.0);
    EXPECT_EQ(p->startButtonMode(), -1);
    EXPECT_TRUE(p->ignoredUpdateVersion().isNull());
    // The debug menu is on only when DEBUG is a dictionary whose DebugMenu is true; as the two
    // files below show, another key inside DEBUG or a DEBUG that is a plain Boolean gives false.
    EXPECT_TRUE(p->debugShowDebugMenu());
    // With the synchronisation key present nothing is written at load.
    EXPECT_EQ(readFile(path), before);

    writeFile(path, plist("<key>DEBUG</key><dict><key>Other</key><true/></dict>\n"));
    EXPECT_FALSE(SonelloPreferences::loadFromPath(path, fs::path())->debugShowDebugMenu());
    writeFile(path, plist("<key>DEBUG</key><true/>\n"));
    EXPECT_FALSE(SonelloPreferences::loadFromPath(path, fs::path())->debugShowDebugMenu());
}

// Stats holds a time in seconds. shouldTrack is true once more than a day has passed (86401
// seconds ago, but not 86000) and also when the stored time lies in the future (100 seconds
// ahead).
TEST(SonelloPreferences, ShouldTrackOncePerDay) {
    TempDir dir;
    auto p = SonelloPreferences::loadFromPath(dir.path / "p.plist", fs::path());
    const int64_t now = std::llround(kelo::Date::currentAbsoluteTime());
    const struct {
        int64_t secondsAgo;
        bool expected;
    } cases[] = {{0, false}, {86000, false}, {86401, true}, {-100, true}, {1000000, true}};
    for (const auto& c : cases) {
        // Each case stores now minus secondsAgo; for example, 86401 places it just over a day
        // back.
        p->add(String("Stats"), Number(now - c.secondsAgo));
        EXPECT_EQ(p->shouldTrack(), c.expected) << c.secondsAgo;
    }
    p->setTracked();
    EXPECT_FALSE(p->shouldTrack());
    // setTracked stored the current time, which may differ from the rounded now taken earlier by a
    // few seconds, hence the 5-second tolerance.
    EXPECT_NEAR(static_cast<double>(p->int64ForKey(String("Stats"), 0)), static_cast<double>(now), 5.0);
}

TEST(SonelloPreferences, TemporaryFileAndLegacyFileAreFound) {
    TempDir dir;
    fs::path path = dir.path / "new" / SonelloPreferences::fileName();
    fs::path legacy = dir.path / "old" / SonelloPreferences::fileName();
    fs::create_directories(path.parent_path());
    fs::create_directories(legacy.parent_path());
    const std::string synced = "<key>com.apple.PreferenceSync.ExcludeAllSyncKeys</key><true/>\n";

    // Only the temporary file of an interrupted save.
    writeFile(SafeSave::temporaryPathFor(path), plist("<key>MaxCores</key><integer>3</integer>\n" + synced));
    EXPECT_EQ(SonelloPreferences::loadFromPath(path, legacy)->maxCores(), 3);
    // ... which is put in place, being the only copy.
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(path)));
    EXPECT_TRUE(fs::exists(path));
    // Removing the file leaves the new place empty, so the next step falls through to the legacy
    // file.
    fs::remove(path);

    // A legacy file moves to the new place.
    writeFile(legacy, plist("<key>MaxCores</key><integer>4</integer>\n" + synced));
    EXPECT_EQ(SonelloPreferences::loadFromPath(path, legacy)->maxCores(), 4);
    // The legacy file is moved, not copied.
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(path));

    // With a file at the new place the legacy one is left alone.
    writeFile(legacy, plist("<key>MaxCores</key><integer>5</integer>\n" + synced));
    // An existing file at the new place wins: it still reads 4 and the legacy file holding 5 stays
    // put.
    EXPECT_EQ(SonelloPreferences::loadFromPath(path, legacy)->maxCores(), 4);
    EXPECT_TRUE(fs::exists(legacy));
}

// Stands in for write(2) on a full disk: it sets errno to ENOSPC and reports failure with -1.
ssize_t failingWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST(SonelloPreferences, FailedSaveKeepsTheFileAndIsReported) {
    TempDir dir;
    fs::path path = dir.path / SonelloPreferences::fileName();
    auto p = SonelloPreferences::loadFromPath(path, fs::path());
    p->setPerceivedLoudness(95);
    ASSERT_TRUE(p->save());
    const std::string good = readFile(path);

    p->setPerceivedLoudness(80);
    // The failing writer is installed only for this one save and reset with nullptr, so later
    // saves write normally.
    SafeSave::setWriteFunctionForTesting(failingWrite);
    EXPECT_FALSE(p->save());
    SafeSave::setWriteFunctionForTesting(nullptr);
    // The failed save leaves the earlier file byte for byte and removes its temporary file.
    EXPECT_EQ(readFile(path), good);
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(path)));
    EXPECT_EQ(SonelloPreferences::loadFromPath(path, fs::path())->perceivedLoudness(), 95.0);

    // The change is still there and the next save writes it.
    ASSERT_TRUE(p->save());
    EXPECT_EQ(SonelloPreferences::loadFromPath(path, fs::path())->perceivedLoudness(), 80.0);

    // Without a place to save in, saving fails rather than pretending.
    SonelloPreferences nowhere{fs::path()};
    EXPECT_FALSE(nowhere.save());
}

// Workers read the settings while the main thread changes and saves them.
TEST(SonelloPreferences, WorkersReadWhileTheMainThreadChangesAndSaves) {
    TempDir dir;
    auto p = SonelloPreferences::loadFromPath(dir.path / "p.plist", fs::path());
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                double loudness = p->perceivedLoudness();
                EXPECT_TRUE(loudness >= 80.0 && loudness < 100.0) << loudness;
                p->modifyComments();
                p->resetManualAdjustments();
                p->maxCores();
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        p->setPerceivedLoudness(80.0 + i % 20);
        p->setModifyComments(i % 2 == 0);
        p->incrementLaunchedCount();
        // Every third round clears the version and the others set it, so the key is removed and
        // added again while readers run.
        p->setIgnoredUpdateVersion(i % 3 ? kelo::String(std::to_string(i)) : kelo::String());
        // Saves happen at rounds 0, 50, 100 and 150, each one interleaved with the readers.
        if (i % 50 == 0) {
            EXPECT_TRUE(p->save());
        }
    }
    stop.store(true);
    for (auto& r : readers) r.join();
    // The folder starts empty and only the main thread increments, so 200 rounds give exactly 200.
    EXPECT_EQ(p->launchedCount(), 200);
}

// The shared instance lies in the application's data folder (XDG) and moves
// an older file over from the configuration folder.
TEST(SonelloPreferences, SharedInstanceInTheApplicationFolder) {
    TempDir dir;
    fs::path data = dir.path / "data", config = dir.path / "config";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The older file lies in the configuration folder under the bundle ID and holds only a launch
    // count, with no synchronisation key.
    fs::path legacy = config / SONELLO_BUNDLE_ID / SonelloPreferences::fileName();
    fs::create_directories(legacy.parent_path());
    writeFile(legacy, plist("<key>Launched</key><integer>7</integer>\n"));

    std::vector<std::shared_ptr<SonelloPreferences>> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = SonelloPreferences::sharedInstance(); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);

    fs::path expected = data / SONELLO_BUNDLE_ID / SonelloPreferences::fileName();
    EXPECT_EQ(seen[0]->path(), expected);
    EXPECT_EQ(seen[0]->launchedCount(), 7);
    EXPECT_FALSE(fs::exists(legacy));
    Dictionary written = readBack(expected);
    // The moved file gains the synchronisation key and keeps the launch count of 7.
    EXPECT_TRUE(written.boolForKey(kSyncKey, false));
    EXPECT_EQ(written.int32ForKey(String("Launched"), 0), 7);
}

}  // namespace
