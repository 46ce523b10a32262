#include "linux/iTunesTrackLinux.h"

std::shared_ptr<iTunesTrack> iTunesTrack::create(const kelo::Dictionary& trackDictionary,
                                                 const std::shared_ptr<iTunesLibrary>& library) {
    return std::make_shared<iTunesTrackLinux>(trackDictionary, library);
}

// Without a player to ask, there is no selection, no current track and no
// player state.
void iTunesTrack::getSelectedTracksIniTunes(std::vector<std::shared_ptr<iTunesTrack>>&,
                                            const std::shared_ptr<iTunesLibrary>&) {}

std::shared_ptr<iTunesTrack> iTunesTrack::currentTrackIniTunes(const std::shared_ptr<iTunesLibrary>&) {
    return nullptr;
}

int iTunesTrack::playerStateOfiTunes(const std::shared_ptr<iTunesLibrary>&) { return -1; }
