#pragma once

#include "keloCore/Dictionary.h"
#include "keloCore/String.h"
#include "portable/model/SonelloModelBase.h"
#include "portable/platformwrapper/ExceptionBase.h"
#include "portable/platformwrapper/ThreadCallable.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class iTunesLibrary;
class ScheduledTimer;
class SonelloAlbum;
class SonelloGroups;
class SonelloLibrary;
class SonelloPreferences;
class StateFolderLock;

// Everything the application knows: the player's library, the status
// records, the groups and the preferences. The records and groups live in
// the state dictionary, which is at the same time the content of the state
// file, one XML property list per player library. A change marks the model
// dirty; the file is then written 180 seconds later on the main thread, or at
// once through synchronizeLibraryToDisk(). The model lock guards the state
// dictionary and everything in it.
//
// Made by the controller: initPreferences() on the main thread,
// initLibrary() on the loading thread, then setCurrentModel() and
// checkMobileMeSync() on the main thread.
class SonelloModel : public ThreadCallable<SonelloModel>, public SonelloModelBase {
public:
    // No library could be obtained (missing or invalid library file).
    SONELLO_DECLARE_EXCEPTION(CantLoadiTunesXMLException, ExceptionBase);
    // The player is older than 6.0.4.
    SONELLO_DECLARE_EXCEPTION(iTunesTooOldException, ExceptionBase);
    // The player can't be reached at all; the controller handles it, the
    // model never raises it.
    SONELLO_DECLARE_EXCEPTION(CantLoadiTunesException, ExceptionBase);
    // Something other than a state file (a folder) is where the state file
    // belongs, or an unreadable state file could not be moved aside.
    SONELLO_DECLARE_EXCEPTION(StateFileUnusableException, ExceptionBase);

    // Seconds between the first change of a burst and the save it causes.
    static constexpr double saveDelaySeconds = 180.0;
    // The oldest player version accepted, packed: 6.0.4.
    static constexpr int32_t minimumiTunesVersion = 0x060004;

    // Models are always owned by a shared pointer (timers and main-thread
    // calls hold them through it).
    static std::shared_ptr<SonelloModel> create();
    SonelloModel();
    ~SonelloModel() override;
    SonelloModel(const SonelloModel&) = delete;
    SonelloModel& operator=(const SonelloModel&) = delete;

    // The process-wide preferences.
    void initPreferences();
    // Loads the player's library and this library's state file. Raises
    // CantLoadiTunesXMLException, iTunesTooOldException and whatever the
    // library loader raises. A missing state file starts an empty state; an
    // unreadable one is moved aside first (stateFileSetAside() tells where).
    // Raises StateFolderLock::InUseException when another program holds the
    // state folder, StateFileUnusableException when the state file's place
    // is taken by something else.
    void initLibrary();
    // The second half of initLibrary(): finds, moves and loads the state
    // file of the library with this persistent ID and makes the records and
    // groups over it. Called directly only where no player library is
    // needed (tests).
    void loadState(int64_t libraryPersistentID);
    // Marks the state file to be left alone by preference synchronisation.
    void checkMobileMeSync();

    // Schedules a save 180 seconds from now, unless one is pending; with
    // resetTimer a pending save is pushed back to 180 seconds from now. Any
    // thread; only for the current model.
    void setLibraryDirty(bool resetTimer);
    // Writes a pending save now; nothing when none is pending. Any thread
    // (another thread waits for the main thread); only for the current model.
    void synchronizeLibraryToDisk();
    // Writes the state file (main thread, from the save timer). When the
    // file can't be written the old file stays, and the model stays dirty:
    // a new save is scheduled. Returns whether the file was written.
    bool saveLibrary();

    // Whether a save is pending (main thread).
    bool hasPendingSave() const { return static_cast<bool>(_saveTimer); }

    // The model lock: recursive, so that nested model operations may take it again.
    std::recursive_mutex& modelLock() { return *_modelLock; }

