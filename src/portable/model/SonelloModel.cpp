/*
 * Loads, holds and saves the state file of one player library, a property-list dictionary whose
 * "Library" and "Groups" sub-dictionaries back a SonelloLibrary and a SonelloGroups. initLibrary
 * reads the player library and then calls loadState; until then the state path is empty and
 * saveLibrary refuses to write. Marking dirty, synchronising and saving do nothing for a model
 * that is not current. A change schedules a delayed save through a timer kept on the main thread,
 * and saveLibrary serialises the dictionary under the model's recursive lock but writes it outside
 * that lock. setCurrentModel also publishes the current model's lock and player version through
 * atomics, and the remaining functions format diagnostic log lines and CSV rows from tracks,
 * albums and their records.
 */
#include "portable/model/SonelloModel.h"

#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Format.h"
#include "keloCore/PropertyList.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SafeSave.h"
#include "portable/model/StateFolderLock.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/platformwrapper/ScheduledTimer.h"
#include "portable/soundcheck/SafeFileReplacement.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace fs = std::filesystem;

// Guarded by gCurrentModelMutex, and reached only through currentModel, setCurrentModel and
// isCurrentModel.
std::shared_ptr<SonelloModel> SonelloModel::_currentModel;

namespace {

const kelo::String kLibraryKey("Library");
const kelo::String kGroupsKey("Groups");
// Added once to the state dictionary by checkMobileMeSync, with the value true.
const kelo::String kExcludeAllSyncKeysKey("com.apple.PreferenceSync.ExcludeAllSyncKeys");

// Serialises setCurrentModel, currentModel and isCurrentModel on _currentModel.
std::mutex gCurrentModelMutex;
// The current model's lock, read by every model-lock taker without touching
// the model pointer itself.
std::atomic<std::recursive_mutex*> gCurrentModelLock{nullptr};
// The current model's player version, copied when the model becomes current so the provider below
// reads it without a lock; 0 without a model.
std::atomic<int> gCurrentPlayerVersion{0};

// Guards gFolderOverride; an empty path means no override.
std::mutex gFolderOverrideMutex;
fs::path gFolderOverride;

// Installed into iTunesTrack; it gives null when no model is current. This acquire load pairs with
// the release store in setCurrentModel.
std::recursive_mutex* currentModelLockProvider() { return gCurrentModelLock.load(std::memory_order_acquire); }

// Installed as SonelloLibrary's player version provider.
int currentPlayerVersionProvider() { return gCurrentPlayerVersion.load(std::memory_order_relaxed); }

fs::path folderOverride() {
    std::lock_guard<std::mutex> lock(gFolderOverrideMutex);
    return gFolderOverride;
}

// symlink_status makes a link count even when its target is missing; any error counts as nothing
// there, so the caller treats the path as free.
bool somethingAt(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

}  // namespace

std::shared_ptr<SonelloModel> SonelloModel::create() { return std::make_shared<SonelloModel>(); }

// The lock is held through a shared_ptr so that setCurrentModel can keep it alive after the model
// itself is gone.
SonelloModel::SonelloModel()
    : _modelLock(std::make_shared<std::recursive_mutex>()), _stateDictionary(kelo::MutableDictionary(0)) {}

SonelloModel::~SonelloModel() {
    // A pending save is dropped unsaved; callers that must not lose changes
    // synchronise first.
    if (_saveTimer) _saveTimer->invalidate();
}

// -- current model

std::shared_ptr<SonelloModel> SonelloModel::currentModel() {
    std::lock_guard<std::mutex> lock(gCurrentModelMutex);
    return _currentModel;
}

void SonelloModel::setCurrentModel(const std::shared_ptr<SonelloModel>& model) {
    // Locks of models that were ever current stay alive: a worker may still
    // hold one while the model is replaced.
    static auto* retiredLocks = new std::vector<std::shared_ptr<std::recursive_mutex>>();
    std::lock_guard<std::mutex> lock(gCurrentModelMutex);
    // Pushed on every call, so every model ever made current (twice if it is set twice) keeps its
    // lock in this list, which is never freed.
    if (model) retiredLocks->push_back(model->_modelLock);
    _currentModel = model;
    // The base class gets the same model, so SonelloModelBase::currentModel, which the library's
    // sort callback uses, agrees with this one.
    SonelloModelBase::setCurrentModel(model);
    // Published after the lock was retained above, so a worker that loads this pointer finds a
    // live mutex.
    gCurrentModelLock.store(model ? model->_modelLock.get() : nullptr, std::memory_order_release);
    gCurrentPlayerVersion.store(model ? model->_playerVersion : 0);
    // The providers are reinstalled on each call, but since they read the atomics they follow
    // later switches anyway.
    iTunesTrack::setModelLockProvider(&currentModelLockProvider);
    SonelloLibrary::setPlayerVersionProvider(&currentPlayerVersionProvider);
}

bool SonelloModel::isCurrentModel() const {
    std::lock_guard<std::mutex> lock(gCurrentModelMutex);
    return _currentModel.get() == this;
}

const SonelloModelBase::TrackMap& SonelloModel::libraryTracks() const {
    static const TrackMap noTracks;
    // Before initLibrary sets the pointer, this gives an empty map instead of dereferencing null.
    return _libraryTracks ? *_libraryTracks : noTracks;
}

void SonelloModel::setFolderOverride(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(gFolderOverrideMutex);
    gFolderOverride = folder;
}

fs::path SonelloModel::stateFolder() {
    fs::path overrideFolder = folderOverride();
    // The override wins; otherwise the platform's application support folder is used.
    if (!overrideFolder.empty()) return overrideFolder;
    return PlatformSpecific::findPath(PlatformSpecific::PathApplicationSupportFolder);
}

std::string SonelloModel::stateFileNameForLibraryID(int64_t persistentID) {
    kelo::String hex = kelo::String::hexString(static_cast<uint64_t>(persistentID), true, true);
    // Example: ID 0x1A2B gives "<prefix>.1A2B.plist"; a negative ID gives 16 hex digits, as in
    // SonelloLibrary::keyForPersistentID.
    return std::string(SONELLO_APP_PREFIX) + "." + hex.stdString() + ".plist";
}

kelo::String SonelloModel::dBStringForUI(double dB) {
    // Rounds to tenths first: 3.456 prints "+3.5 dB", while -0.04 rounds to -0.0, which the next
    // line turns into 0.0 so it prints "+0.0 dB".
    double tenths = std::round(dB * 10.0) / 10.0;
    if (tenths == 0.0) tenths = 0.0;  // never "-0.0"
    return kelo::String(kelo::withFormat, "%+.1lf dB", tenths);
}

// -- loading

void SonelloModel::initPreferences() { _preferences = SonelloPreferences::sharedInstance(); }

void SonelloModel::initLibrary() {
    // The model isn't current yet: nobody else sees what is built here, so
    // nothing needs the model lock.
    _library = iTunesLibrary::create();
    if (!_library) throw CantLoadiTunesXMLException();
    _playerVersion = _library->iTunesVersion();
    // Checked before loadState, so a player that is too old leaves the state file unread and its
    // folder unlocked.
    if (_playerVersion < minimumiTunesVersion) throw iTunesTooOldException();
    // Points into the library object, which stays alive for as long as _library holds it.
    _libraryTracks = &_library->tracks;
    loadState(_library->persistentID());
}

void SonelloModel::loadState(int64_t libraryPersistentID) {
    std::string fileName = stateFileNameForLibraryID(libraryPersistentID);
    fs::path overrideFolder = folderOverride();
    if (!overrideFolder.empty()) {
        // With an override, the legacy preferences location is never looked at.
        _statePath = overrideFolder / fileName;
    } else {
        _statePath = PlatformSpecific::findPath(PlatformSpecific::PathApplicationSupportFolder) / fileName;
        fs::path legacyPath = PlatformSpecific::findPath(PlatformSpecific::PathPreferencesFolder) / fileName;
        // Migration happens only when the new location is empty and the old one has something, so
        // an existing new file is never replaced.
        if (!somethingAt(_statePath) && somethingAt(legacyPath)) MigrateFileFromLegacyPath(_statePath, legacyPath);
    }

    // Before anything is read: what another program still writes is not ours to load.
    _stateFolderLock = StateFolderLock::acquire(_statePath.parent_path());
    kelo::Logger::wantedLogger()("Loading model from >>%@<< ...", kelo::String(_statePath));
    _privateReadStateFile();

    // A missing sub-dictionary is added to _stateDictionary itself, so the objects built over it
    // write into what saveLibrary serialises.
    kelo::MutableDictionary libraryDictionary = _stateDictionary.mutableDictionaryForKey(kLibraryKey);
    if (libraryDictionary.isNull()) {
        libraryDictionary = kelo::MutableDictionary(0);
        _stateDictionary.add(kLibraryKey, libraryDictionary);
    }
    _statusLibrary = SonelloLibrary::create(libraryDictionary);

    kelo::MutableDictionary groupsDictionary = _stateDictionary.mutableDictionaryForKey(kGroupsKey);
    if (groupsDictionary.isNull()) {
        groupsDictionary = kelo::MutableDictionary(0);
        _stateDictionary.add(kGroupsKey, groupsDictionary);
    }
    // shared_from_this requires the model to be owned by a shared_ptr, as create() gives;
    // SonelloGroups needs the model to fill its default group.
    _groups = SonelloGroups::create(groupsDictionary, std::static_pointer_cast<SonelloModel>(shared_from_this()));
    kelo::Logger::wantedLogger()("... loading model finished.");
}

void SonelloModel::_privateReadStateFile() {
    SafeLoadedDictionary loaded = SafeLoadDictionary(_statePath, "state");
    // A path that is not a file aborts loading; otherwise a null dictionary is replaced by an
    // empty one, so the sub-dictionaries can be added to it.
    if (loaded.notAFile) throw StateFileUnusableException();
    _stateSetAside = loaded.setAside;
    _stateDictionary = loaded.dictionary.isNull() ? kelo::MutableDictionary(0) : loaded.dictionary;
}

// -- dirty marking and saving

void SonelloModel::checkMobileMeSync() {
    bool added = false;
    {
        std::lock_guard<std::recursive_mutex> lock(*_modelLock);
        if (!_stateDictionary.containsKey(kExcludeAllSyncKeysKey)) {
            _stateDictionary.add(kExcludeAllSyncKeysKey, kelo::Boolean(true));
            added = true;
        }
    }
    // The dirty marking comes after the lock is released and only when the key was really added,
    // so a second call schedules nothing.
    if (added) setLibraryDirty(true);
}

void SonelloModel::setLibraryDirty(bool resetTimer) {
    // Only the current model schedules saves; changes to any other model are never written by the
    // timer.
    if (!isCurrentModel()) return;
    // The flag travels as a shared_ptr<bool> because the main-thread call carries a single Param.
    callOnMainThread<&SonelloModel::_privateSetLibraryDirtyOnMainThread>(std::make_shared<bool>(resetTimer), false);
}

void SonelloModel::_privateSetLibraryDirtyOnMainThread(Param resetTimer) {
    // With resetTimer a pending save restarts its full delay, so saving waits for saveDelaySeconds
    // without changes; without it the running timer is kept and the save comes saveDelaySeconds
    // after the first unsaved change. A null Param counts as no reset.
    if (resetTimer && *std::static_pointer_cast<bool>(resetTimer) && _saveTimer) {
        _saveTimer->invalidate();
        _saveTimer.reset();
    }
    // At most one save timer is pending at a time.
    if (_saveTimer) return;
    _saveTimer = ScheduledTimer::createScheduledTimer(makeDelegate<&SonelloModel::saveTimerFired>(), nullptr,
                                                      saveDelaySeconds, false);
}

void SonelloModel::saveTimerFired(Param) {
    // The timer is cleared before saving so that the retry below schedules a fresh timer instead
    // of returning early.
    if (_saveTimer) {
        _saveTimer->invalidate();
        _saveTimer.reset();
    }
    // A model that is no longer current drops a failed save instead of retrying.
    if (!saveLibrary() && isCurrentModel()) {
        // The changes are only in memory: try again later.
        _privateSetLibraryDirtyOnMainThread(nullptr);
    }
}

void SonelloModel::synchronizeLibraryToDisk() {
    if (!isCurrentModel()) return;
    // Runs on the main thread because the timer lives there.
    callOnMainThread<&SonelloModel::_privateSynchronizeOnMainThread>(nullptr, true);
}

void SonelloModel::_privateSynchronizeOnMainThread(Param) {
    // Firing runs saveTimerFired at once; with no pending timer nothing is written, since no
    // change is waiting.
    if (_saveTimer) _saveTimer->fire();
}

bool SonelloModel::saveLibrary() {
    // An empty path means loadState never ran.
    if (!isCurrentModel() || _statePath.empty()) return false;
    // What the state records as written must not be taken back by a power
    // loss after it is saved.
    SafeFileReplacement::flushFolders();
    // What a folder library learnt about files this program wrote, beside
    // the state that records those writes.
    if (_library) _library->saveTagCache();
    SafeSave save(_statePath);
    kelo::Data data;
    {
        // Serialised under the lock; written after it, so that workers
        // don't wait for the disk.
        std::lock_guard<std::recursive_mutex> lock(*_modelLock);
        // Workers edit _stateDictionary under the same lock, so holding it gives a consistent
        // snapshot.
        data = _stateDictionary.xmlData();
    }
    // Null data means the dictionary holds something a property list can't represent.
    if (data.isNull()) {
        kelo::Logger::wantedLogger()("Saving model to >>%@<< failed: the state can't be written as a property list",
                                     kelo::String(_statePath));
        return false;
    }
    // end() runs only when write succeeded; a false result leaves the previous file, and
    // saveTimerFired schedules another try.
    if (!save.write(data) || !save.end()) {
        kelo::Logger::wantedLogger()("Saving model to >>%@<< failed; the previous file stays, saving again later",
                                     kelo::String(_statePath));
        return false;
    }
    return true;
}

// -- diagnostics

namespace {

// How each of the ten Sound Check values is described in the debug output.
const char* const kValueDescriptions[10] = {
    "left adjustment 1 (factor 1000)",   "right adjustment 1 (factor 1000)",
    "left adjustment 2 (factor 2500)",   "right adjustment 2 (factor 2500)",
    "left some statistical information", "right some statistical information",
    "left peak",                         "right peak",
    "left some statistical information", "right some statistical information",
};

// Packed versions of players 8.0.0 and 8.0.1, passed to usedNormValue to show what each of them
// would apply.
constexpr int kPlayerVersion8 = 0x80000;
constexpr int kPlayerVersion801 = 0x80001;

// The adjustment that brings a result to the target loudness.
double adjustmentFor(double loudness, double gain) { return loudness + gain - 89.0; }

// How far the track could be raised before its peak clips; never negative.
double unclippedMaximum(double peak) { return 20.0 * std::log10(std::max(1.0, 32768.0 / peak)); }

// " (1000-scale value / 2500-scale value)" of a change, as the log shows it.
int norm1000(double dB) { return iTunNORMTag::dBChangeToNormValue(dB, 1000.0); }
// The same conversion on the 2500 scale used by values 2 and 3.
int norm2500(double dB) { return iTunNORMTag::dBChangeToNormValue(dB, 2500.0); }

// "%lf" with a decimal comma, quoted: the spreadsheet form of a number.
std::string csvNumber(double value) {
    // Example: 1.5 becomes "1.500000" and is written as "\"1,500000\""; only the first dot is
    // replaced, the only one %lf produces.
    std::string text = kelo::formatC("%lf", value);
    size_t dot = text.find('.');
    if (dot != std::string::npos) text[dot] = ',';
    return "\"" + text + "\"";
}

// The lines that describe ten Sound Check values; `prefix` is "" or "backup ".
void appendValueLines(std::vector<std::string>& lines, const int* values, bool backup) {
    // The array must hold at least ten values.
    for (int i = 0; i < 10; ++i) {
        const int value = values[i];
        if (backup) {
            // Only the four adjustment values (0 and 1 on the 1000 scale, 2 and 3 on the 2500
            // scale) are converted to dB; backup lines carry no descriptions and no clipping
            // headroom.
            if (i < 4)
                lines.push_back(kelo::formatC("  backup %d: %d / 0x%x (%+lf dB)", i, value, unsigned(value),
                                              iTunNORMTag::normValueToDBChange(value, i < 2 ? 1000.0 : 2500.0, 0)));
            else
                lines.push_back(kelo::formatC("  backup %d: %d / 0x%x", i, value, unsigned(value)));
            continue;
        }
        if (i < 4) {
            lines.push_back(kelo::formatC("  %d: %d / 0x%x (%+lf dB) %s%s", i, value, unsigned(value),
                                          iTunNORMTag::normValueToDBChange(value, i < 2 ? 1000.0 : 2500.0, 0),
                                          kValueDescriptions[i], ""));
        } else {
            std::string suffix;
            // Values 6 and 7 are peaks: a peak of 16384 leaves 20 × log10(32768 / 16384) ≈ +6.02
            // dB before clipping, and a peak of 32768 or more leaves 0.
            if (i == 6 || i == 7) {
                const double unclipped = unclippedMaximum(value);
                suffix = kelo::formatC(" - maximum unclipped adjustment: %+lf dB (%d / %d)", unclipped,
                                       norm1000(unclipped), norm2500(unclipped));
            }
            lines.push_back(kelo::formatC("  %d: %d / 0x%x %s%s", i, value, unsigned(value), kValueDescriptions[i],
                                          suffix.c_str()));
        }
    }
    // The highest peak feeds only the two versioned conversions; version 0 is converted with no
    // peak.
    const int peak = iTunNORMTag::maxPeak(values);
    const double used = iTunNORMTag::normValueToDBChange(iTunNORMTag::usedNormValue(values, 0), 1000.0, 0);
    const double used8 =
        iTunNORMTag::normValueToDBChange(iTunNORMTag::usedNormValue(values, kPlayerVersion8), 1000.0, peak);
    const double used801 =
        iTunNORMTag::normValueToDBChange(iTunNORMTag::usedNormValue(values, kPlayerVersion801), 1000.0, peak);
    if (backup)
        lines.push_back(kelo::formatC(
            "  backup adjustment used for playback: %+lf dB (iTunes 8: %+lf dB, iTunes 8.0.1: %+lf dB)", used, used8,
            used801));
    else
        lines.push_back(kelo::formatC("  adjustment currently used for playback: %+lf dB (iTunes 8.0: %+lf dB, "
                                      "iTunes 8.0.1: %+lf dB) <<<<<<<<<<<<<<<",
                                      used, used8, used801));
}

// The analysis lines shared by tracks and albums; false without a result.
bool appendResultLines(std::vector<std::string>& lines, const SonelloStatus& status, double loudness,
                       bool withUnclipped) {
    double gain = 0.0, peak = 0.0;
    if (!status.analyzingResult(gain, peak)) {
        lines.emplace_back("  no gain analysis result");
        return false;
    }
    // Example: loudness 92 and gain -6.5 give 92 - 6.5 - 89 = -3.5 dB.
    const double adjustment = adjustmentFor(loudness, gain);
    lines.push_back(kelo::formatC("  gain analysis result: %lf", gain));
    lines.push_back(kelo::formatC(
        "  playback adjustment needed for Master Volume %lf dB: %+lf dB (%d / %d) <<<<<<<<<<<<<<<", loudness,
        adjustment, norm1000(adjustment), norm2500(adjustment)));
    // Albums pass false, so only track output shows the clipping headroom.
    if (withUnclipped) {
        const double unclipped = unclippedMaximum(peak);
        lines.push_back(kelo::formatC("  peak: %lf - maximum unclipped adjustment: %+lf dB (%d / %d)", peak, unclipped,
                                      norm1000(unclipped), norm2500(unclipped)));
    } else {
        lines.push_back(kelo::formatC("  peak: %lf", peak));
    }
    return true;
}

// The four number fields of a CSV record (with their leading commas).
std::string csvFigures(const SonelloStatus* status, double loudness) {
    double gain = 0.0, peak = 0.0;
    // Four empty fields keep a row without a result in line with the header's columns.
    if (!status || !status->analyzingResult(gain, peak)) return ",,,,";
    return "," + csvNumber(gain) + "," + csvNumber(peak) + "," + csvNumber(adjustmentFor(loudness, gain)) + "," +
           csvNumber(unclippedMaximum(peak));
}

// Quoted and escaped by stringValueForCSV; null text gives a pair of quotes.
std::string csvText(const kelo::String& text) { return SonelloModel::stringValueForCSV(text).stdString(); }

}  // namespace

double SonelloModel::_privatePerceivedLoudness() const {
    // Falls back to the shared preferences, so diagnostics work before initPreferences has run.
    std::shared_ptr<SonelloPreferences> preferences = _preferences ? _preferences : SonelloPreferences::sharedInstance();
    return preferences->perceivedLoudness();
}

std::vector<std::string> SonelloModel::debugOutputLinesForTrack(const std::shared_ptr<iTunesTrack>& track) {
    std::vector<std::string> lines;
    // A null track yields no lines at all, not even the heading.
    if (!track) return lines;
    const iTunesTrack& t = *track;
    lines.emplace_back("");
    lines.emplace_back("####### Track Debug Output #######");
    lines.emplace_back("");
    lines.emplace_back("iTunes information:");
    const int64_t id = t.persistentID();
    lines.push_back(kelo::formatC("  persistentID: %lld / 0x%llX", static_cast<long long>(id),
                                  static_cast<unsigned long long>(id)));
    lines.push_back(kelo::format("  name: >>%@<<", t.name()));
    lines.push_back(kelo::format("  artist: >>%@<<", t.artist()));
    lines.push_back(kelo::format("  album artist: >>%@<<", t.albumArtist()));
    lines.push_back(kelo::format("  album: >>%@<<", t.album()));
    lines.push_back(kelo::format("  grouping: >>%@<<", t.grouping()));
    lines.push_back(kelo::format("  composer: >>%@<<", t.composer()));
    lines.push_back(kelo::format("  genre: >>%@<<", t.genre()));
    lines.push_back(kelo::formatC("  year: %d", t.year()));
    lines.push_back(kelo::format("  location: >>%@<<", t.location()));
    lines.push_back(kelo::format("  filePath: >>%@<<", kelo::String(track->filePath(false, false, false))));
    lines.push_back(kelo::formatC("  compilation: %d", int(t.compilation())));
    lines.push_back(kelo::formatC("  part of gapless album: %d", int(t.partOfGaplessAlbum())));
    lines.push_back(kelo::formatC("  disabled: %d", int(t.disabled())));
    lines.push_back(kelo::formatC("  disc %d of %d", t.discNumber(), t.discCount()));
    lines.push_back(kelo::formatC("  track %d of %d", t.trackNumber(), t.trackCount()));
    lines.push_back(kelo::formatC("  play count: %d", t.playCount()));
    lines.push_back(kelo::formatC("  skip count: %d", t.skipCount()));
    lines.push_back(kelo::formatC("  rating: %d", t.rating()));
    lines.push_back(kelo::format("  comments: >>%@<<", t.comments()));
    lines.push_back(kelo::formatC("  totalTime: %d ms", t.totalTime()));
    lines.push_back(kelo::formatC("  seconds: %lf s", t.totalTime() / 1000.0));
    lines.push_back(kelo::formatC("  sample rate: %d", t.sampleRate()));
    lines.push_back(kelo::formatC("  bit rate: %d", t.bitRate()));
    lines.push_back(kelo::formatC("  size: %lld", static_cast<long long>(t.size())));
    lines.push_back(kelo::format("  kind: >>%@<<", t.kind()));
    lines.push_back(kelo::format("  track type: >>%@<<", t.trackType()));
    lines.push_back(kelo::formatC("  podcast: %d", int(t.podcast())));
    lines.push_back(kelo::formatC("  hasVideo: %d", int(t.hasVideo())));
    lines.push_back(kelo::formatC("  movie: %d", int(t.movie())));
    lines.push_back(kelo::formatC("  TV show: %d", int(t.tvShow())));
    lines.push_back(kelo::formatC("  music video: %d", int(t.musicVideo())));
    lines.push_back(kelo::formatC("  isProtected: %d", int(t.isProtected())));
    lines.push_back(kelo::formatC("  unplayed: %d", int(t.unplayed())));
    lines.push_back(kelo::formatC("  isExplicit: %d", int(t.isExplicit())));
    lines.push_back(kelo::format("  date modified: >>%@<<", t.dateModified()));
    lines.push_back(kelo::format("  date added: >>%@<<", t.dateAdded()));
    lines.push_back(kelo::format("  date played: >>%@<<", t.datePlayed()));

    // The player's own view of the comment (null when it can't be asked).
    kelo::String queried;
    // A failed query prints as a null string, not as leftover content.
    if (!track->iTunes_getComments(queried)) queried = kelo::String();
    lines.push_back(kelo::format("  comments queried from iTunes: >>%@<<", queried));

    lines.emplace_back("");
    lines.emplace_back("Sonello information:");
    // Looked up without creating, so printing a track never adds a record to the state.
    std::shared_ptr<SonelloTrackStatus> status = _statusLibrary ? _statusLibrary->statusForTrack(track, false) : nullptr;
    if (!status) {
        lines.emplace_back("  none");
        return lines;
    }
    appendResultLines(lines, *status, _privatePerceivedLoudness(), true);
    double gain = 0.0, peak = 0.0;
    kelo::Date analyzeDate;
    // Read again only for the date; the result lines above already show gain and peak.
    status->analyzingResult(gain, peak, &analyzeDate);
    lines.push_back(kelo::format("  last analyze check: >>%@<<", analyzeDate));

    int32_t value = 0;
    // `value` is reused for each stored field, and each line depends only on its own getter's
    // return value.
    lines.push_back(status->hasAnalyzedBitRate(value) ? kelo::formatC("  bit rate when analyzed: %d", value)
                                                      : std::string("  No stored bit rate when analyzed"));
    lines.push_back(status->hasAnalyzedSampleRate(value) ? kelo::formatC("  sample rate when analyzed: %d", value)
                                                         : std::string("  No stored sample rate when analyzed"));
    lines.push_back(status->hasAnalyzedTotalTime(value) ? kelo::formatC("  total time when analyzed: %d", value)
                                                        : std::string("  No stored total time when analyzed"));
    lines.push_back(kelo::formatC("  error: %d", status->error()));
    lines.push_back(kelo::formatC("  processing: %d", int(status->isProcessing())));
    lines.push_back(kelo::formatC("  state: %d", int(status->state())));

    int values[SonelloTrackStatus::valueCount];
    kelo::Date tagDate;
    // The tag date is printed below whether or not values were found.
    if (status->iTunNORMTagValues(values, &tagDate)) {
        lines.emplace_back("");
        lines.emplace_back("  iTunNORM tag:");
        appendValueLines(lines, values, false);
    } else {
        lines.emplace_back("  no iTunNORM tag information");
    }
    lines.push_back(kelo::format("  last iTunNORM tag check: >>%@<<", tagDate));

    // Reuses the same buffer; backup lines show fewer details, as appendValueLines makes them.
    if (status->iTunNORMTagValuesBackup(values)) {
        lines.emplace_back("");
        lines.emplace_back("  backup iTunNORM tag:");
        appendValueLines(lines, values, true);
    } else {
        lines.emplace_back("  no backup iTunNORM tag information");
    }

    kelo::Date adjustmentDate;
    // The cached manual adjustment prints as a percentage, with the date it was last checked.
    if (status->cachedManualAdjustment(value, &adjustmentDate)) {
        lines.push_back(kelo::formatC("  cached manual adjustment: %d%%", value));
        lines.push_back(kelo::format("  last manual adjustment check: >>%@<<", adjustmentDate));
    } else {
        lines.emplace_back("  no cached manual adjustment information");
    }
    return lines;
}

std::vector<std::string> SonelloModel::debugOutputLinesForAlbum(const std::shared_ptr<SonelloAlbum>& album) {
    std::vector<std::string> lines;
    if (!album) return lines;
    lines.emplace_back("");
    lines.emplace_back("####### Album Debug Output #######");
    lines.emplace_back("");
    lines.emplace_back("Sonello information:");
    std::shared_ptr<SonelloStatus> status =
        _statusLibrary ? _statusLibrary->statusForAlbum(album, false, true) : nullptr;
    if (!status) {
        lines.emplace_back("  none");
        return lines;
    }
    appendResultLines(lines, *status, _privatePerceivedLoudness(), false);
    double gain = 0.0, peak = 0.0;
    kelo::Date analyzeDate;
    status->analyzingResult(gain, peak, &analyzeDate);
    lines.push_back(kelo::format("  last analyze check: >>%@<<", analyzeDate));
    lines.push_back(kelo::formatC("  error: %d", status->error()));
    lines.push_back(kelo::formatC("  processing: %d", int(status->isProcessing())));
    lines.push_back(kelo::formatC("  state: %d", int(status->state())));
    return lines;
}

void SonelloModel::debugOutputForTrack(const std::shared_ptr<iTunesTrack>& track) {
    // Each line goes in as a "%s" argument, so text from the library is never read as a format.
    for (const std::string& line : debugOutputLinesForTrack(track)) kelo::Logger::wantedLogger()("%s", line.c_str());
}

void SonelloModel::debugOutputForAlbum(const std::shared_ptr<SonelloAlbum>& album) {
    for (const std::string& line : debugOutputLinesForAlbum(album)) kelo::Logger::wantedLogger()("%s", line.c_str());
}

// Wraps the text in quotes and doubles each quote inside it: He said "hi" becomes "He said
// ""hi""". Null text gives just two quotes.
kelo::String SonelloModel::stringValueForCSV(const kelo::String& text) {
    std::u16string quoted;
    quoted += u'"';
    if (!text.isNull()) {
        for (char16_t c : text.view()) {
            if (c == u'"') quoted += u'"';
            quoted += c;
        }
    }
    quoted += u'"';
    return kelo::String(quoted);
}

kelo::String SonelloModel::debugCSVExportHeaderLine() {
    // The adjustment column's title carries the loudness the figures were computed for, so exports
    // made with different settings can be told apart.
    return kelo::String(kelo::formatC("persistentID,gainAnalysisResult,peak,adjustment[%lf],unclippedMax,name,artist,"
                                      "album,filePath\n",
                                      _privatePerceivedLoudness()));
}

kelo::String SonelloModel::debugCSVExportLineForTrack(const std::shared_ptr<iTunesTrack>& track) {
    // A null track gives an empty line, not a row of empty fields.
    if (!track) return kelo::String("");
    std::shared_ptr<SonelloTrackStatus> status = _statusLibrary ? _statusLibrary->statusForTrack(track, false) : nullptr;
    // Fields follow the header's order: ID, the four figures, name, artist, album, file path.
    std::string line = track->persistentIDString().stdString();
    line += csvFigures(status.get(), _privatePerceivedLoudness());
    line += "," + csvText(track->name());
    line += "," + csvText(track->artist());
    line += "," + csvText(track->album());
    line += "," + csvText(kelo::String(track->filePath(false, false, false)));
    line += "\n";
    return kelo::String(line);
}

kelo::String SonelloModel::debugCSVExportLineForAlbum(const std::shared_ptr<SonelloAlbum>& album) {
    if (!album) return kelo::String("");
    const kelo::String key = album->persistentIDsKey();
    // The export reads the records as they stand.
    std::shared_ptr<SonelloStatus> status = _statusLibrary ? _statusLibrary->statusForKey(key, false) : nullptr;
    std::string line = key.stdString();
    line += csvFigures(status.get(), _privatePerceivedLoudness());
    // Album rows put a marker in the name column and have no file path field.
    line += ",<<<Album>>>";
    line += "," + csvText(album->artist());
    line += "," + csvText(album->album());
    line += "\n";
    return kelo::String(line);
}
