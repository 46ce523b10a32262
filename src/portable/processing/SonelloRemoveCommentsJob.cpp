#include "portable/processing/SonelloRemoveCommentsJob.h"

#include "keloCore/DebugLog.h"
#include "keloCore/String.h"
#include "portable/control/DisplayProgress.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloRemoveCommentsJobManager.h"
#include "portable/soundcheck/AdjustedComment.h"

#include <cmath>
#include <cstdio>

namespace {

// 0.1 + 0.2 + 0.5 + 0.2 when the comment could be read, else 0.1 + 0.2 and
// the remainder.
constexpr double kProgressStarted = 0.1;
constexpr double kProgressCommentRead = 0.2;
constexpr double kProgressCommentDone = 0.5;
constexpr double kProgressRefreshed = 0.2;

}  // namespace

SonelloRemoveCommentsJob::SonelloRemoveCommentsJob(std::shared_ptr<SonelloRemoveCommentsJobManager> manager,
                                                   std::shared_ptr<SonelloAlbum> album,
                                                   std::shared_ptr<iTunesTrack> track)
    : SonelloJob(manager), _album(std::move(album)), _track(std::move(track)) {
    if (manager) manager->progress()->addExpectedProgress(progressUnits);
    if (_privateIsMultiTrackAlbum()) {
        if (auto model = SonelloModel::currentModel()) {
            if (auto albumStatus = model->statusLibrary()->statusForAlbum(_album, true, false))
                albumStatus->addExpectedProgress(progressUnits);
        }
    }
}

SonelloRemoveCommentsJob::~SonelloRemoveCommentsJob() = default;

void SonelloRemoveCommentsJob::jobHasFinishedMainThreadCallback() {}

bool SonelloRemoveCommentsJob::_privateIsMultiTrackAlbum() const { return _album && _album->trackCount() > 1; }

void SonelloRemoveCommentsJob::_privateReportProgress(double amount,
                                                      const std::shared_ptr<SonelloTrackStatus>& trackStatus,
                                                      const std::shared_ptr<SonelloStatus>& albumStatus) {
    if (manager()) manager()->progress()->didMakeProgress(amount);
    if (trackStatus) trackStatus->didMakeProgress(amount);
    trackChanged(_track, false);
    if (albumStatus && _privateIsMultiTrackAlbum()) {
        albumStatus->didMakeProgress(amount);
        albumChanged(_album, false);
    }
    _reportedProgress += amount;
}

void SonelloRemoveCommentsJob::work(std::shared_ptr<void>) {
    char threadName[32];
    std::snprintf(threadName, sizeof threadName, "Rem%d", static_cast<int>(threadNumber()));
    kelo::Logger::setCurrentThreadsName(threadName);

    auto model = SonelloModel::currentModel();
    if (!_album || !_track || !_album->stillUsed() || !model) {
        if (manager()) manager()->progress()->didMakeProgress(progressUnits);
        _reportedProgress += progressUnits;
        return;
    }
    auto library = model->statusLibrary();
    const bool multiTrack = _privateIsMultiTrackAlbum();

    auto trackStatus = library->statusForTrack(_track, true);
    trackStatus->resetProgress();
    trackStatus->addExpectedProgress(progressUnits);
    trackStatus->addProcessingInstances(1);
    trackChanged(_track, false);

    std::shared_ptr<SonelloStatus> albumStatus;
    if (multiTrack) {
        albumStatus = library->statusForAlbum(_album, true, true);
        albumStatus->addProcessingInstances(1);
        albumChanged(_album, false);
    }

    _privateReportProgress(kProgressStarted, trackStatus, albumStatus);

    kelo::String comments;
    if (_track->iTunes_getComments(comments)) {
        _privateReportProgress(kProgressCommentRead, trackStatus, albumStatus);
        if (removeAdjustedCommentFromString(comments)) _track->iTunes_setComments(comments);
        _privateReportProgress(kProgressCommentDone, trackStatus, albumStatus);
    }

    _track->iTunes_refresh();
    // Resolves the path again so that a moved file is found by later runs.
    _track->filePath(true, true, false);

    _privateReportProgress(kProgressRefreshed, trackStatus, albumStatus);
    trackStatus->setCommentRemoved(true);
    if (multiTrack && albumStatus) albumStatus->setCommentRemoved(true);

    double remainder = progressUnits - _reportedProgress;
    if (std::fabs(remainder) > 1e-9) _privateReportProgress(remainder, trackStatus, albumStatus);

    trackStatus->addProcessingInstances(-1);
    trackChanged(_track, true);
    if (multiTrack && albumStatus) {
        albumStatus->addProcessingInstances(-1);
        albumChanged(_album, true);
    }
}
