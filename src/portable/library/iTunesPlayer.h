#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class iTunesControl;
class iTunesLibrary;
class iTunesTrack;

// The music player as a whole: what it plays, whether it plays, what the user
// selected in it, and the control through which the library's tracks talk to
// it. One player serves the process: the platform's own, unless a stand-in
// was installed (a test's double, say).
class iTunesPlayer {
public:
    enum State {
        StateUnknown = -1,
        StateStopped = 0,
        StatePaused = 1,
        StatePlaying = 2,
        StateFastForwarding = 3,
        StateRewinding = 4,
    };

    virtual ~iTunesPlayer() = default;

    // The control that the library's tracks hand their requests to.
    virtual iTunesControl& trackControl() = 0;
    // Pauses a playing player or resumes a paused one; true when asked.
    virtual bool togglePlayPause() = 0;
    // One of State; StateUnknown when the player can't be asked.
    virtual int playerState() = 0;
    // The library's track that the player is on; null when there is none,
    // it is not in the library, or the player can't be asked.
    virtual std::shared_ptr<iTunesTrack> currentTrack(const std::shared_ptr<iTunesLibrary>& library) = 0;
    // The library's tracks selected in the player, in the player's order;
    // `out` is cleared first and stays empty when the player can't be asked.
    virtual void getSelectedTracks(std::vector<std::shared_ptr<iTunesTrack>>& out,
                                   const std::shared_ptr<iTunesLibrary>& library) = 0;

    // The installed stand-in, else the platform's player.
    static iTunesPlayer& shared();
    // Installs a stand-in (null goes back to the platform's player) and
    // returns the one it replaces. The caller keeps it alive while installed.
    static iTunesPlayer* setStandIn(iTunesPlayer* player);
    // The platform layer's player; lives until the process ends.
    static iTunesPlayer& platformPlayer();
};
