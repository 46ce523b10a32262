/*
 * Base of the processing jobs: it holds the manager, album and track a job works on, and reports
 * that job's progress to the run's progress and to the track's and album's records. Redraw
 * requests go out through trackChanged and albumChanged, each kind throttled on its own by its
 * last-sent time. A job is expected to announce its units with addExpectedProgress while the run
 * is planned, then open them with beginOnRecords, report steps through _privateReportProgress and
 * close with endOnRecords. _reportedProgress adds up every step and skip, so endOnRecords can make
 * the job's total match its units.
 */
#include "portable/processing/SonelloJob.h"

#include "keloCore/Date.h"
#include "portable/control/DisplayProgress.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloAdjustmentJobManager.h"

#include <cmath>

SonelloJob::SonelloJob(std::shared_ptr<SonelloAdjustmentJobManager> manager, std::shared_ptr<SonelloAlbum> album,
                       std::shared_ptr<iTunesTrack> track)
    : _manager(std::move(manager)), _album(std::move(album)), _track(std::move(track)) {}

SonelloJob::~SonelloJob() = default;

double SonelloJob::currentTime() const { return kelo::Date::currentAbsoluteTime(); }

void SonelloJob::trackChanged(std::shared_ptr<iTunesTrack> track, bool force) {
    const double now = currentTime();
    // Example: with the last forwarded request at 10.00 s, an unforced one at 10.03 s is dropped
    // and one at 10.06 s is sent.
    if (!force && now - _lastTrackNotification <= notificationInterval)
        return;
    // The time is stamped even without a manager, so the throttle belongs to the job alone.
    _lastTrackNotification = now;
    if (_manager)
        _manager->trackChanged(std::move(track), force);
}

void SonelloJob::albumChanged(std::shared_ptr<SonelloAlbum> album, bool force) {
    const double now = currentTime();
    if (!force && now - _lastAlbumNotification <= notificationInterval)
        return;
    _lastAlbumNotification = now;
    if (_manager)
        _manager->albumChanged(std::move(album), force);
}

bool SonelloJob::isMultiTrackAlbum() const { return _album && _album->trackCount() > 1; }

void SonelloJob::addExpectedProgress(double runUnits, double albumUnits) {
    // The run's progress grows for every job; the album's record only for an album of several
    // tracks, created if missing in the current model.
    if (_manager) _manager->progress()->addExpectedProgress(runUnits);
    if (isMultiTrackAlbum()) {
        if (auto model = SonelloModel::currentModel()) {
            if (auto albumStatus = model->statusLibrary()->statusForAlbum(_album, true, false))
                albumStatus->addExpectedProgress(albumUnits);
        }
    }
}

void SonelloJob::reportSkipped(double units) {
    if (_manager) _manager->progress()->didMakeProgress(units);
    // Counted as reported, so a later endOnRecords with the same units finds nothing left to
    // report.
    _reportedProgress += units;
}

void SonelloJob::_privateReportProgress(double amount, const std::shared_ptr<SonelloTrackStatus>& trackStatus,
                                        const std::shared_ptr<SonelloStatus>& albumStatus) {
    if (_manager) _manager->progress()->didMakeProgress(amount);
    if (trackStatus) trackStatus->didMakeProgress(amount);
    trackChanged(_track, false);
    if (albumStatus && isMultiTrackAlbum()) {
        albumStatus->didMakeProgress(amount);
        albumChanged(_album, false);
    }
    _reportedProgress += amount;
}

std::shared_ptr<SonelloTrackStatus> SonelloJob::beginOnRecords(SonelloLibrary& library, double units,
                                                               std::shared_ptr<SonelloStatus>& albumStatus) {
    // The record is created when missing, and its earlier progress is cleared before this job's
    // units are added.
    auto trackStatus = library.statusForTrack(_track, true);
    trackStatus->resetProgress();
    trackStatus->addExpectedProgress(units);
    trackStatus->addProcessingInstances(1);
    trackChanged(_track, false);

    // Left empty for a single-track album; _privateReportProgress and endOnRecords test it before
    // touching an album record.
    albumStatus.reset();
    if (isMultiTrackAlbum()) {
        albumStatus = library.statusForAlbum(_album, true, true);
        albumStatus->addProcessingInstances(1);
        albumChanged(_album, false);
    }
    return trackStatus;
}

void SonelloJob::endOnRecords(double units, const std::shared_ptr<SonelloTrackStatus>& trackStatus,
                              const std::shared_ptr<SonelloStatus>& albumStatus) {
    // Example: units 1.0 with 0.1, 0.23 and 0.33 reported leaves 0.34. A negative remainder, from
    // over-reporting, is reported too, pulling the totals back down. The 1e-9 margin skips
    // floating-point residue.
    const double remainder = units - _reportedProgress;
    if (std::fabs(remainder) > 1e-9) _privateReportProgress(remainder, trackStatus, albumStatus);
    trackStatus->addProcessingInstances(-1);
    // Forced, so the final state is drawn despite the throttle.
    trackChanged(_track, true);
    if (albumStatus) {
        albumStatus->addProcessingInstances(-1);
        albumChanged(_album, true);
    }
}
