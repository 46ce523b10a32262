/*
 * Applies the options panel's changes to the selected group's options and refreshes whatever
 * depends on them. Each change fetches the options afresh, writes the value, redraws the panel,
 * marks the library dirty and reloads the tracks table. Album option changes and mode changes
 * reload the table with different flags, and a mode change also redraws the groups table. A change
 * to the additional loudness delays its table reload through a single-shot timer, which each new
 * value restarts.
 */
#include "portable/presentation/SonelloGroupOptionsController.h"

#include "portable/control/SonelloController.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/platformwrapper/ScheduledTimer.h"
#include "portable/presentation/SonelloGroupsTableController.h"
#include "portable/presentation/SonelloTracksTableController.h"

#include <cmath>

SonelloGroupOptionsController::SonelloGroupOptionsController(const std::shared_ptr<SonelloController>& controller)
    : _controller(controller) {}

void SonelloGroupOptionsController::updateViews() {
    if (auto controller = _controller.lock()) controller->groupOptions_update();
}

// Returns null when the controller is gone, nothing is selected, or the group has no options;
// every change method then does nothing.
std::shared_ptr<SonelloOptions> SonelloGroupOptionsController::_privateSelectedOptions() {
    auto controller = _controller.lock();
    if (!controller) return nullptr;
    std::shared_ptr<SonelloGroup> group = controller->selectedGroup();
    return group ? group->options() : nullptr;
}

void SonelloGroupOptionsController::changeOperationMode(int16_t mode) {
    std::shared_ptr<SonelloOptions> options = _privateSelectedOptions();
    if (!options) return;
    auto controller = _controller.lock();
    options->setOperationMode(mode);
    updateViews();
    if (controller->model()) controller->model()->setLibraryDirty(false);
    if (auto tracks = controller->tracksTableController()) tracks->reloadItems(false, true);
    // The group's icon shows the mode.
    if (auto groups = controller->groupsTableController()) groups->reloadGroups();
}

void SonelloGroupOptionsController::_privateAlbumOptionChanged() {
    auto controller = _controller.lock();
    if (!controller) return;
    updateViews();
    if (controller->model()) controller->model()->setLibraryDirty(false);
    if (auto tracks = controller->tracksTableController()) tracks->reloadItems(true, true);
}

bool SonelloGroupOptionsController::isAlbumModeAvailable(const std::shared_ptr<SonelloGroup>& group, int16_t mode) {
    if (!group) return false;
    // Example: the manual album mode is offered for any non-default group, and for the default
    // group only when that group is already in it. Every other mode is offered for any non-null
    // group.
    return mode != SonelloOptions::AlbumModeManual || !group->isDefaultGroup() ||
           group->options()->albumMode() == SonelloOptions::AlbumModeManual;
}

bool SonelloGroupOptionsController::changeAlbumMode(int16_t mode) {
    std::shared_ptr<SonelloOptions> options = _privateSelectedOptions();
    if (!options) return false;
    auto controller = _controller.lock();
    // The same check the panel uses is applied here, so a stale panel cannot set a refused mode.
    if (!controller || !isAlbumModeAvailable(controller->selectedGroup(), mode)) return false;
    options->setAlbumMode(mode);
    _privateAlbumOptionChanged();
    return true;
}

void SonelloGroupOptionsController::changeGaplessAlways(bool on) {
    std::shared_ptr<SonelloOptions> options = _privateSelectedOptions();
    if (!options) return;
    options->setGaplessAlwaysAlbums(on);
    _privateAlbumOptionChanged();
}

void SonelloGroupOptionsController::changeCompilationsNot(bool on) {
    std::shared_ptr<SonelloOptions> options = _privateSelectedOptions();
    if (!options) return;
    options->setCompilationsNotAlbums(on);
    _privateAlbumOptionChanged();
}

void SonelloGroupOptionsController::changeMultipleCDAlbums(bool on) {
    std::shared_ptr<SonelloOptions> options = _privateSelectedOptions();
    if (!options) return;
    options->setMultipleCDAlbums(on);
    _privateAlbumOptionChanged();
}

double SonelloGroupOptionsController::roundedAdditionalAdjustment(double dB) {
    // Example: 0.25 becomes 2.5, rounds to 3 and gives 0.3; -0.25 gives -0.3.
    double value = std::round(dB * 10.0) / 10.0;  // std::round: halves away from zero
    // Example: -0.04 becomes -0.4, rounds to -0.0 and gives -0.0, which this line stores as plain
    // 0.
    if (value > -0.01 && value < 0.01) value = 0.0;
    return value;
}

void SonelloGroupOptionsController::changeAdditionalAdjustment(double dB) {
    std::shared_ptr<SonelloOptions> options = _privateSelectedOptions();
    if (!options) return;
    auto controller = _controller.lock();
    const double value = roundedAdditionalAdjustment(dB);
    // An unchanged rounded value neither marks the library dirty nor restarts the timer, but
    // updateViews still runs.
    if (value != options->additionalPerceivedLoudness()) {
        options->setAdditionalPerceivedLoudness(value);
        if (controller->model()) controller->model()->setLibraryDirty(false);
        // Dragging the slider reloads the table once, after it rests.
        if (_refreshTimer) _refreshTimer->invalidate();
        _refreshTimer = ScheduledTimer::createScheduledTimer(
            makeDelegate<&SonelloGroupOptionsController::_privateRefreshTimerFired>(), nullptr, refreshDelaySeconds,
            false);
    }
    updateViews();
}

void SonelloGroupOptionsController::_privateRefreshTimerFired(Param) {
    // The pointer is cleared first, so the next change creates a new timer instead of invalidating
    // one that has already fired.
    _refreshTimer.reset();
    auto controller = _controller.lock();
    if (!controller) return;
    if (auto tracks = controller->tracksTableController()) tracks->reloadItems(false, true);
}
