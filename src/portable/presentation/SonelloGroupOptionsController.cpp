#include "portable/presentation/SonelloGroupOptionsController.h"

#include "portable/control/SonelloController.h"

SonelloGroupOptionsController::SonelloGroupOptionsController(const std::shared_ptr<SonelloController>& controller)
    : _controller(controller) {}

void SonelloGroupOptionsController::updateViews() {
    if (auto controller = _controller.lock()) controller->groupOptions_update();
}
