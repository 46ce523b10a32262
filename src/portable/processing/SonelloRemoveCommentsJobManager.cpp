/*
 * Builds and runs a comment-removal run. addJobsForAlbum resets the album's record and the records
 * of the selected tracks. It then turns each selected track of the album into a removal job, tied
 * to a closing progress job when the album gets one. startWorking shows a foreground status
 * message before the workers start. The main-thread end callback takes that message down and hands
 * the manager back to the controller. Jobs are added before startWorking.
 */
#include "portable/processing/SonelloRemoveCommentsJobManager.h"

#include "keloCore/String.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloAlbumProgressJob.h"
#include "portable/processing/SonelloRemoveCommentsJob.h"

#include <unordered_set>

std::shared_ptr<SonelloRemoveCommentsJobManager> SonelloRemoveCommentsJobManager::create(
    std::shared_ptr<SonelloController> controller) {
    return std::make_shared<SonelloRemoveCommentsJobManager>(std::move(controller));
}

SonelloRemoveCommentsJobManager::SonelloRemoveCommentsJobManager(std::shared_ptr<SonelloController> controller)
    : SonelloAdjustmentJobManager(std::move(controller)) {}

SonelloRemoveCommentsJobManager::~SonelloRemoveCommentsJobManager() = default;

std::vector<std::shared_ptr<Job>> SonelloRemoveCommentsJobManager::addJobsForAlbum(
    const std::shared_ptr<SonelloAlbum>& album, const std::vector<std::shared_ptr<iTunesTrack>>& selectedTracks,
    const TrackCallback& trackNeedsUpdate) {
    std::vector<std::shared_ptr<Job>> added;
    // A null album adds nothing and resets no record.
    if (!album) return added;
    // shared_from_this requires that the manager is already owned by a shared pointer, as create()
    // ensures.
    auto self = std::static_pointer_cast<SonelloRemoveCommentsJobManager>(shared_from_this());
    auto model = SonelloModel::currentModel();
    auto library = model ? model->statusLibrary() : nullptr;
    // Without a model or status library, no record is reset and the callback is never called, but
    // jobs are still added.
    if (library)
        if (auto status = library->statusForAlbum(album, false, false)) status->resetAll();

    const auto tracks = album->tracks();
    // This may append an opening job to `added`; it returns the closing job, or none.
    const auto closing = addOpeningAlbumProgressJob(album, added);
    // Selection is matched by persistent ID, not by pointer; null entries are ignored.
    std::unordered_set<int64_t> selected;
    for (const auto& track : selectedTracks)
        if (track) selected.insert(track->persistentID());
    // Jobs follow album order, not selection order. For an album A, B, C and a selection C, A, X,
    // the jobs are for A, then C; X is not in the album and is ignored, and a track selected twice
    // still gets one job.
    for (const auto& track : tracks) {
        if (!selected.count(track->persistentID())) continue;
        if (library)
            if (auto status = library->statusForTrack(track, false)) {
                status->resetAll();
                // Only tracks that already had a record are reported to the callback.
                if (trackNeedsUpdate) trackNeedsUpdate(track);
            }
        auto job = std::make_shared<SonelloRemoveCommentsJob>(self, album, track);
        // Each removal job gets the closing progress job as its dependent.
        if (closing) job->addDependentJob(closing);
        addJob(job);
        added.push_back(job);
    }
    // The closing job is added after all removal jobs, so it is the last entry of `added`.
    if (closing) {
        addJob(closing);
        added.push_back(closing);
    }
    return added;
}

void SonelloRemoveCommentsJobManager::startWorking() {
    progress()->setIsForegroundProcess(true);
    // The message is created and scheduled before the base class starts the workers, so it is
    // showing as soon as any job runs.
    _mainMessage = std::make_shared<DisplayMessage>(kelo::String::localized("Removing Sonello Comments"),
                                                    kelo::String(""), progress(), messagePriority);
    _mainMessage->addToScheduler();
    SonelloAdjustmentJobManager::startWorking();
}

void SonelloRemoveCommentsJobManager::allJobsHaveFinishedMainThreadCallback() {
    if (_mainMessage) {
        _mainMessage->removeFromScheduler();
        _mainMessage.reset();
    }
    // The controller may be gone by the time the run ends.
    if (controller())
        controller()->removeCommentsDidFinish(
            std::static_pointer_cast<SonelloRemoveCommentsJobManager>(shared_from_this()));
}
