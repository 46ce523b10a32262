#pragma once

#include "keloCore/Dictionary.h"
#include "keloCore/String.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

// The user's application-wide settings, counters and markers: the
// dictionary itself is the content of the preferences file, an XML property
// list named by the application prefix in the application's data folder.
// One instance per process (sharedInstance). The main thread changes and
// saves the settings while workers read them, so the operations below take
// a lock of their own; setters don't save.
class SonelloPreferences : public kelo::MutableDictionary {
public:
    // The process-wide instance, made and loaded on the first call.
    static std::shared_ptr<SonelloPreferences> sharedInstance();
    // Makes sharedInstance() keep its file in `folder` (no legacy move);
    // for the command line's state folder and the tests. Only before the
    // first sharedInstance() call.
    static void setFolderOverride(const std::filesystem::path& folder);

    // The file name: the application prefix followed by ".plist".
    static std::string fileName();
    // Loads the file at `path`, first moving a file from `legacyPath` there
    // when nothing is at `path`. A missing, empty, unreadable or invalid
    // file gives the defaults. Adds the synchronisation key and saves at
    // once when it is missing.
    static std::shared_ptr<SonelloPreferences> loadFromPath(const std::filesystem::path& path,
                                                            const std::filesystem::path& legacyPath);

    explicit SonelloPreferences(std::filesystem::path path);

    const std::filesystem::path& path() const { return _path; }
    // Where an unreadable preferences file was moved when loading; empty when none was.
    const std::filesystem::path& setAsidePath() const { return _setAside; }

    // Writes the file at once, safely. False (logged) when it could not be
    // written; the file on disk is then unchanged and a later save retries.
    bool save();

    double perceivedLoudness() const;
    void setPerceivedLoudness(double dB);
    bool resetManualAdjustments() const;
    void setResetManualAdjustments(bool value);
    bool modifyComments() const;
    void setModifyComments(bool value);
    // Whether processing writes ReplayGain tags beside Sound Check: the
    // run's choice when one was made (setReplayGainForRun), else the stored
    // setting, else `folderLibrary` (on for a folder of music, off for a
    // player's library file).
    bool writesReplayGain(bool folderLibrary) const;
    // -1 while the user never chose, else 0 or 1.
    int replayGainSetting() const;
    void setWriteReplayGain(bool value);
    // For this process only, never saved: -1 none, 0 off, 1 on.
    void setReplayGainForRun(int choice);
    // Whether a tag write puts the file's access and modification times
    // back (off by default), or this process was told so for its run only
    // (the command line's --keep-times), which is never saved.
    bool keepFileTimes() const;
    void setKeepFileTimes(bool value);
    static void setKeepFileTimesForThisRun(bool value);
    bool preventSleep() const;
    void setPreventSleep(bool value);
    bool showHeadphones() const;
    void setShowHeadphones(bool value);
    // A selection mode; -1 until the user chose one.
    int16_t startButtonMode() const;
    void setStartButtonMode(int16_t mode);
    // 0 or less: one worker per processor.
    int32_t maxCores() const;
    kelo::String ignoredUpdateVersion() const;
    // A null string removes it.
    void setIgnoredUpdateVersion(const kelo::String& version);
    kelo::String acceptedLicenseVersion() const;
    void setAcceptedLicenseVersion(const kelo::String& version);
    bool dontShowQuickStartGuide() const;
    void setDontShowQuickStartGuide(bool value);
    bool newsletterAsked() const;
    void setNewsletterAsked(bool value);
    int32_t launchedCount() const;
    void incrementLaunchedCount();
    // Whether the last statistics report is more than a day ago (or in the future).
    bool shouldTrack() const;
    void setTracked();
    int32_t analyzedCount() const;
    void setAnalyzedCount(int32_t count);
    int32_t sessionAnalyzedCount() const;
    void setSessionAnalyzedCount(int32_t count);
    bool debugShowDebugMenu() const;

    // The online services' settings. A service whose host ("name" or
    // "name:port") is empty is not configured and sends nothing.
    kelo::String updateCheckHost() const;
    kelo::String statisticsHost() const;
    kelo::String newsletterHost() const;
    // The newsletter's shared secret, stored ROT13-encoded; never logged.
    kelo::String newsletterSecret() const;
    // A PEM file of certificate authorities trusted instead of the system's
    // store; empty: the system's store.
    kelo::String trustedCAFile() const;
    // Seconds without data after which a request fails (default 60).
    double networkTimeout() const;

    // The library chosen in the window: a library file or a music folder;
    // empty when none was chosen.
    std::filesystem::path libraryPath() const;
    void setLibraryPath(const std::filesystem::path& path);

private:
    void _privateSet(const char* key, const kelo::CFObject& value);

    std::filesystem::path _path;
    std::filesystem::path _setAside;
    mutable std::mutex _lock;
    int _replayGainForRun = -1;
};
