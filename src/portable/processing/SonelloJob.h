#pragma once

#include "portable/jobs/Job.h"

#include <memory>

class iTunesTrack;
class SonelloAdjustmentJobManager;
class SonelloAlbum;
class SonelloLibrary;
class SonelloStatus;
class SonelloTrackStatus;

// The base of the processing jobs: the manager that runs them, the track and
// album they work on, their progress on the run and on the records, and the
// rate-limited redraw requests for that track and album.
class SonelloJob : public Job {
public:
    // Seconds that must pass between two unforced notifications of one kind.
    static constexpr double notificationInterval = 0.05;

    explicit SonelloJob(std::shared_ptr<SonelloAdjustmentJobManager> manager,
                        std::shared_ptr<SonelloAlbum> album = nullptr, std::shared_ptr<iTunesTrack> track = nullptr);
    ~SonelloJob() override;

    const std::shared_ptr<SonelloAdjustmentJobManager>& manager() const { return _manager; }
    const std::shared_ptr<SonelloAlbum>& album() const { return _album; }
    const std::shared_ptr<iTunesTrack>& track() const { return _track; }
    // The progress reported so far through _privateReportProgress and
    // reportSkipped (the job's whole share once it has run).
    double reportedProgress() const { return _reportedProgress; }

    // Forward a redraw request to the manager. Without `force` the request is
    // dropped unless more than notificationInterval seconds have passed since
    // the last forwarded one of the same kind; with `force` the tracks table
    // also scrolls to the item. Called by the job's own thread only.
    void trackChanged(std::shared_ptr<iTunesTrack> track, bool force);
    void albumChanged(std::shared_ptr<SonelloAlbum> album, bool force);

    // Reports `amount` to the manager's progress and the track status and
    // notifies the track; for an album of more than one track also to the
    // album status with an album notification.
    void _privateReportProgress(double amount, const std::shared_ptr<SonelloTrackStatus>& trackStatus,
                                const std::shared_ptr<SonelloStatus>& albumStatus);

protected:
    // Absolute time in seconds (a test may substitute its own clock).
    virtual double currentTime() const;

    // Marks a notification as sent now without sending one.
    void setLastTrackNotificationTime(double time) { _lastTrackNotification = time; }
    void setLastAlbumNotificationTime(double time) { _lastAlbumNotification = time; }

    // An album of one track shares its record with the track and is never
    // handled as an album.
    bool isMultiTrackAlbum() const;

    // Main thread, while the run is planned: announces `runUnits` on the
    // manager's progress and, for an album of more than one track, `albumUnits`
    // on the album's record (created when missing) of the current model.
    void addExpectedProgress(double runUnits, double albumUnits);

    // For a job with nothing to do: its whole share goes to the manager's
    // progress, no record is touched.
    void reportSkipped(double units);

    // Opens the job's `units` on the track's record, and for an album of more
    // than one track on the album's record (returned in `albumStatus`, created
    // and aggregated when missing), counts the job as processing them and
    // redraws them.
    std::shared_ptr<SonelloTrackStatus> beginOnRecords(SonelloLibrary& library, double units,
                                                       std::shared_ptr<SonelloStatus>& albumStatus);
    // Reports what is left of `units`, ends the processing counts that
    // beginOnRecords started and redraws the track and album at once.
    void endOnRecords(double units, const std::shared_ptr<SonelloTrackStatus>& trackStatus,
                      const std::shared_ptr<SonelloStatus>& albumStatus);

private:
    std::shared_ptr<SonelloAdjustmentJobManager> _manager;
    std::shared_ptr<SonelloAlbum> _album;
    std::shared_ptr<iTunesTrack> _track;
    double _reportedProgress = 0.0;
    double _lastTrackNotification = 0;
    double _lastAlbumNotification = 0;
};
