#pragma once

#include "portable/processing/SonelloJob.h"
#include "portable/soundcheck/ReplayGainTags.h"

#include <memory>
#include <optional>

class iTunesTrack;
class Job;
class SonelloAlbum;
class SonelloAutomaticAdjustmentJobManager;
class SonelloGroup;

// The second job of a track in automatic processing; it runs once every
// analyze job of the track's album has finished. It computes the change that
// brings the track (in album mode the whole album) to the user's target
// loudness, writes the matching Sound Check values into the file's iTunNORM
// tag when they differ from what is there, marks the track's comment, makes
// the player re-read the file, reads the tag back to verify the write and
// records values, dates, state and errors in the track's status record.
//
// Worth 2 progress units on the manager and on the track status, and 2 more
// on the album status for an album of more than one track. A started
// adjustment runs to its end: stop requests are not looked at, so that no
// file is left half-processed.
class SonelloAdjustmentJob : public SonelloJob {
public:
    // Progress units of one adjustment job.
    static constexpr double progressUnits = 2.0;
    // A peak below this (16-bit scale) counts as silence: nothing is written.
    static constexpr double silencePeak = 2.0;
    // What the target loudness is measured against: with a target of 89 dB
    // and no group offset the change equals the gain.
    static constexpr double referenceLoudness = 89.0;

    // Adds the job's units to the manager's progress and, for an album of
    // more than one track, to the album's status (created when missing).
    SonelloAdjustmentJob(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager,
                         std::shared_ptr<SonelloGroup> group, std::shared_ptr<SonelloAlbum> album,
                         std::shared_ptr<iTunesTrack> track);
    ~SonelloAdjustmentJob() override;

    // The same as a job maker for the run's job graph.
    static std::shared_ptr<Job> create(const std::shared_ptr<SonelloAutomaticAdjustmentJobManager>& manager,
                                       const std::shared_ptr<SonelloGroup>& group,
                                       const std::shared_ptr<SonelloAlbum>& album,
                                       const std::shared_ptr<iTunesTrack>& track);

    // The per-thread object is the worker's DisplayMessage (may be empty).
    void work(std::shared_ptr<void> perThreadObject) override;
    void jobHasFinishedMainThreadCallback() override;

    // The change in dB for a gain: target loudness + group offset + gain - 89.
    static double changeForGain(double gain, double perceivedLoudness, double additionalPerceivedLoudness);

    const std::shared_ptr<SonelloGroup>& group() const { return _group; }

private:
    // The ReplayGain texts of the track: its own change and peak, and for a
    // track of a multi-track album the album's pair. None without a result.
    std::optional<ReplayGainTags::Texts> _privateReplayGainTexts(const std::shared_ptr<SonelloTrackStatus>& trackStatus,
                                                                 const std::shared_ptr<SonelloStatus>& albumStatus,
                                                                 double albumGain, double albumPeak) const;

    std::shared_ptr<SonelloGroup> _group;
};
