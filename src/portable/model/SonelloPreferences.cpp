/*
 * Holds the application's settings in a dictionary that is loaded from, and saved to, a
 * property-list file, and gives typed getters and setters for each key. sharedInstance() reads the
 * optional folder override once, picks the file path, and calls loadFromPath(), which may first
 * migrate a legacy file and then replaces the dictionary content with what was loaded. Every
 * getter and setter takes the instance's `_lock`, so settings can be read from any thread. Setters
 * change only memory, and a later save() copies the dictionary to XML under the lock and writes it
 * outside the lock. Two run-only values, the keep-times flag and the ReplayGain choice, live
 * outside the dictionary and are never written.
 */
#include "portable/model/SonelloPreferences.h"

#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Number.h"
#include "portable/library/PlatformServices.h"
#include "portable/model/SafeSave.h"
#include "portable/platformwrapper/MemoryMappable.h"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Written as true and saved at once by loadFromPath() whenever a loaded file lacks it.
const char* const kSyncKey = "com.apple.PreferenceSync.ExcludeAllSyncKeys";
// One day in seconds; shouldTrack() reports again only once more than this has passed since the
// stored time.
constexpr int64_t kSecondsBetweenReports = 86400;

// Guards only gFolderOverride, which setFolderOverride() may write from a different thread than
// the one that first calls sharedInstance().
std::mutex gOverrideLock;
fs::path gFolderOverride;

// Rounds to the nearest whole second (1000.6 gives 1001), so the stored report time fits an int64
// key.
int64_t nowInWholeSeconds() { return std::llround(kelo::Date::currentAbsoluteTime()); }

}  // namespace

SonelloPreferences::SonelloPreferences(fs::path path) : kelo::MutableDictionary(0), _path(std::move(path)) {}

std::string SonelloPreferences::fileName() { return std::string(SONELLO_APP_PREFIX) + ".plist"; }

void SonelloPreferences::setFolderOverride(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(gOverrideLock);
    gFolderOverride = folder;
}

std::shared_ptr<SonelloPreferences> SonelloPreferences::sharedInstance() {
    // A function-local static is initialised exactly once, even under concurrent first calls, so
    // the override is read only at that moment and later setFolderOverride() calls have no effect.
    static const std::shared_ptr<SonelloPreferences> instance = [] {
        fs::path folder;
        {
            std::lock_guard<std::mutex> lock(gOverrideLock);
            folder = gFolderOverride;
        }
        if (!folder.empty()) {
            std::error_code ec;
            // The error_code overload keeps a failure to create the folder from throwing out of
            // the static initialiser.
            fs::create_directories(folder, ec);
            return loadFromPath(folder / fileName(), fs::path());
        }
        fs::path supportFolder = PlatformSpecific::findPath(PlatformSpecific::PathApplicationSupportFolder);
        fs::path preferencesFolder = PlatformSpecific::findPath(PlatformSpecific::PathPreferencesFolder);
        // A platform folder that cannot be found yields an empty path: an empty main path skips
        // loading and makes every save() return false, and an empty legacy path skips migration.
        return loadFromPath(supportFolder.empty() ? fs::path() : supportFolder / fileName(),
                            preferencesFolder.empty() ? fs::path() : preferencesFolder / fileName());
    }();
    return instance;
}

std::shared_ptr<SonelloPreferences> SonelloPreferences::loadFromPath(const fs::path& path, const fs::path& legacyPath) {
    // Migration runs before anything is read, so a file moved from the legacy folder is the one
    // loaded below.
    if (!legacyPath.empty()) MigrateFileFromLegacyPath(path, legacyPath);
    auto preferences = std::make_shared<SonelloPreferences>(path);
    if (!path.empty()) {
        SafeLoadedDictionary loaded = SafeLoadDictionary(path, "preferences");
        // Kept even when nothing could be loaded, so setAsidePath() can report a file that was
        // moved away.
        preferences->_setAside = loaded.setAside;
        // Assigning through the base class replaces only the dictionary content and leaves
        // `_path`, `_setAside` and the mutex alone; no lock is needed because the object is not
        // shared yet.
        if (!loaded.dictionary.isNull()) static_cast<kelo::MutableDictionary&>(*preferences) = loaded.dictionary;
    }
    // Runs even when no file was loaded, so a first launch writes a new file at once; with an
    // empty path the save only logs and fails.
    if (!preferences->containsKey(kelo::String(kSyncKey))) {
        preferences->add(kelo::String(kSyncKey), kelo::Boolean(true));
        preferences->save();
    }
    return preferences;
}

// The XML is built under the lock, giving one consistent snapshot, while the disk write happens
// after the lock is released, so getters and setters on other threads are not held up by I/O.
bool SonelloPreferences::save() {
    if (_path.empty()) {
        kelo::Logger::wantedLogger()("Preferences: no folder to save them in");
        return false;
    }
    kelo::Data xml;
    {
        std::lock_guard<std::mutex> lock(_lock);
        xml = xmlData();
    }
    if (xml.isNull()) {
        kelo::Logger::wantedLogger()("Preferences: could not be written as a property list");
        return false;
    }
    return SafeSave::saveData(_path, xml);
}

