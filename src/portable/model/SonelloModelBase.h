#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class iTunesTrack;
class SonelloLibrary;

// What the groups need of the model that owns them: the player's tracks,
// the status records and whether it is the model in use. The model derives
// from it; tests give a small model of their own.
class SonelloModelBase {
public:
    // The player library's tracks by persistent ID, in ascending signed order.
    using TrackMap = std::map<int64_t, std::shared_ptr<iTunesTrack>>;

    virtual ~SonelloModelBase();

    // Filled once while loading and never changed afterwards.
    virtual const TrackMap& libraryTracks() const = 0;
    // The status records; empty until the state is loaded.
    virtual const std::shared_ptr<SonelloLibrary>& statusLibrary() const;

    // Asks for a new reading of the track's tag values and state. The
    // controller installs the hook while its status updater exists; without
    // one nothing happens. Called with the model lock held, so the hook must
    // only note the track (never wait for another thread).
    using TrackNeedsUpdateHook = std::function<void(const std::shared_ptr<iTunesTrack>&)>;
    void setTrackNeedsUpdateHook(TrackNeedsUpdateHook hook);
    void trackNeedsUpdate(const std::shared_ptr<iTunesTrack>& track) const;

    // The model in use; empty before one is made current. Making a model
    // current also lets the tracks' state and adjustment sort criteria read
    // its records.
    static std::shared_ptr<SonelloModelBase> currentModel();
    static void setCurrentModel(const std::shared_ptr<SonelloModelBase>& model);

private:
    mutable std::mutex _hookMutex;
    std::shared_ptr<const TrackNeedsUpdateHook> _trackNeedsUpdateHook;
};
