#pragma once

#include "portable/jobs/JobManager.h"

#include <cstdint>
#include <memory>
#include <set>

class iTunesTrack;
class SonelloAlbum;
class SonelloController;

// Reads the Sound Check values of the tracks the user is about to see, in
// the background: an endless job manager with two workers to which the
// controller hands tracks. Each track is queued at most once per manager,
// unless processing asks for it to be checked again (trackNeedsUpdate).
//
// Everything but the jobs' work runs on the main thread.
class SonelloStatusUpdaterJobManager : public JobManager {
public:
    // Background checks must not compete with processing.
    static constexpr int threadCount = 2;

    explicit SonelloStatusUpdaterJobManager(std::shared_ptr<SonelloController> controller);
    ~SonelloStatusUpdaterJobManager() override;

    // A manager in endless mode with its two workers started; they stay until
    // cancel().
    static std::shared_ptr<SonelloStatusUpdaterJobManager> createStarted(std::shared_ptr<SonelloController> controller);
    // The last manager constructed and not yet destroyed (not owned); null
    // when there is none.
    static SonelloStatusUpdaterJobManager* instance();

    // Queues a check of the track unless one was queued before.
    void updateTrackIfNeeded(std::shared_ptr<SonelloAlbum> album, std::shared_ptr<iTunesTrack> track);
    // The same for every track of the album, in album order.
    void updateTracksOfAlbumIfNeeded(std::shared_ptr<SonelloAlbum> album);
    // The next updateTrackIfNeeded for the track queues a check again.
    void trackNeedsUpdate(const std::shared_ptr<iTunesTrack>& track);

    // The pause rule: while the album processor or the manual adjustment runs
    // (and no comment removal), and the tracks table follows the processing,
    // status checks wait.
    static bool checksWaitForProcessing(bool albumProcessorOrManualAdjustmentRuns, bool commentRemovalRuns,
                                        bool autoscrollAllowed);
    // Applies the rule for the controller: when the checks must wait, pauses
    // the workers and returns false; otherwise queues the track (if an album
    // is given), resumes the workers and returns true.
    bool updateTrackObservingPause(bool checksMustWait, std::shared_ptr<SonelloAlbum> album,
                                   std::shared_ptr<iTunesTrack> track);
    bool updateTracksOfAlbumObservingPause(bool checksMustWait, std::shared_ptr<SonelloAlbum> album);

    const std::shared_ptr<SonelloController>& controller() const { return _controller; }
    // How many tracks are marked as queued.
    size_t queuedTrackCount() const { return _queuedTracks.size(); }

private:
    std::shared_ptr<SonelloController> _controller;
    // Persistent IDs of the tracks a check was queued for; main thread only.
    std::set<int64_t> _queuedTracks;
};
