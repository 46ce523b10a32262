#pragma once

#include "portable/jobs/Job.h"

#include <memory>

class iTunesTrack;
class SonelloAdjustmentJobManager;
class SonelloAlbum;

// The base of the processing jobs: the manager that runs them, and the
// rate-limited redraw requests for the track and album they work on.
class SonelloJob : public Job {
public:
    // Seconds that must pass between two unforced notifications of one kind.
    static constexpr double notificationInterval = 0.05;

    explicit SonelloJob(std::shared_ptr<SonelloAdjustmentJobManager> manager);
    ~SonelloJob() override;

    const std::shared_ptr<SonelloAdjustmentJobManager>& manager() const { return _manager; }

    // Forward a redraw request to the manager. Without `force` the request is
    // dropped unless more than notificationInterval seconds have passed since
    // the last forwarded one of the same kind; with `force` the tracks table
    // also scrolls to the item. Called by the job's own thread only.
    void trackChanged(std::shared_ptr<iTunesTrack> track, bool force);
    void albumChanged(std::shared_ptr<SonelloAlbum> album, bool force);

protected:
    // Absolute time in seconds (a test may substitute its own clock).
    virtual double currentTime() const;

    // Marks a notification as sent now without sending one.
    void setLastTrackNotificationTime(double time) { _lastTrackNotification = time; }
    void setLastAlbumNotificationTime(double time) { _lastAlbumNotification = time; }

private:
    std::shared_ptr<SonelloAdjustmentJobManager> _manager;
    double _lastTrackNotification = 0;
    double _lastAlbumNotification = 0;
};
