/*
 * One job checks one track. work() runs on a worker: it looks up the track's status record through
 * the album's model, refreshes its Sound Check values from the file and records the outcome in
 * _albumGone and _statusChanged. The main-thread callback then reads those flags to mark the model
 * dirty and notify the controller.
 */
#include "portable/processing/SonelloTrackStatusUpdaterJob.h"

#include "keloCore/DebugLog.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloStatusUpdaterJobManager.h"

#include <cstdio>

SonelloTrackStatusUpdaterJob::SonelloTrackStatusUpdaterJob(std::shared_ptr<SonelloStatusUpdaterJobManager> manager,
                                                           std::shared_ptr<iTunesTrack> track,
                                                           std::shared_ptr<SonelloAlbum> album)
    : _manager(std::move(manager)), _track(std::move(track)), _album(std::move(album)) {}

SonelloTrackStatusUpdaterJob::~SonelloTrackStatusUpdaterJob() = default;

void SonelloTrackStatusUpdaterJob::work(std::shared_ptr<void>) {
    char threadName[32];
    // Worker 1, for example, is named "Upd1".
    std::snprintf(threadName, sizeof threadName, "Upd%d", threadNumber());
    kelo::Logger::setCurrentThreadsName(threadName);

    // A null or non-SonelloModel result of stillUsed() counts as the album having left the model,
    // as does a missing track.
    auto model = _album ? std::dynamic_pointer_cast<SonelloModel>(_album->stillUsed()) : nullptr;
    if (!model || !_track) {
        _albumGone = true;
        return;
    }
    try {
        auto status = model->statusLibrary()->statusForTrack(_track, true);
        _statusChanged = status && status->updateiTunNORMTagValuesFromTrack(_track, false);
    } catch (...) {
        // The refresh records file and tag failures itself; anything else
        // (out of memory) must not end the worker, which stays for the run.
        _statusChanged = false;
    }
}

void SonelloTrackStatusUpdaterJob::jobHasFinishedMainThreadCallback() {
    if (_albumGone)
        return;
    if (_statusChanged) {
        // The model is looked up again because the album may have left it since work() ran.
        if (auto model = std::dynamic_pointer_cast<SonelloModel>(_album->stillUsed()))
            model->setLibraryDirty(false);
    }
    // Redraws are requested even when nothing changed, but only while manager and controller
    // exist.
    if (_manager && _manager->controller()) {
        _manager->controller()->trackChanged(_track);
        _manager->controller()->albumChanged(_album);
    }
}
