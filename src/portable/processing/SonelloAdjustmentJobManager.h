#pragma once

#include "portable/jobs/JobManager.h"

#include <memory>
#include <vector>

class DisplayProgress;
class iTunesTrack;
class Job;
class SonelloAlbum;
class SonelloAlbumProgressJob;
class SonelloController;

// A track to redraw on the main thread, and whether to scroll to it.
struct TrackChangedInfo {
    std::shared_ptr<iTunesTrack> track;
    bool scroll = false;
    static std::shared_ptr<TrackChangedInfo> create(std::shared_ptr<iTunesTrack> track, bool scroll);
};

// An album to redraw on the main thread, and whether to scroll to it.
struct AlbumChangedInfo {
    std::shared_ptr<SonelloAlbum> album;
    bool scroll = false;
    static std::shared_ptr<AlbumChangedInfo> create(std::shared_ptr<SonelloAlbum> album, bool scroll);
};

// The common base of the managers that change tracks (automatic processing,
// manual adjustment, comment removal): it owns the progress shown in the
// status line and carries the jobs' track and album notifications from the
// worker threads to the controller on the main thread.
class SonelloAdjustmentJobManager : public JobManager {
public:
    explicit SonelloAdjustmentJobManager(std::shared_ptr<SonelloController> controller);
    ~SonelloAdjustmentJobManager() override;

    // Any thread. Queued to the main thread, never waited for: the controller
    // redraws the row and, with `scroll`, scrolls the tracks table to it.
    virtual void trackChanged(std::shared_ptr<iTunesTrack> track, bool scroll);
    virtual void albumChanged(std::shared_ptr<SonelloAlbum> album, bool scroll);

    // May be empty (tests, and runs without a window).
    const std::shared_ptr<SonelloController>& controller() const { return _controller; }
    // The run's progress; the jobs add what they expect and report what they did.
    const std::shared_ptr<DisplayProgress>& progress() const { return _progress; }

    // Main-thread entry points, with a TrackChangedInfo / AlbumChangedInfo.
    void _privateTrackChanged(Param info);
    void _privateAlbumChanged(Param info);

protected:
    // For an album of more than one track: adds the opening job of the
    // album's paired progress jobs to the run and to `added`, and returns the
    // closing one, which the album's jobs must precede and which the caller
    // adds after them. Empty for an album of one track.
    std::shared_ptr<SonelloAlbumProgressJob> addOpeningAlbumProgressJob(const std::shared_ptr<SonelloAlbum>& album,
                                                                        std::vector<std::shared_ptr<Job>>& added);

private:
    const std::shared_ptr<SonelloController> _controller;
    const std::shared_ptr<DisplayProgress> _progress;
};
