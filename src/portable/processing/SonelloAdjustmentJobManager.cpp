/*
 * Carries track and album change notifications from worker threads to the controller on the main
 * thread, and sets up the paired progress jobs that mark an album as busy. trackChanged and
 * albumChanged pack their arguments into a TrackChangedInfo or AlbumChangedInfo and post a lambda
 * to the main loop. That lambda later calls the matching _private handler, which tells the
 * controller and, when asked, scrolls to the row.
 */
#include "portable/processing/SonelloAdjustmentJobManager.h"

#include "keloCore/MainLoop.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloController.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/processing/SonelloAlbumProgressJob.h"

std::shared_ptr<TrackChangedInfo> TrackChangedInfo::create(std::shared_ptr<iTunesTrack> track, bool scroll) {
    auto info = std::make_shared<TrackChangedInfo>();
    info->track = std::move(track);
    info->scroll = scroll;
    return info;
}

std::shared_ptr<AlbumChangedInfo> AlbumChangedInfo::create(std::shared_ptr<SonelloAlbum> album, bool scroll) {
    auto info = std::make_shared<AlbumChangedInfo>();
    info->album = std::move(album);
    info->scroll = scroll;
    return info;
}

SonelloAdjustmentJobManager::SonelloAdjustmentJobManager(std::shared_ptr<SonelloController> controller)
    : _controller(std::move(controller)), _progress(std::make_shared<DisplayProgress>()) {}

SonelloAdjustmentJobManager::~SonelloAdjustmentJobManager() = default;

// Both notifications are always queued, also when they come from the main
// thread: a paired job may report while the job manager is being cancelled
// (its closing half runs when the cancelled queue drops it), and the
// controller must not be re-entered from there.
void SonelloAdjustmentJobManager::trackChanged(std::shared_ptr<iTunesTrack> track, bool scroll) {
    // The posted lambda holds this strong reference, so the manager stays alive until the queued
    // call has run, even if the run lets go of it first.
    auto self = std::static_pointer_cast<SonelloAdjustmentJobManager>(shared_from_this());
    auto info = TrackChangedInfo::create(std::move(track), scroll);
    kelo::MainLoop::main().post([self, info] { self->_privateTrackChanged(info); });
}

void SonelloAdjustmentJobManager::albumChanged(std::shared_ptr<SonelloAlbum> album, bool scroll) {
    auto self = std::static_pointer_cast<SonelloAdjustmentJobManager>(shared_from_this());
    auto info = AlbumChangedInfo::create(std::move(album), scroll);
    kelo::MainLoop::main().post([self, info] { self->_privateAlbumChanged(info); });
}

void SonelloAdjustmentJobManager::_privateTrackChanged(Param parameter) {
    auto info = std::static_pointer_cast<TrackChangedInfo>(parameter);
    // The controller may be empty, for example in tests or in runs without a window; the
    // notification is then dropped without doing anything.
    if (!info || !_controller)
        return;
    _controller->trackChanged(info->track);
    // The row is redrawn before any scrolling, so the table scrolls to a row that is already up to
    // date.
    if (info->scroll)
        _controller->autoscrollToTrack(info->track);
}

void SonelloAdjustmentJobManager::_privateAlbumChanged(Param parameter) {
    auto info = std::static_pointer_cast<AlbumChangedInfo>(parameter);
    if (!info || !_controller)
        return;
    _controller->albumChanged(info->album);
    if (info->scroll)
        _controller->autoscrollToAlbum(info->album);
}

std::shared_ptr<SonelloAlbumProgressJob> SonelloAdjustmentJobManager::addOpeningAlbumProgressJob(
    const std::shared_ptr<SonelloAlbum>& album, std::vector<std::shared_ptr<Job>>& added) {
    // An album of zero or one track gets no progress pair, and the caller receives nullptr, so it
    // must check before adding a closing job.
    if (album->trackCount() <= 1) return nullptr;
    auto self = std::static_pointer_cast<SonelloAdjustmentJobManager>(shared_from_this());
    auto opening = SonelloAlbumProgressJob::create(self, album, 1);
    auto closing = SonelloAlbumProgressJob::create(self, album, -1);
    // The closing job is linked to the opening job as its partner, so the +1 step is later taken
    // away again by the -1 step.
    closing->setPartner(opening);
    // Only the opening job is added here. The closing job is returned so the caller can add it
    // after the album's own jobs.
    addJob(opening);
    added.push_back(opening);
    return closing;
}
