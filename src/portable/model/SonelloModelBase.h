#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class iTunesTrack;

// What the groups need of the model that owns them: the player's tracks
// and whether it is the model in use. The model derives from it; tests
// give a small model of their own.
class SonelloModelBase {
public:
    // The player library's tracks by persistent ID, in ascending signed order.
    using TrackMap = std::map<int64_t, std::shared_ptr<iTunesTrack>>;

    virtual ~SonelloModelBase();

    // Filled once while loading and never changed afterwards.
    virtual const TrackMap& libraryTracks() const = 0;

    // The model in use; empty before one is made current.
    static std::shared_ptr<SonelloModelBase> currentModel();
    static void setCurrentModel(const std::shared_ptr<SonelloModelBase>& model);
};
