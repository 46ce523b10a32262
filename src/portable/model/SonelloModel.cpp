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
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/platformwrapper/ScheduledTimer.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace fs = std::filesystem;

std::shared_ptr<SonelloModel> SonelloModel::_currentModel;

namespace {

const kelo::String kLibraryKey("Library");
const kelo::String kGroupsKey("Groups");
const kelo::String kExcludeAllSyncKeysKey("com.apple.PreferenceSync.ExcludeAllSyncKeys");

std::mutex gCurrentModelMutex;
// The current model's lock, read by every model-lock taker without touching
// the model pointer itself.
std::atomic<std::recursive_mutex*> gCurrentModelLock{nullptr};
std::atomic<int> gCurrentPlayerVersion{0};

std::mutex gFolderOverrideMutex;
fs::path gFolderOverride;

std::recursive_mutex* currentModelLockProvider() { return gCurrentModelLock.load(std::memory_order_acquire); }

int currentPlayerVersionProvider() { return gCurrentPlayerVersion.load(std::memory_order_relaxed); }

fs::path folderOverride() {
    std::lock_guard<std::mutex> lock(gFolderOverrideMutex);
    return gFolderOverride;
}

bool somethingAt(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

}  // namespace

std::shared_ptr<SonelloModel> SonelloModel::create() { return std::make_shared<SonelloModel>(); }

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
    if (model) retiredLocks->push_back(model->_modelLock);
    _currentModel = model;
    SonelloModelBase::setCurrentModel(model);
    gCurrentModelLock.store(model ? model->_modelLock.get() : nullptr, std::memory_order_release);
    gCurrentPlayerVersion.store(model ? model->_playerVersion : 0);
    iTunesTrack::setModelLockProvider(&currentModelLockProvider);
    SonelloLibrary::setPlayerVersionProvider(&currentPlayerVersionProvider);
}

bool SonelloModel::isCurrentModel() const {
    std::lock_guard<std::mutex> lock(gCurrentModelMutex);
    return _currentModel.get() == this;
}

const SonelloModelBase::TrackMap& SonelloModel::libraryTracks() const {
    static const TrackMap noTracks;
    return _libraryTracks ? *_libraryTracks : noTracks;
}

void SonelloModel::setFolderOverride(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(gFolderOverrideMutex);
    gFolderOverride = folder;
}

std::string SonelloModel::stateFileNameForLibraryID(int64_t persistentID) {
    kelo::String hex = kelo::String::hexString(static_cast<uint64_t>(persistentID), true, true);
    return std::string(SONELLO_APP_PREFIX) + "." + hex.stdString() + ".plist";
}

kelo::String SonelloModel::dBStringForUI(double dB) {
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
    if (_playerVersion < minimumiTunesVersion) throw iTunesTooOldException();
    _libraryTracks = &_library->tracks;
    loadState(_library->persistentID());
}

void SonelloModel::loadState(int64_t libraryPersistentID) {
    std::string fileName = stateFileNameForLibraryID(libraryPersistentID);
    fs::path overrideFolder = folderOverride();
    if (!overrideFolder.empty()) {
        _statePath = overrideFolder / fileName;
    } else {
        _statePath = PlatformSpecific::findPath(PlatformSpecific::PathApplicationSupportFolder) / fileName;
        fs::path legacyPath = PlatformSpecific::findPath(PlatformSpecific::PathPreferencesFolder) / fileName;
        if (!somethingAt(_statePath) && somethingAt(legacyPath)) MigrateFileFromLegacyPath(_statePath, legacyPath);
    }

    kelo::Logger::wantedLogger()("Loading model from >>%@<< ...", kelo::String(_statePath));
    _privateReadStateFile();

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
    _groups = SonelloGroups::create(groupsDictionary, std::static_pointer_cast<SonelloModel>(shared_from_this()));
    kelo::Logger::wantedLogger()("... loading model finished.");
}

void SonelloModel::_privateReadStateFile() {
    kelo::MutableDictionary loaded;
    try {
        std::shared_ptr<MemoryMappable> file =
            MemoryMappable::createMemoryMappedFile(boost::filesystem::path(_statePath.native()), false, false);
        kelo::CFObject value = kelo::PropertyList::read(file->data(), static_cast<size_t>(file->size()),
                                                        kelo::kCFPropertyListMutableContainers);
        loaded = kelo::MutableDictionary(kelo::checkedCFType, value);
    } catch (const MemoryMappable::MemoryMappableException&) {
        // No file, an empty one, too large or unmappable: start empty.
    }
    // Anything that is not a dictionary is replaced at the next save.
    _stateDictionary = loaded.isNull() ? kelo::MutableDictionary(0) : loaded;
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
    if (added) setLibraryDirty(true);
}

void SonelloModel::setLibraryDirty(bool resetTimer) {
    if (!isCurrentModel()) return;
    callOnMainThread<&SonelloModel::_privateSetLibraryDirtyOnMainThread>(std::make_shared<bool>(resetTimer), false);
}

void SonelloModel::_privateSetLibraryDirtyOnMainThread(Param resetTimer) {
    if (resetTimer && *std::static_pointer_cast<bool>(resetTimer) && _saveTimer) {
        _saveTimer->invalidate();
        _saveTimer.reset();
    }
    if (_saveTimer) return;
    _saveTimer = ScheduledTimer::createScheduledTimer(makeDelegate<&SonelloModel::saveTimerFired>(), nullptr,
                                                      saveDelaySeconds, false);
}

void SonelloModel::saveTimerFired(Param) {
    if (_saveTimer) {
        _saveTimer->invalidate();
        _saveTimer.reset();
    }
    if (!saveLibrary() && isCurrentModel()) {
        // The changes are only in memory: try again later.
        _privateSetLibraryDirtyOnMainThread(nullptr);
    }
}

void SonelloModel::synchronizeLibraryToDisk() {
    if (!isCurrentModel()) return;
    callOnMainThread<&SonelloModel::_privateSynchronizeOnMainThread>(nullptr, true);
}

void SonelloModel::_privateSynchronizeOnMainThread(Param) {
    if (_saveTimer) _saveTimer->fire();
}

bool SonelloModel::saveLibrary() {
    if (!isCurrentModel() || _statePath.empty()) return false;
    SafeSave save(_statePath);
    kelo::Data data;
    {
        // Serialised under the lock; written after it, so that workers
        // don't wait for the disk.
        std::lock_guard<std::recursive_mutex> lock(*_modelLock);
        data = _stateDictionary.xmlData();
    }
    if (data.isNull()) {
        kelo::Logger::wantedLogger()("Saving model to >>%@<< failed: the state can't be written as a property list",
                                     kelo::String(_statePath));
        return false;
    }
    if (!save.write(data) || !save.end()) {
        kelo::Logger::wantedLogger()("Saving model to >>%@<< failed; the previous file stays, saving again later",
                                     kelo::String(_statePath));
        return false;
    }
    return true;
}
