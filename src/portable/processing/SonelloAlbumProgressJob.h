#pragma once

#include "portable/processing/SonelloPairedJob.h"

#include <cstdint>
#include <memory>

class SonelloAdjustmentJobManager;
class SonelloAlbum;

// Marks an album as being worked on for as long as its jobs run: the opening
// job (step +1) adds a processing instance to the album's status record and
// the closing job (step -1, with the opening job as its partner) takes it
// away again, so the album keeps showing progress also between its jobs.
class SonelloAlbumProgressJob : public SonelloPairedJob {
public:
    // The job, owned with the paired-job deleter.
    static std::shared_ptr<SonelloAlbumProgressJob> create(std::shared_ptr<SonelloAdjustmentJobManager> manager,
                                                           std::shared_ptr<SonelloAlbum> album, int32_t step);

    SonelloAlbumProgressJob(std::shared_ptr<SonelloAdjustmentJobManager> manager, std::shared_ptr<SonelloAlbum> album,
                            int32_t step);
    ~SonelloAlbumProgressJob() override;

    void pairedWork(std::shared_ptr<void> perThreadObject) override;
    void jobHasFinishedMainThreadCallback() override;

    const std::shared_ptr<SonelloAlbum>& album() const { return _album; }
    int32_t step() const { return _step; }

private:
    std::shared_ptr<SonelloAdjustmentJobManager> _manager;
    std::shared_ptr<SonelloAlbum> _album;
    int32_t _step;
};