    const std::shared_ptr<iTunesLibrary>& library() const { return _library; }
    const std::shared_ptr<SonelloPreferences>& preferences() const { return _preferences; }
    // The whole state file in memory; read and change it under the model lock.
    const kelo::MutableDictionary& stateDictionary() const { return _stateDictionary; }
    const std::filesystem::path& statePath() const { return _statePath; }
    // Where an unreadable state file was moved when loading; empty when none was.
    const std::filesystem::path& stateFileSetAside() const { return _stateSetAside; }
    const std::shared_ptr<SonelloLibrary>& statusLibrary() const override { return _statusLibrary; }
    const std::shared_ptr<SonelloGroups>& groups() const { return _groups; }
    // The library's tracks (none before initLibrary).
    const TrackMap& libraryTracks() const override;

    // The model in use (empty before the controller sets one). Other parts
    // take the lock of this model, and only this model saves.
    static std::shared_ptr<SonelloModel> currentModel();
    static void setCurrentModel(const std::shared_ptr<SonelloModel>& model);
    bool isCurrentModel() const;

    // The state file's name for a library: the application prefix, ".", the
    // persistent ID in upper-case hexadecimal without leading zeros, ".plist".
    static std::string stateFileNameForLibraryID(int64_t persistentID);

    // A decibel value for the screen: rounded to tenths, "%+.1lf dB", never "-0.0".
    static kelo::String dBStringForUI(double dB);

    // -- diagnostics (main thread)

    // Everything known about the track (its library entry, the comment the
    // player reports, its record), written to the log line by line.
    void debugOutputForTrack(const std::shared_ptr<iTunesTrack>& track);
    // The album's record, aggregated from its tracks first, to the log.
    void debugOutputForAlbum(const std::shared_ptr<SonelloAlbum>& album);
    // The lines those two write, without the log's prefix.
    std::vector<std::string> debugOutputLinesForTrack(const std::shared_ptr<iTunesTrack>& track);
    std::vector<std::string> debugOutputLinesForAlbum(const std::shared_ptr<SonelloAlbum>& album);

    // The CSV export of the analysis figures, one complete line each, "\n"
    // included: the header, a track's record (9 fields) and an album's
    // record (8 fields). Numbers are quoted with a decimal comma; texts are
    // quoted by stringValueForCSV; the four numbers are empty without an
    // analysis result.
    kelo::String debugCSVExportHeaderLine();
    kelo::String debugCSVExportLineForTrack(const std::shared_ptr<iTunesTrack>& track);
    kelo::String debugCSVExportLineForAlbum(const std::shared_ptr<SonelloAlbum>& album);
    // The text in double quotes, each double quote in it doubled; commas and
    // line breaks are then safe inside the field. A null text gives "".
    static kelo::String stringValueForCSV(const kelo::String& text);

    // Makes initLibrary() keep the state file in `folder` (no legacy move),
    // for the command line's --state-dir and the tests; an empty path
    // restores the platform's folders.
    static void setFolderOverride(const std::filesystem::path& folder);
    // The folder the state file goes to: the override, else the
    // application's data folder.
    static std::filesystem::path stateFolder();

private:
    void _privateSetLibraryDirtyOnMainThread(Param resetTimer);
    void _privateSynchronizeOnMainThread(Param unused);
    void saveTimerFired(Param unused);
    // Reads the state file at _statePath into the state dictionary.
    void _privateReadStateFile();
    // The target loudness of the preferences (the process-wide ones before
    // initPreferences).
    double _privatePerceivedLoudness() const;

    // Members in the order the model's users expect them.
    std::shared_ptr<ScheduledTimer> _saveTimer;
    // Shared so that a thread still holding the lock of a model that stopped
    // being current never unlocks freed memory.
    std::shared_ptr<std::recursive_mutex> _modelLock;
    std::shared_ptr<iTunesLibrary> _library;
    // Taken from the library when it is loaded.
    const TrackMap* _libraryTracks = nullptr;
    int _playerVersion = 0;
    std::shared_ptr<SonelloPreferences> _preferences;
    kelo::MutableDictionary _stateDictionary;
    std::filesystem::path _statePath;
    std::filesystem::path _stateSetAside;
    // Held for the model's life: one program per state folder.
    std::shared_ptr<StateFolderLock> _stateFolderLock;
    std::shared_ptr<SonelloLibrary> _statusLibrary;
    std::shared_ptr<SonelloGroups> _groups;

    static std::shared_ptr<SonelloModel> _currentModel;
};
