#include "portable/control/SonelloController.h"

SonelloController::SonelloController() = default;

SonelloController::~SonelloController() = default;
