#pragma once

#include "portable/processing/SonelloJob.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

class iTunesTrack;
class SonelloAlbum;
class SonelloAutomaticAdjustmentJobManager;
class SonelloGroup;
class SonelloModel;
class SonelloStatus;
class SonelloTrackStatus;

// The first job of a track in automatic processing: unless the stored gain
// and peak are still valid (same bit rate, duration and sample rate as when
// they were measured), it refreshes the track's Sound Check values from the
// file, decodes the audio, measures gain and peak and stores them with the
// file properties in the track's status record. Every failure becomes an
// error code in that record; nothing is thrown out of the job.
//
// Progress: the job is worth `trackUnits` on the manager's progress and the
// track's record, and for an album of more than one track also
// `albumUnits` on the album's record. An album of one track shares its
// record with the track and is not touched as an album.
class SonelloAnalyzeJob : public SonelloJob {
public:
    static constexpr double trackUnits = 30.0;
    static constexpr double albumUnits = 2.0;
    // Samples per channel decoded and analysed at a time.
    static constexpr unsigned int bufferSamples = 65536;

    // Main thread, while the run's job graph is built (the current model must
    // be set): announces the job's units on the manager's progress and, for
    // a multi-track album, on the album's record (created when missing).
    SonelloAnalyzeJob(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager,
                      std::shared_ptr<SonelloGroup> group, std::shared_ptr<SonelloAlbum> album,
                      std::shared_ptr<iTunesTrack> track);
    ~SonelloAnalyzeJob() override;

    // The same as a job maker for the run's job graph.
    static std::shared_ptr<Job> create(const std::shared_ptr<SonelloAutomaticAdjustmentJobManager>& manager,
                                       const std::shared_ptr<SonelloGroup>& group,
                                       const std::shared_ptr<SonelloAlbum>& album,
                                       const std::shared_ptr<iTunesTrack>& track);

    // The per-thread object is the worker's status message (a DisplayMessage)
    // or empty.
    void work(std::shared_ptr<void> perThreadObject) override;
    void jobHasFinishedMainThreadCallback() override;

    // Decodes and measures the track; returns the gain and writes the peak
    // (16-bit scale). `albumStatus` is empty for an album of one track. The
    // decoder's and the analysis' exceptions leave it; after a stop the
    // results are meaningless.
    double _privateAnalyzeTrack(double& peak, std::shared_ptr<SonelloStatus> albumStatus,
                                std::shared_ptr<SonelloTrackStatus> trackStatus);

    // The error code (SonelloStatus::Error) that a failure of the analysis
    // stands for.
    static int32_t errorForAnalysisFailure(const std::exception_ptr& failure);

    // For benchmarks: decode every file that needs analysing but measure and
    // store nothing (the floor of the analysis' speed). Process-wide.
    static void setDecodeOnly(bool decodeOnly);
    static bool decodeOnly();

    // The progress image the tracks table shows for a fraction of work done.
    static int progressImageIndex(double progress);

    const std::shared_ptr<SonelloGroup>& group() const { return _group; }

private:
    // Whether the stored result still describes the file; stores file
    // properties that were never stored (marking the model dirty).
    bool _privateStoredResultIsValid(SonelloModel& model, SonelloTrackStatus& trackStatus);
    // Reports progress made by the decoder on the run, the track and the album.
    void _privateReportDecoderProgress(double fraction, SonelloStatus* albumStatus, SonelloTrackStatus& trackStatus);

    std::shared_ptr<SonelloAutomaticAdjustmentJobManager> _automaticManager;
    std::shared_ptr<SonelloGroup> _group;
    double _albumProgressReported = 0;
    double _trackProgressReported = 0;
    bool _multiTrackAlbum = false;

    static std::atomic<bool> _decodeOnly;
};
