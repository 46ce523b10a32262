/*
 * Creates Linux tracks from library dictionaries and routes each track's control requests to the
 * shared player's track control.
 */
#include "linux/iTunesTrackLinux.h"

#include "portable/library/iTunesPlayer.h"

std::shared_ptr<iTunesTrack> iTunesTrack::create(const kelo::Dictionary& trackDictionary,
                                                 const std::shared_ptr<iTunesLibrary>& library) {
    return std::make_shared<iTunesTrackLinux>(trackDictionary, library);
}

iTunesControl& iTunesTrackLinux::control() { return iTunesPlayer::shared().trackControl(); }
