#pragma once

// A model for the processing tests: a current SonelloModel with private
// folders and preferences, groups of hand-made tracks, and a controller that
// records what the processing managers report to it.

#include "../control/RecordingController.h"
#include "../model/ModelFixtures.h"

#include "keloCore/CoreMainLoop.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace processingtest {

namespace fs = std::filesystem;

inline kelo::CoreMainLoop& loop() { return kelo::CoreMainLoop::instance(); }

// Private XDG folders for the whole test program (the preferences are a
// process-wide instance that keeps the folder it was first made in).
inline const fs::path& testHome() {
    static const fs::path root = [] {
        char pattern[] = "/tmp/sonello-processing-XXXXXX";
        fs::path made(::mkdtemp(pattern));
        for (const char* sub : {"data", "config", "state"}) fs::create_directories(made / sub);
        ::setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (made / "state").c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
        return made;
    }();
    return root;
}

// A fresh current model without a player library: groups and records only.
inline std::shared_ptr<SonelloModel> makeCurrentModel(int64_t libraryID) {
    testHome();
    auto model = SonelloModel::create();
    model->initPreferences();
    model->loadState(libraryID);
    SonelloModel::setCurrentModel(model);
    return model;
}

// A group of these tracks in the given modes, inserted at the end of the collection.
inline std::shared_ptr<SonelloGroup> addGroup(const std::shared_ptr<SonelloModel>& model, const std::string& title,
                                              const std::vector<std::shared_ptr<iTunesTrack>>& tracks,
                                              int operationMode = SonelloOptions::OperationModeAutomatic,
                                              int albumMode = SonelloOptions::AlbumModeAlbums) {
    auto groups = model->groups();
    auto group = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
    group->setTitle(kelo::String(title));
    group->options()->setOperationMode(operationMode);
    group->options()->setAlbumMode(albumMode);
    for (const auto& track : tracks) group->addTrack(track);
    groups->insertGroupAtIndex(group, groups->groupCount(), false);
    group->_privateUpdateAlbums();
    return group;
}

inline std::shared_ptr<iTunesTrack> track(int64_t id, const std::string& album, int number,
                                          const std::string& artist = "Artist") {
    modelfixtures::TrackRow row;
    row.name = album + " " + std::to_string(number);
    row.album = album;
    row.artist = artist;
    row.number = number;
    return modelfixtures::makeTrack(id, row);
}

// The album of a group whose album name is `name`.
inline std::shared_ptr<SonelloAlbum> albumNamed(const std::shared_ptr<SonelloGroup>& group, const std::string& name) {
    group->_privateUpdateAlbums();
    for (const auto& album : group->albums())
        if (album->album().stdString() == name) return album;
    return nullptr;
}

// Records the processing managers' reports besides every user-interface call.
class ProcessingController : public RecordingController {
public:
    void trackChanged(std::shared_ptr<iTunesTrack> track) override {
        record("trackChanged " + kelo::String::hexString(uint64_t(track->persistentID()), true, true).stdString());
    }
    void albumChanged(std::shared_ptr<SonelloAlbum> album) override {
        record("albumChanged " + album->persistentIDsKey().stdString());
    }
    void setProcessingSpeed(double speed) override {
        ++speedUpdates;
        lastSpeed = speed;
        record("setProcessingSpeed");
    }
    void albumProcessorDidFinish(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager) override {
        finishedAutomatic.push_back(manager);
        record("albumProcessorDidFinish");
    }
    void manualAdjustmentDidFinish(std::shared_ptr<SonelloManualAdjustmentJobManager> manager) override {
        finishedManual.push_back(manager);
        record("manualAdjustmentDidFinish");
    }

    int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls)
            if (c == call) ++n;
        return n;
    }

    int speedUpdates = 0;
    double lastSpeed = 0;
    std::vector<std::shared_ptr<SonelloAutomaticAdjustmentJobManager>> finishedAutomatic;
    std::vector<std::shared_ptr<SonelloManualAdjustmentJobManager>> finishedManual;

private:
    void record(const std::string& call) {
        if (!currentThreadIsMainThread()) calledOffTheMainThread = true;
        calls.push_back(call);
    }
};

}  // namespace processingtest
