#pragma once

#include "portable/processing/SonelloAdjustmentJobManager.h"

#include <memory>

class DisplayMessage;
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

    // Shows the run's message (a foreground process), then starts the workers.
    void startWorking() override;
    // Takes the message back and tells the controller that the run ended.
    void allJobsHaveFinishedMainThreadCallback() override;

    // The run's message while the run works; empty before and after.
    const std::shared_ptr<DisplayMessage>& mainMessage() const { return _mainMessage; }

private:
    std::shared_ptr<DisplayMessage> _mainMessage;
};
