#pragma once

#include "portable/jobs/Job.h"

#include <memory>

class iTunesTrack;
class SonelloAlbum;
class SonelloStatusUpdaterJobManager;

// Reads one track's Sound Check values from its file into its status record
// (once per run, unless the player reports the file changed), then has the
// track and its album redrawn.
class SonelloTrackStatusUpdaterJob : public Job {
public:
    SonelloTrackStatusUpdaterJob(std::shared_ptr<SonelloStatusUpdaterJobManager> manager,
                                 std::shared_ptr<iTunesTrack> track, std::shared_ptr<SonelloAlbum> album);
    ~SonelloTrackStatusUpdaterJob() override;

    // Worker thread: nothing is read when the album left the model.
    void work(std::shared_ptr<void> perThreadObject) override;
    // Main thread: marks the model dirty when the record changed and asks
    // the controller to redraw track and album; nothing when the album left
    // the model.
    void jobHasFinishedMainThreadCallback() override;

    bool albumGone() const { return _albumGone; }
    bool statusChanged() const { return _statusChanged; }

private:
    std::shared_ptr<SonelloStatusUpdaterJobManager> _manager;
    std::shared_ptr<iTunesTrack> _track;
    std::shared_ptr<SonelloAlbum> _album;
    // Written by work(), read by the callback that follows it.
    bool _albumGone = false;
    bool _statusChanged = false;
};