// The key string is built before locking so that the lock covers only the dictionary change.
void SonelloPreferences::_privateSet(const char* key, const kelo::CFObject& value) {
    kelo::String k(key);
    std::lock_guard<std::mutex> lock(_lock);
    add(k, value);  // a null value removes the key
}

// Must be the entire body of a getter: the guard stays alive until the return value has been
// computed, then unlocks.
#define SONELLO_PREF_GET(expression)          \
    std::lock_guard<std::mutex> lock(_lock); \
    return expression

// 90.0 is returned when the key is missing.
double SonelloPreferences::perceivedLoudness() const { SONELLO_PREF_GET(doubleForKey(kelo::String("PerceivedLoudness"), 90.0)); }
void SonelloPreferences::setPerceivedLoudness(double dB) { _privateSet("PerceivedLoudness", kelo::Number(dB)); }

bool SonelloPreferences::resetManualAdjustments() const {
    SONELLO_PREF_GET(boolForKey(kelo::String("ResetManualAdjustments"), true));
}
void SonelloPreferences::setResetManualAdjustments(bool value) {
    _privateSet("ResetManualAdjustments", kelo::Boolean(value));
}

bool SonelloPreferences::modifyComments() const { SONELLO_PREF_GET(boolForKey(kelo::String("ModifyComments"), true)); }
void SonelloPreferences::setModifyComments(bool value) { _privateSet("ModifyComments", kelo::Boolean(value)); }

namespace {
// Process-wide rather than per instance, so the static setter needs no instance; atomic because
// getters on any thread read it without `_lock`.
std::atomic<bool> keepFileTimesForThisRun{false};
}
bool SonelloPreferences::keepFileTimes() const {
    // The run flag can only force true; when it is false, the stored setting decides.
    if (keepFileTimesForThisRun.load()) return true;
    SONELLO_PREF_GET(boolForKey(kelo::String("KeepFileTimes"), false));
}
void SonelloPreferences::setKeepFileTimes(bool value) { _privateSet("KeepFileTimes", kelo::Boolean(value)); }
void SonelloPreferences::setKeepFileTimesForThisRun(bool value) { keepFileTimesForThisRun.store(value); }

bool SonelloPreferences::preventSleep() const { SONELLO_PREF_GET(boolForKey(kelo::String("PreventSleep"), true)); }
void SonelloPreferences::setPreventSleep(bool value) { _privateSet("PreventSleep", kelo::Boolean(value)); }

bool SonelloPreferences::showHeadphones() const { SONELLO_PREF_GET(boolForKey(kelo::String("ShowHeadphones"), true)); }
void SonelloPreferences::setShowHeadphones(bool value) { _privateSet("ShowHeadphones", kelo::Boolean(value)); }

int16_t SonelloPreferences::startButtonMode() const {
    SONELLO_PREF_GET(int16ForKey(kelo::String("StartButtonMode"), -1));
}
void SonelloPreferences::setStartButtonMode(int16_t mode) { _privateSet("StartButtonMode", kelo::Number(mode)); }

// No setter here; a missing key reads as 0.
int32_t SonelloPreferences::maxCores() const { SONELLO_PREF_GET(int32ForKey(kelo::String("MaxCores"), 0)); }

kelo::String SonelloPreferences::ignoredUpdateVersion() const {
    SONELLO_PREF_GET(stringForKey(kelo::String("IgnoredUpdateVersion")));
}
void SonelloPreferences::setIgnoredUpdateVersion(const kelo::String& version) {
    _privateSet("IgnoredUpdateVersion", version);
}

kelo::String SonelloPreferences::acceptedLicenseVersion() const {
    SONELLO_PREF_GET(stringForKey(kelo::String("AcceptedLicenseVersion")));
}
void SonelloPreferences::setAcceptedLicenseVersion(const kelo::String& version) {
    _privateSet("AcceptedLicenseVersion", version);
}

bool SonelloPreferences::dontShowQuickStartGuide() const {
    SONELLO_PREF_GET(boolForKey(kelo::String("DontShowQuickStartGuide"), false));
}
void SonelloPreferences::setDontShowQuickStartGuide(bool value) {
    _privateSet("DontShowQuickStartGuide", kelo::Boolean(value));
}

bool SonelloPreferences::newsletterAsked() const { SONELLO_PREF_GET(boolForKey(kelo::String("NewsletterAsked"), false)); }
void SonelloPreferences::setNewsletterAsked(bool value) { _privateSet("NewsletterAsked", kelo::Boolean(value)); }

