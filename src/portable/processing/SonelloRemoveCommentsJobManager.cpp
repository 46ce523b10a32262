#include "portable/processing/SonelloRemoveCommentsJobManager.h"

#include "keloCore/String.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloController.h"

std::shared_ptr<SonelloRemoveCommentsJobManager> SonelloRemoveCommentsJobManager::create(
    std::shared_ptr<SonelloController> controller) {
    return std::make_shared<SonelloRemoveCommentsJobManager>(std::move(controller));
}

SonelloRemoveCommentsJobManager::SonelloRemoveCommentsJobManager(std::shared_ptr<SonelloController> controller)
    : SonelloAdjustmentJobManager(std::move(controller)) {}

SonelloRemoveCommentsJobManager::~SonelloRemoveCommentsJobManager() = default;

void SonelloRemoveCommentsJobManager::startWorking() {
    progress()->setIsForegroundProcess(true);
    _mainMessage = std::make_shared<DisplayMessage>(kelo::String::localized("Removing Sonello Comments"),
                                                    kelo::String(""), progress(), messagePriority);
    _mainMessage->addToScheduler();
    SonelloAdjustmentJobManager::startWorking();
}

void SonelloRemoveCommentsJobManager::allJobsHaveFinishedMainThreadCallback() {
    if (_mainMessage) {
        _mainMessage->removeFromScheduler();
        _mainMessage.reset();
    }
    if (controller())
        controller()->removeCommentsDidFinish(
            std::static_pointer_cast<SonelloRemoveCommentsJobManager>(shared_from_this()));
}
