/*
 * Implements one half of an album's busy marker. pairedWork adds _step (+1 for the opening job, -1
 * for the closing job) to the processing instances of the album's status record, then queues an
 * album redraw without scrolling. Nothing is left to do on the main thread.
 */
#include "portable/processing/SonelloAlbumProgressJob.h"

#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/processing/SonelloAdjustmentJobManager.h"

std::shared_ptr<SonelloAlbumProgressJob> SonelloAlbumProgressJob::create(
    std::shared_ptr<SonelloAdjustmentJobManager> manager, std::shared_ptr<SonelloAlbum> album, int32_t step) {
    return std::shared_ptr<SonelloAlbumProgressJob>(
        new SonelloAlbumProgressJob(std::move(manager), std::move(album), step), &SonelloPairedJob::deleter);
}

SonelloAlbumProgressJob::SonelloAlbumProgressJob(std::shared_ptr<SonelloAdjustmentJobManager> manager,
                                                 std::shared_ptr<SonelloAlbum> album, int32_t step)
    : _manager(std::move(manager)), _album(std::move(album)), _step(step) {}

SonelloAlbumProgressJob::~SonelloAlbumProgressJob() = default;

void SonelloAlbumProgressJob::pairedWork(std::shared_ptr<void>) {
    // A job without an album does nothing, so neither the count nor the display changes.
    if (!_album)
        return;
    auto model = std::dynamic_pointer_cast<SonelloModel>(_album->stillUsed());
    // If stillUsed gives no SonelloModel, or the model has no status library, the step is skipped
    // entirely, including the redraw.
    if (!model || !model->statusLibrary())
        return;
    if (auto status = model->statusLibrary()->statusForAlbum(_album, true, false))
        status->addProcessingInstances(_step);
    // The redraw is queued even when no status record was returned.
    if (_manager)
        _manager->albumChanged(_album, false);
}

void SonelloAlbumProgressJob::jobHasFinishedMainThreadCallback() {}
