#pragma once

// A small current model for the processing tests: tracks over generated
// audio files, in one group of the model's collection, and a controller that
// records the redraw requests it gets.

#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"
#include "keloCore/URL.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloAnalyzeJob.h"

#include "../control/RecordingController.h"
#include "../model/ModelTestSupport.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace processingtest {

// What the player knows about a track.
struct TrackInfo {
    std::string name = "Song";
    std::string album = {};
    int32_t totalTime = 3000;  // ms
    int32_t bitRate = 256;
    int32_t sampleRate = 44100;
    bool withLocation = true;
};

inline std::shared_ptr<iTunesTrack> makeTrack(int64_t persistentID, const std::filesystem::path& file,
                                              const TrackInfo& info) {
    std::vector<kelo::Dictionary::Entry> entries = {
        {kelo::String("Persistent ID"), kelo::String::hexString(static_cast<uint64_t>(persistentID), true, false)},
        {kelo::String("Track Type"), kelo::String("File")},
        {kelo::String("Kind"), kelo::String("MPEG audio file")},
        {kelo::String("Name"), kelo::String(info.name)},
        {kelo::String("Artist"), kelo::String("Test Artist")},
        {kelo::String("Total Time"), kelo::Number(info.totalTime)},
        {kelo::String("Bit Rate"), kelo::Number(info.bitRate)},
        {kelo::String("Sample Rate"), kelo::Number(info.sampleRate)},
    };
    if (!info.album.empty())
        entries.emplace_back(kelo::String("Album"), kelo::String(info.album));
    if (info.withLocation)
        entries.emplace_back(kelo::String("Location"), kelo::URL::fileURL(file).string());
    return iTunesTrack::create(kelo::Dictionary(std::move(entries)), nullptr);
}

// Counts the redraw requests; everything arrives on the main thread.
class NotifiedController : public RecordingController {
public:
    void trackChanged(std::shared_ptr<iTunesTrack>) override { ++trackRedraws; check(); }
    void albumChanged(std::shared_ptr<SonelloAlbum>) override { ++albumRedraws; check(); }

    int trackRedraws = 0;
    int albumRedraws = 0;
    bool redrawOffTheMainThread = false;

private:
    void check() {
        if (!currentThreadIsMainThread())
            redrawOffTheMainThread = true;
    }
};

// A current model with one group (albums by album name) in its collection.
class ModelWithGroup {
public:
    ModelWithGroup() {
        model = SonelloModel::create();
        model->loadState(0x5EED);
        SonelloModel::setCurrentModel(model);
        group = SonelloGroup::create(kelo::MutableDictionary(0), model->groups(), false);
        group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        model->groups()->insertGroupAtIndex(group, 1, false);
    }
    ~ModelWithGroup() { SonelloModel::setCurrentModel(nullptr); }
    ModelWithGroup(const ModelWithGroup&) = delete;
    ModelWithGroup& operator=(const ModelWithGroup&) = delete;

    std::shared_ptr<iTunesTrack> add(int64_t persistentID, const std::filesystem::path& file,
                                     const TrackInfo& info = {}) {
        auto track = makeTrack(persistentID, file, info);
        group->addTrack(track);
        group->setAlbumsDirty();
        return track;
    }

    std::shared_ptr<SonelloAlbum> albumOf(const std::shared_ptr<iTunesTrack>& track) {
        group->_privateUpdateAlbums();
        return group->albumForTrack(track->persistentID());
    }

    std::shared_ptr<SonelloTrackStatus> status(const std::shared_ptr<iTunesTrack>& track) {
        return model->statusLibrary()->statusForTrack(track, true);
    }

    modeltest::TemporaryHome home;
    std::shared_ptr<SonelloModel> model;
    std::shared_ptr<SonelloGroup> group;
};

// An analyze job whose clock moves a second at every look, so that no
// notification is held back by the rate limit and every progress step is
// seen.
class SteppingClockJob : public SonelloAnalyzeJob {
public:
    using SonelloAnalyzeJob::SonelloAnalyzeJob;

protected:
    double currentTime() const override { return _now += 1.0; }

private:
    mutable double _now = 0;
};

}  // namespace processingtest
