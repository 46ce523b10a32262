#pragma once

#include "portable/processing/SonelloAdjustmentJobManager.h"

#include <functional>
#include <memory>
#include <vector>

class DisplayMessage;
class iTunesTrack;
class Job;
class SonelloAlbum;
class SonelloController;

// The manager of one comment-removal run: one SonelloRemoveCommentsJob per
// selected track. It shows the run's status-line message while the jobs
// work and reports the end of the run to the controller.
class SonelloRemoveCommentsJobManager : public SonelloAdjustmentJobManager {
public:
    // Priority of the run's status-line message.
    static constexpr int messagePriority = 2;

    static std::shared_ptr<SonelloRemoveCommentsJobManager> create(std::shared_ptr<SonelloController> controller);
    explicit SonelloRemoveCommentsJobManager(std::shared_ptr<SonelloController> controller);
    ~SonelloRemoveCommentsJobManager() override;

    // Told about every track whose record was reset, so that the status
    // updater checks it again. May be empty.
    using TrackCallback = std::function<void(const std::shared_ptr<iTunesTrack>&)>;

    // The jobs of one album among the selected items: the album's record is
    // reset; an album of several tracks gets an opening and a closing
    // progress job around its removal jobs; each of its tracks that is among
    // `selectedTracks` gets its record reset (when it has one) and a removal
    // job. Before startWorking() only. Returns the jobs in the order added.
    std::vector<std::shared_ptr<Job>> addJobsForAlbum(const std::shared_ptr<SonelloAlbum>& album,
                                                      const std::vector<std::shared_ptr<iTunesTrack>>& selectedTracks,
                                                      const TrackCallback& trackNeedsUpdate);

    // Shows the run's message (a foreground process), then starts the workers.
    void startWorking() override;
    // Takes the message back and tells the controller that the run ended.
    void allJobsHaveFinishedMainThreadCallback() override;

    // The run's message while the run works; empty before and after.
    const std::shared_ptr<DisplayMessage>& mainMessage() const { return _mainMessage; }

private:
    std::shared_ptr<DisplayMessage> _mainMessage;
};
