#pragma once

#include "portable/platformwrapper/ThreadCallable.h"

#include <cstdint>
#include <memory>

class ScheduledTimer;
class SonelloController;
class SonelloGroup;
class SonelloOptions;

// Behind the options panel of the selected group: shows the options and
// changes them, then marks the state changed and refreshes what depends on
// them (main thread).
class SonelloGroupOptionsController : public ThreadCallable<SonelloGroupOptionsController> {
public:
    explicit SonelloGroupOptionsController(const std::shared_ptr<SonelloController>& controller);

    // Shows the selected group's options (main thread).
    void updateViews();

    // Each changes the selected group's option; nothing without a selected group.
    void changeOperationMode(int16_t mode);
    // Refused (false) for a mode the group can't have.
    bool changeAlbumMode(int16_t mode);
    // Whether the panel offers the album mode: the whole group as one album
    // is not for the default group (which holds every track nobody placed),
    // unless it has that mode already. The panel disables what isn't offered.
    static bool isAlbumModeAvailable(const std::shared_ptr<SonelloGroup>& group, int16_t mode);
    void changeGaplessAlways(bool on);
    void changeCompilationsNot(bool on);
    void changeMultipleCDAlbums(bool on);
    // Kept to tenths of a decibel; the tracks table is refreshed once the
    // value has rested for refreshDelaySeconds.
    void changeAdditionalAdjustment(double dB);

    // The loudness as the panel stores it: to the nearest tenth (halves away
    // from zero), and 0 for what is left of a tiny value.
    static double roundedAdditionalAdjustment(double dB);
    // The loudness a group may add or take away, in dB either way.
    static constexpr double maxAdditionalAdjustmentDB = 100.0;
    static constexpr double refreshDelaySeconds = 0.2;

private:
    std::shared_ptr<SonelloOptions> _privateSelectedOptions();
    // After an album option: the albums are rebuilt and the states refreshed.
    void _privateAlbumOptionChanged();
    void _privateRefreshTimerFired(Param unused);

    std::weak_ptr<SonelloController> _controller;
    std::shared_ptr<ScheduledTimer> _refreshTimer;
};
