#pragma once

#include "linux/iTunesControlLinux.h"
#include "portable/library/iTunesPlayer.h"

#include <mutex>
#include <string>

class DBusClient;

// The player on Linux: a media player that speaks MPRIS on the session bus,
// when one runs. Without one, or without a session bus, every query reports
// failure at once. The player's selection can't be asked for over MPRIS.
class iTunesPlayerLinux : public iTunesPlayer {
public:
    iTunesControl& trackControl() override { return _control; }
    bool togglePlayPause() override;
    int playerState() override;
    // The player's current file, looked up among the library's tracks.
    std::shared_ptr<iTunesTrack> currentTrack(const std::shared_ptr<iTunesLibrary>& library) override;
    void getSelectedTracks(std::vector<std::shared_ptr<iTunesTrack>>& out,
                           const std::shared_ptr<iTunesLibrary>& library) override;

    // Asks the player to play the file at the URI; false when no player runs
    // or it refused.
    bool openURI(const std::string& uri);
    // Brings the player's window to the front.
    bool raise();
    // The file that the player is on, as a URI.
    bool currentURI(std::string& uri);

    // Every request to the player or the desktop holds this, so that one at a
    // time is under way across all threads.
    static std::mutex& eventLock();

    // The bus name of the MPRIS player to talk to: the first one playing,
    // else the first paused, else the first; empty when none runs.
    static std::string findMPRISPlayer(DBusClient& bus);
    // An MPRIS PlaybackStatus as a State.
    static int stateForPlaybackStatus(const std::string& status);

private:
    iTunesControlLinux _control;
};
