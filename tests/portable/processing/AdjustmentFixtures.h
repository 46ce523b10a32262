#pragma once

// Helpers for the processing tests: a player library over generated audio
// files loaded into a current model, private preference and state folders,
// and a manager that records the jobs' redraw requests.

#include "../model/ModelTestSupport.h"
#include "../soundcheck/TagFixtures.h"
#include "../support/SoundCheckValues.h"

#include "keloCore/Array.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace adjustmentfixtures {

using tagfixtures::mustRun;
using tagfixtures::quote;

inline bool haveAudioTools() {
    for (const char* tool : {"sox", "lame", "ffmpeg"})
        if (!tagfixtures::haveTool(tool)) return false;
    return true;
}

// One track of a generated library.
struct TrackSpec {
    int64_t persistentID;
    std::string name;
    std::string album;
    std::string file;     // path of the audio file
    int totalTime = 1000;  // milliseconds, as the library reports it
};

// The preferences are one per process: they live in a folder of their own
// for the whole test program, and every test sets what it relies on.
inline std::shared_ptr<SonelloPreferences> testPreferences() {
    static std::shared_ptr<SonelloPreferences> preferences = [] {
        char pattern[] = "/tmp/sonello-prefs-XXXXXX";
        std::filesystem::path folder(::mkdtemp(pattern));
        SonelloPreferences::setFolderOverride(folder);
        return SonelloPreferences::sharedInstance();
    }();
    return preferences;
}

// A temporary folder with the audio files, the library file listing them
// and the state folder; loadModel() makes the model over it current.
class ProcessingEnvironment {
public:
    ProcessingEnvironment() {
        ::setenv("LC_ALL", "C", 1);
        testPreferences();
        std::filesystem::create_directories(statePath());
        SonelloModel::setFolderOverride(statePath());
    }
    ~ProcessingEnvironment() {
        SonelloModel::setCurrentModel(nullptr);
        PlatformSpecific::setExplicitLibraryPath(std::filesystem::path());
        SonelloModel::setFolderOverride(std::filesystem::path());
    }
    ProcessingEnvironment(const ProcessingEnvironment&) = delete;
    ProcessingEnvironment& operator=(const ProcessingEnvironment&) = delete;

    std::string file(const std::string& name) const { return (_dir / name).string(); }
    std::filesystem::path statePath() const { return std::filesystem::path((_dir / "state").string()); }

    // A one-second stereo tone in the format the name's ending asks for.
    std::string makeAudio(const std::string& name) {
        const std::string path = file(name);
        const std::string ending = name.substr(name.rfind('.'));
        if (ending == ".mp3")
            tagfixtures::makeMp3(_dir.path(), path);
        else if (ending == ".m4a")
            tagfixtures::makeM4a(path, "aac", false);
        else if (ending == ".aiff" || ending == ".aif")
            tagfixtures::makeAiff(path);
        else
            tagfixtures::makeWav(path);
        return path;
    }

    // Writes the library file and makes a model over it current.
    std::shared_ptr<SonelloModel> loadModel(const std::vector<TrackSpec>& specs) {
        kelo::MutableDictionary tracks(0);
        kelo::MutableArray items(0);
        int trackID = 1;
        for (const TrackSpec& spec : specs) {
            kelo::MutableDictionary track(0);
            track.add(kelo::String("Track ID"), kelo::Number(int32_t(trackID)));
            track.add(kelo::String("Persistent ID"),
                      kelo::String::hexString(static_cast<uint64_t>(spec.persistentID), true, false));
            track.add(kelo::String("Name"), kelo::String(spec.name));
            track.add(kelo::String("Artist"), kelo::String("Test Artist"));
            track.add(kelo::String("Album"), kelo::String(spec.album));
            track.add(kelo::String("Total Time"), kelo::Number(int32_t(spec.totalTime)));
            track.add(kelo::String("Kind"), kelo::String("MPEG audio file"));
            track.add(kelo::String("Track Type"), kelo::String("File"));
            track.add(kelo::String("Location"), kelo::String("file://" + spec.file));
            tracks.add(kelo::String(std::to_string(trackID)), track);
            kelo::MutableDictionary item(0);
            item.add(kelo::String("Track ID"), kelo::Number(int32_t(trackID)));
            items.add(item);
            ++trackID;
        }
        const std::string libraryPath = file("iTunes Library.xml");
        modeltest::writeLibraryFile(libraryPath, tracks, items, "12.9.5.5", "5EED");
        PlatformSpecific::setExplicitLibraryPath(libraryPath);
        auto model = SonelloModel::create();
        model->initPreferences();
        model->initLibrary();
        SonelloModel::setCurrentModel(model);
        _model = model;
        return model;
    }

