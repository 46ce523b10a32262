#pragma once

#include "portable/platformwrapper/ThreadCallable.h"

#include <memory>

class SonelloController;

// Behind the options panel of the selected group. So far it only asks the
// user interface to show the options; changing them comes with the window.
class SonelloGroupOptionsController : public ThreadCallable<SonelloGroupOptionsController> {
public:
    explicit SonelloGroupOptionsController(const std::shared_ptr<SonelloController>& controller);

    // Shows the selected group's options (main thread).
    void updateViews();

private:
    std::weak_ptr<SonelloController> _controller;
};
