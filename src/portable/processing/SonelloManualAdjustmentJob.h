#pragma once

#include "portable/jobs/Job.h"

#include <memory>

class iTunesTrack;
class SonelloManualAdjustmentJobManager;
class SonelloModel;
class SonelloTrackStatus;

// Writes a chosen Sound Check change into one track's file, without any
// analysis: pauses the player if it plays this very track, touches the
// comment so that the player notices (a final run with "modifyComments" puts
// the marker in), makes the player re-read the file, nudges its volume
// adjustment, then reads the tag back and records it. Worth 1 unit of
// progress on the track's record.
class SonelloManualAdjustmentJob : public Job {
public:
    SonelloManualAdjustmentJob(std::shared_ptr<SonelloManualAdjustmentJobManager> manager,
                               std::shared_ptr<iTunesTrack> track, double dBChange);
    ~SonelloManualAdjustmentJob() override;

    // The per-thread object is not used.
    void work(std::shared_ptr<void> perThreadObject) override;
    void jobHasFinishedMainThreadCallback() override;

    const std::shared_ptr<iTunesTrack>& track() const { return _track; }
    double dBChange() const { return _dBChange; }

private:
    void _privateReportProgress(SonelloTrackStatus& status, double amount, bool notify);
    // The player's comment step: the marker in a final run with
    // "modifyComments" on, else an invisible change.
    void _privateTouchComment(const std::shared_ptr<SonelloModel>& model);
    // Nudges the player's volume adjustment of the track away and back.
    void _privateNudgeVolume();

    std::shared_ptr<SonelloManualAdjustmentJobManager> _manager;
    std::shared_ptr<iTunesTrack> _track;
    double _dBChange;
};
