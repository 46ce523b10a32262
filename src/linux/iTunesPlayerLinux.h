#pragma once

#include "linux/iTunesControlLinux.h"
#include "portable/library/iTunesPlayer.h"

// The player on Linux: a media player that speaks MPRIS on the session bus,
// when one runs. Without one (or without a bus) every query reports failure.
class iTunesPlayerLinux : public iTunesPlayer {
public:
    iTunesControl& trackControl() override { return _control; }
    bool togglePlayPause() override;
    int playerState() override;
    std::shared_ptr<iTunesTrack> currentTrack(const std::shared_ptr<iTunesLibrary>& library) override;
    // The player's selection can't be asked for over MPRIS: always empty.
    void getSelectedTracks(std::vector<std::shared_ptr<iTunesTrack>>& out,
                           const std::shared_ptr<iTunesLibrary>& library) override;

private:
    iTunesControlLinux _control;
};
