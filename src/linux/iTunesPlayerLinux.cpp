#include "linux/iTunesPlayerLinux.h"

iTunesPlayer& iTunesPlayer::platformPlayer() {
    static iTunesPlayerLinux* player = new iTunesPlayerLinux;  // never destroyed: used until exit
    return *player;
}

bool iTunesPlayerLinux::togglePlayPause() { return false; }
int iTunesPlayerLinux::playerState() { return StateUnknown; }
std::shared_ptr<iTunesTrack> iTunesPlayerLinux::currentTrack(const std::shared_ptr<iTunesLibrary>&) { return nullptr; }
void iTunesPlayerLinux::getSelectedTracks(std::vector<std::shared_ptr<iTunesTrack>>& out,
                                          const std::shared_ptr<iTunesLibrary>&) {
    out.clear();
}
