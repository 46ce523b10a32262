#include "portable/control/TachoController.h"

#include "keloCore/String.h"
#include "portable/control/SonelloController.h"

TachoController::TachoController(const std::shared_ptr<SonelloController>& controller) : _controller(controller) {
    if (!controller) return;
    controller->tachoView_update();
    controller->tachoView_updateLabel(kelo::String::localized("Speed"), false);
}
