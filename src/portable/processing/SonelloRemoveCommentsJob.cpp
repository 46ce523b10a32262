/*
 * Takes the adjustment marker out of one track's comment on a worker thread, and reports progress
 * in up to four steps to the manager and to the track's and album's records. work() checks the
 * album, track and model, then opens the records with beginOnRecords. With the file's write lock
 * held and its times kept, it reads the comment from the player, strips the marker and writes the
 * comment back. It then has the player re-read the track, marks the records as comment-removed and
 * closes them with endOnRecords.
 */
#include "portable/processing/SonelloRemoveCommentsJob.h"

#include "keloCore/DebugLog.h"
#include "keloCore/String.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloRemoveCommentsJobManager.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/soundcheck/AdjustedComment.h"
#include "portable/soundcheck/FileTimes.h"
#include "portable/soundcheck/FileWriteLock.h"

#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

// 0.1 + 0.2 + 0.5 + 0.2 when the comment could be read, else 0.1 + 0.2 and
// the remainder.
constexpr double kProgressStarted = 0.1;
// Together the four steps add up to progressUnits: 0.1 + 0.2 + 0.5 + 0.2 = 1.0.
constexpr double kProgressCommentRead = 0.2;
constexpr double kProgressCommentDone = 0.5;
constexpr double kProgressRefreshed = 0.2;

}  // namespace

SonelloRemoveCommentsJob::SonelloRemoveCommentsJob(std::shared_ptr<SonelloRemoveCommentsJobManager> manager,
                                                   std::shared_ptr<SonelloAlbum> album,
                                                   std::shared_ptr<iTunesTrack> track)
    : SonelloJob(std::move(manager), std::move(album), std::move(track)) {
    addExpectedProgress(progressUnits, progressUnits);
}

SonelloRemoveCommentsJob::~SonelloRemoveCommentsJob() = default;

void SonelloRemoveCommentsJob::jobHasFinishedMainThreadCallback() {}

void SonelloRemoveCommentsJob::work(std::shared_ptr<void>) {
    // "Rem" plus the longest int and the terminator is 15 characters, well within 32.
    char threadName[32];
    std::snprintf(threadName, sizeof threadName, "Rem%d", static_cast<int>(threadNumber()));
    kelo::Logger::setCurrentThreadsName(threadName);

    const auto& album = this->album();
    const auto& track = this->track();
    auto model = SonelloModel::currentModel();
    // A skipped job still reports its whole unit, so the progress the constructor added is
    // accounted for.
    if (!album || !track || !album->stillUsed() || !model) {
        reportSkipped(progressUnits);
        return;
    }

    std::shared_ptr<SonelloStatus> albumStatus;
    // albumStatus may come back empty; it is tested before the comment flag is set on it.
    auto trackStatus = beginOnRecords(*model->statusLibrary(), progressUnits, albumStatus);

    _privateReportProgress(kProgressStarted, trackStatus, albumStatus);

    {
        // The braces bound the write lock and the times keeper, so both end before the player is
        // asked to re-read the track. An empty path takes no lock.
        const std::filesystem::path path = track->filePath(true, false, false);
        std::optional<FileWriteLock> fileLock;
        if (!path.empty()) fileLock.emplace(path.string());
        auto preferences = model->preferences();
        // Times are kept only when preferences exist and ask for it.
        FileTimesKeeper fileTimes(path, preferences && preferences->keepFileTimes());
        kelo::String comments;
        // When the player cannot give the comment, neither of this block's steps is reported, and
        // the job goes straight on to the refresh.
        if (track->iTunes_getComments(comments)) {
            _privateReportProgress(kProgressCommentRead, trackStatus, albumStatus);
            // The comment is written only when a marker was removed. If there was no marker, or
            // the player refused the write, the kept times are dismissed instead of put back.
            if (removeAdjustedCommentFromString(comments) && track->iTunes_setComments(comments)) {
                fileTimes.restore();
                // Our own write, so that a later change by another program shows.
                trackStatus->setWrittenFile(path);
                // The library is held weakly and may already be gone.
                if (auto library = track->library().lock()) library->trackFileWritten(*track);
            } else {
                fileTimes.dismiss();
            }
            _privateReportProgress(kProgressCommentDone, trackStatus, albumStatus);
        }
    }

    track->iTunes_refresh();
    // Resolves the path again so that a moved file is found by later runs.
    track->filePath(true, true, false);

    _privateReportProgress(kProgressRefreshed, trackStatus, albumStatus);
    // The records are marked as comment-removed whether or not a marker was found or written.
    trackStatus->setCommentRemoved(true);
    if (albumStatus) albumStatus->setCommentRemoved(true);

    endOnRecords(progressUnits, trackStatus, albumStatus);
}
