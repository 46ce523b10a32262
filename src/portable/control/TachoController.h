#pragma once

#include "portable/platformwrapper/ThreadCallable.h"

#include <memory>

class SonelloController;

// Behind the speedometer. So far it sets up the idle display: redrawn, with
// the label "Speed" greyed.
class TachoController : public ThreadCallable<TachoController> {
public:
    explicit TachoController(const std::shared_ptr<SonelloController>& controller);

private:
    std::weak_ptr<SonelloController> _controller;
};
