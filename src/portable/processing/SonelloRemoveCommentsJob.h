#pragma once

#include "portable/processing/SonelloJob.h"

#include <memory>

class iTunesTrack;
class SonelloAlbum;
class SonelloRemoveCommentsJobManager;

// Takes the adjustment marker out of one track's comment: reads the comment
// from the player, removes the marker, writes the comment back when it had
// one, and makes the player re-read the track. No audio file is opened and
// no tag is written; a failed player request only skips its step.
//
// Worth 1 progress unit on the manager and on the track status, and 1 more
// on the album status for an album of more than one track.
class SonelloRemoveCommentsJob : public SonelloJob {
public:
    static constexpr double progressUnits = 1.0;

    // Adds the job's unit to the manager's progress and, for an album of more
    // than one track, to the album's status (created when missing).
    SonelloRemoveCommentsJob(std::shared_ptr<SonelloRemoveCommentsJobManager> manager,
                             std::shared_ptr<SonelloAlbum> album, std::shared_ptr<iTunesTrack> track);
    ~SonelloRemoveCommentsJob() override;

    void work(std::shared_ptr<void> perThreadObject) override;
    void jobHasFinishedMainThreadCallback() override;
};