    const std::shared_ptr<SonelloModel>& model() const { return _model; }
    std::shared_ptr<SonelloGroup> defaultGroup() const { return _model->groups()->groupAtIndex(0); }
    std::shared_ptr<iTunesTrack> track(int64_t persistentID) const {
        auto it = _model->libraryTracks().find(persistentID);
        return it == _model->libraryTracks().end() ? nullptr : it->second;
    }
    void setAlbumMode(int16_t mode) {
        auto group = defaultGroup();
        group->options()->setAlbumMode(mode);
        group->setAlbumsDirty();
        group->_privateUpdateAlbums();
    }
    std::shared_ptr<SonelloAlbum> albumOf(int64_t persistentID) const {
        auto group = defaultGroup();
        group->_privateUpdateAlbums();
        return group->albumForTrack(persistentID);
    }
    std::shared_ptr<SonelloTrackStatus> status(int64_t persistentID) const {
        return _model->statusLibrary()->statusForTrack(persistentID, true);
    }
    // Stores an analysis result, as the analyze job would.
    void storeResult(int64_t persistentID, double gain, double peak) {
        status(persistentID)->setAnalyzingResult(gain, peak, kelo::Date::now());
    }

private:
    tagfixtures::TempDir _dir;
    std::shared_ptr<SonelloModel> _model;
};

// The ten values that a change in dB gives a file that held the default text.
inline std::vector<int> valuesForChange(double dB) {
    int values[iTunNORMTag::valueCount];
    iTunNORMTag::valuesFromText(iTunNORMTag::defaultText, values);
    values[0] = values[1] = iTunNORMTag::dBChangeToNormValue(dB, 1000.0);
    values[2] = values[3] = iTunNORMTag::dBChangeToNormValue(dB, 2500.0);
    values[6] = values[7] = 0;
    return std::vector<int>(values, values + iTunNORMTag::valueCount);
}

inline std::string textForValues(const std::vector<int>& values) { return iTunNORMTag::textFromValues(values.data()); }

// The iTunNORM text that exiftool reads from the file, or "" when it finds none.
inline std::string exiftoolNormText(const std::string& path) {
    std::string out = mustRun("exiftool -a -u -n -S -Comment -VolumeNormalization " + quote(path));
    for (const char* prefix : {"Comment: (iTunNORM) ", "VolumeNormalization: "}) {
        size_t at = out.find(prefix);
        if (at == std::string::npos) continue;
        at += std::string(prefix).size();
        size_t end = out.find('\n', at);
        return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return "";
}

// The values our own reader finds in the file (empty when it has no tag).
inline std::vector<int> tagValues(const std::string& path) {
    unsigned long hint = 0;
    try {
        auto tag = iTunNORMTag::instantiate(boost::filesystem::path(path), hint, false, false);
        if (!tag->tagExists()) return {};
        int values[iTunNORMTag::valueCount];
        tag->getValues(values);
        return std::vector<int>(values, values + iTunNORMTag::valueCount);
    } catch (const std::exception&) {
        return {};
    }
}

inline std::vector<int> storedValues(const std::shared_ptr<SonelloTrackStatus>& status) {
    return sonello_test::recordSoundCheckValues(*status);
}

// An automatic run's manager that records the redraw requests instead of
// passing them to a controller.
class RecordingManager : public SonelloAutomaticAdjustmentJobManager {
public:
    struct Notification {
        std::shared_ptr<void> item;
        bool scroll;
    };

    static std::shared_ptr<RecordingManager> create() { return std::make_shared<RecordingManager>(); }
    RecordingManager()
        : SonelloAutomaticAdjustmentJobManager(nullptr, static_cast<SonelloAutomaticAdjustmentJobManager::SelectionMode>(0)) {}

    void trackChanged(std::shared_ptr<iTunesTrack> track, bool scroll) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _tracks.push_back({track, scroll});
    }
    void albumChanged(std::shared_ptr<SonelloAlbum> album, bool scroll) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _albums.push_back({album, scroll});
    }
    std::vector<Notification> trackNotifications() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _tracks;
    }
    std::vector<Notification> albumNotifications() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _albums;
    }

private:
    std::mutex _mutex;
    std::vector<Notification> _tracks;
    std::vector<Notification> _albums;
};

}  // namespace adjustmentfixtures