int32_t SonelloPreferences::launchedCount() const { SONELLO_PREF_GET(int32ForKey(kelo::String("Launched"), 0)); }
// The read and the write happen under one lock, so two concurrent increments cannot both read 5
// and both store 6. The new count is not saved until save() is called.
void SonelloPreferences::incrementLaunchedCount() {
    kelo::String key("Launched");
    std::lock_guard<std::mutex> lock(_lock);
    add(key, kelo::Number(static_cast<int32_t>(int32ForKey(key, 0) + 1)));
}

bool SonelloPreferences::shouldTrack() const {
    int64_t last;
    {
        std::lock_guard<std::mutex> lock(_lock);
        // A missing report time reads as 0, so `since` becomes the whole current time and the
        // check is true once that exceeds a day.
        last = int64ForKey(kelo::String("Stats"), 0);
    }
    int64_t since = nowInWholeSeconds() - last;
    // With last = 1000, now = 87401 gives 86401 (true) and now = 87400 gives 86400 (false); a
    // stored time ahead of the clock gives a negative difference, which also reports.
    return since > kSecondsBetweenReports || since < 0;
}
void SonelloPreferences::setTracked() { _privateSet("Stats", kelo::Number(static_cast<int64_t>(nowInWholeSeconds()))); }

int32_t SonelloPreferences::analyzedCount() const { SONELLO_PREF_GET(int32ForKey(kelo::String("Speedometer"), 0)); }
void SonelloPreferences::setAnalyzedCount(int32_t count) { _privateSet("Speedometer", kelo::Number(count)); }

int32_t SonelloPreferences::sessionAnalyzedCount() const { SONELLO_PREF_GET(int32ForKey(kelo::String("Session"), 0)); }
void SonelloPreferences::setSessionAnalyzedCount(int32_t count) { _privateSet("Session", kelo::Number(count)); }

int SonelloPreferences::replayGainSetting() const {
    std::lock_guard<std::mutex> lock(_lock);
    const kelo::String key("WriteReplayGainTags");
    // Three-valued so that "never chosen" can be told apart from an explicit false: a stored false
    // gives 0, and a missing key gives -1.
    return containsKey(key) ? (boolForKey(key, false) ? 1 : 0) : -1;
}
void SonelloPreferences::setWriteReplayGain(bool value) { _privateSet("WriteReplayGainTags", kelo::Boolean(value)); }
void SonelloPreferences::setReplayGainForRun(int choice) {
    std::lock_guard<std::mutex> lock(_lock);
    _replayGainForRun = choice;
}
bool SonelloPreferences::writesReplayGain(bool folderLibrary) const {
    {
        std::lock_guard<std::mutex> lock(_lock);
        // The lock is released before replayGainSetting() is called because that method locks the
        // same non-recursive mutex; holding it across the call would deadlock.
        if (_replayGainForRun >= 0) return _replayGainForRun == 1;
    }
    const int setting = replayGainSetting();
    // Example: with no run choice and no stored key, the setting is -1, so the result is
    // `folderLibrary` itself.
    return setting >= 0 ? setting == 1 : folderLibrary;
}

bool SonelloPreferences::debugShowDebugMenu() const {
    kelo::Dictionary debug;
    {
        std::lock_guard<std::mutex> lock(_lock);
        // Only the nested dictionary is fetched under the lock; the lookup inside it runs on the
        // copy after the lock is released. A missing "DEBUG" entry gives false.
        debug = dictionaryForKey(kelo::String("DEBUG"));
    }
    return !debug.isNull() && debug.boolForKey(kelo::String("DebugMenu"), false);
}

kelo::String SonelloPreferences::updateCheckHost() const { SONELLO_PREF_GET(stringForKey(kelo::String("UpdateCheckHost"))); }
kelo::String SonelloPreferences::statisticsHost() const { SONELLO_PREF_GET(stringForKey(kelo::String("StatisticsHost"))); }
kelo::String SonelloPreferences::newsletterHost() const { SONELLO_PREF_GET(stringForKey(kelo::String("NewsletterHost"))); }
kelo::String SonelloPreferences::newsletterSecret() const { SONELLO_PREF_GET(stringForKey(kelo::String("NewsletterSecret"))); }
kelo::String SonelloPreferences::trustedCAFile() const { SONELLO_PREF_GET(stringForKey(kelo::String("TrustedCAFile"))); }
double SonelloPreferences::networkTimeout() const { SONELLO_PREF_GET(doubleForKey(kelo::String("NetworkTimeout"), 60.0)); }

fs::path SonelloPreferences::libraryPath() const {
    kelo::String text;
    {
        std::lock_guard<std::mutex> lock(_lock);
        text = stringForKey(kelo::String("LibraryPath"));
    }
    // A missing key gives an empty path instead of a path built from a null string.
    return text.isNull() ? fs::path() : fs::path(text.stdString());
}

void SonelloPreferences::setLibraryPath(const fs::path& path) { _privateSet("LibraryPath", kelo::String(path)); }
