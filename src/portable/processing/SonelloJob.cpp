#include "portable/processing/SonelloJob.h"

#include "keloCore/Date.h"
#include "portable/processing/SonelloAdjustmentJobManager.h"

SonelloJob::SonelloJob(std::shared_ptr<SonelloAdjustmentJobManager> manager) : _manager(std::move(manager)) {}

SonelloJob::~SonelloJob() = default;

double SonelloJob::currentTime() const { return kelo::Date::currentAbsoluteTime(); }

void SonelloJob::trackChanged(std::shared_ptr<iTunesTrack> track, bool force) {
    const double now = currentTime();
    if (!force && now - _lastTrackNotification <= notificationInterval)
        return;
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
