/*
 * Plans and closes a manual adjustment run. addJobs rounds the change to 0.1 dB, resets the
 * records of the album concerned and adds one SonelloManualAdjustmentJob for the given track, or
 * one for every track of the album given at construction. Once every job has finished, a final run
 * with an album redraws it and the controller is told the run ended.
 */
#include "portable/processing/SonelloManualAdjustmentJobManager.h"

#include "portable/control/SonelloController.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloManualAdjustmentJob.h"

#include <cmath>

SonelloManualAdjustmentJobManager::SonelloManualAdjustmentJobManager(std::shared_ptr<SonelloController> controller,
                                                                     std::shared_ptr<SonelloAlbum> album,
                                                                     bool isFinal)
    : SonelloAdjustmentJobManager(std::move(controller)), _album(std::move(album)), _isFinal(isFinal) {}

SonelloManualAdjustmentJobManager::~SonelloManualAdjustmentJobManager() = default;

double SonelloManualAdjustmentJobManager::roundedChange(double dB) {
    // std::round rounds halves away from zero: 1.25 dB gives 12.5, then 13, then 1.3 dB; -0.04 dB
    // gives -0.4, then -0.0.
    return std::round(dB * 10.0) / 10.0;
}

int SonelloManualAdjustmentJobManager::addJobs(const std::shared_ptr<iTunesTrack>& track, double dB,
                                               const TrackCallback& trackNeedsUpdate) {
    double change = roundedChange(dB);
    auto model = SonelloModel::currentModel();
    auto library = model ? model->statusLibrary() : nullptr;

    std::shared_ptr<SonelloAlbum> album = _album;
    // A given track wins over the constructor's album: its own album is looked up in the groups,
    // and a track in no group leaves no album, so no records are reset.
    if (track) {
        album.reset();
        if (model && model->groups())
            if (auto group = model->groups()->findGroupForTrack(track->persistentID())) {
                album = group->albumForTrack(track->persistentID());
            }
    }

    if (album && library) {
        // Records are fetched without creating them, so a track without a record is neither reset
        // nor passed to the callback.
        for (const auto& albumTrack : album->tracks())
            if (auto status = library->statusForTrack(albumTrack, false)) {
                status->resetAll();
                if (trackNeedsUpdate)
                    trackNeedsUpdate(albumTrack);
            }
        if (auto status = library->statusForAlbum(album, false, false))
            status->resetAll();
    }

    // shared_from_this needs the manager to be owned by a shared_ptr when jobs are added.
    auto self = std::static_pointer_cast<SonelloManualAdjustmentJobManager>(shared_from_this());
    int added = 0;
    // With neither a track nor an album nothing is added and 0 is returned.
    if (track) {
        addJob(std::make_shared<SonelloManualAdjustmentJob>(self, track, change));
        ++added;
    } else if (album) {
        for (const auto& albumTrack : album->tracks()) {
            addJob(std::make_shared<SonelloManualAdjustmentJob>(self, albumTrack, change));
            ++added;
        }
    }
    return added;
}

void SonelloManualAdjustmentJobManager::allJobsHaveFinishedMainThreadCallback() {
    // Only a final run redraws the album, unforced.
    if (_isFinal && _album)
        albumChanged(_album, false);
    if (auto controller = this->controller())
        controller->manualAdjustmentDidFinish(
            std::static_pointer_cast<SonelloManualAdjustmentJobManager>(shared_from_this()));
}
