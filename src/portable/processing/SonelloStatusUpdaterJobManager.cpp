/*
 * Turns requests to check tracks into jobs queued on this manager, and queues each track only once
 * by keeping its persistent ID in _queuedTracks until trackNeedsUpdate erases it. An atomic
 * pointer refers to the most recently constructed manager; a destructor clears it only while it
 * still points at that manager. The ObservingPause methods take the result of the pause rule and
 * either pause the workers, or queue work and resume them.
 */
#include "portable/processing/SonelloStatusUpdaterJobManager.h"

#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/processing/SonelloTrackStatusUpdaterJob.h"

#include <atomic>

namespace {

std::atomic<SonelloStatusUpdaterJobManager*> gInstance{nullptr};

}  // namespace

SonelloStatusUpdaterJobManager::SonelloStatusUpdaterJobManager(std::shared_ptr<SonelloController> controller)
    : _controller(std::move(controller)) {
    gInstance.store(this);
}

SonelloStatusUpdaterJobManager::~SonelloStatusUpdaterJobManager() {
    // Forget this manager unless a newer one took its place meanwhile.
    SonelloStatusUpdaterJobManager* self = this;
    // On failure compare_exchange_strong overwrites its first argument, so a local copy is passed
    // instead of this.
    gInstance.compare_exchange_strong(self, nullptr);
}

std::shared_ptr<SonelloStatusUpdaterJobManager> SonelloStatusUpdaterJobManager::createStarted(
    std::shared_ptr<SonelloController> controller) {
    auto manager = std::make_shared<SonelloStatusUpdaterJobManager>(std::move(controller));
    manager->setEndlessMode(true);
    manager->setThreadCountLimit(threadCount);
    manager->startWorking();
    return manager;
}

SonelloStatusUpdaterJobManager* SonelloStatusUpdaterJobManager::instance() { return gInstance.load(); }

void SonelloStatusUpdaterJobManager::updateTrackIfNeeded(std::shared_ptr<SonelloAlbum> album,
                                                         std::shared_ptr<iTunesTrack> track) {
    if (!track || !album)
        return;
    const int64_t id = track->persistentID();
    // insert().second is false for an ID already in the set. Two calls for ID 42 therefore make
    // one job, and the mark stays after the job finishes until trackNeedsUpdate erases 42.
    if (!_queuedTracks.insert(id).second)
        return;
    // The job holds a shared_ptr to the manager, so the manager must already be owned by a
    // shared_ptr, as createStarted arranges.
    auto self = std::static_pointer_cast<SonelloStatusUpdaterJobManager>(shared_from_this());
    addJob(std::make_shared<SonelloTrackStatusUpdaterJob>(self, std::move(track), std::move(album)));
}

void SonelloStatusUpdaterJobManager::updateTracksOfAlbumIfNeeded(std::shared_ptr<SonelloAlbum> album) {
    if (!album)
        return;
    for (const auto& track : album->tracks())
        updateTrackIfNeeded(album, track);
}

void SonelloStatusUpdaterJobManager::trackNeedsUpdate(const std::shared_ptr<iTunesTrack>& track) {
    if (track)
        _queuedTracks.erase(track->persistentID());
}

bool SonelloStatusUpdaterJobManager::checksWaitForProcessing(bool albumProcessorOrManualAdjustmentRuns,
                                                             bool commentRemovalRuns, bool autoscrollAllowed) {
    // Example: (true, false, true) gives true, so checks wait; a running comment removal or
    // disallowed autoscroll lets them go on.
    return albumProcessorOrManualAdjustmentRuns && !commentRemovalRuns && autoscrollAllowed;
}

bool SonelloStatusUpdaterJobManager::updateTrackObservingPause(bool checksMustWait, std::shared_ptr<SonelloAlbum> album,
                                                               std::shared_ptr<iTunesTrack> track) {
    if (checksMustWait) {
        // No ID is marked here, so a later call that the rule allows still queues the track.
        pause();
        return false;
    }
    // Without an album nothing is queued, but the workers are still resumed.
    if (album)
        updateTrackIfNeeded(std::move(album), std::move(track));
    resume();
    return true;
}

bool SonelloStatusUpdaterJobManager::updateTracksOfAlbumObservingPause(bool checksMustWait,
                                                                       std::shared_ptr<SonelloAlbum> album) {
    if (checksMustWait) {
        pause();
        return false;
    }
    updateTracksOfAlbumIfNeeded(std::move(album));
    resume();
    return true;
}
