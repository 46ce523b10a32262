#pragma once

#include "portable/platformwrapper/ThreadCallable.h"

#include <functional>
#include <memory>

class ScheduledTimer;
class SonelloController;

// Behind the speedometer: turns the irregular stream of measured speed
// factors into a smoothly moving needle. The needle moves on a scale
// position in which every displayed step has the same width (steps of 1 up
// to 10, of 10 up to 1000, then a tenth of each decade), pulled towards the
// target like a damped spring by a 0.1 s timer that runs only while it moves.
// The view reads displayedSpeed() at each redraw; the label says "Speed"
// at rest and names the processor cores while the needle is up.
// Main thread only, except setSpeed().
class TachoController : public ThreadCallable<TachoController> {
public:
    // Absolute time in seconds; the default is kelo::Date::currentAbsoluteTime.
    using Clock = std::function<double()>;

    static constexpr double tickSeconds = 0.1;

    // Shows the idle speedometer: redrawn, labelled "Speed", greyed.
    explicit TachoController(const std::shared_ptr<SonelloController>& controller, Clock clock = {});
    ~TachoController() override;

    // The new target; negative (not yet measured) counts as 0. Any thread.
    void setSpeed(double speed);
    // The parameter points to the double.
    void _setSpeedOnMainThread(std::shared_ptr<void> speed);
    void _animationTimerFired(std::shared_ptr<void> unused);

    // The displayed speed and the numbers the view draws: `current` in the
    // centre, `previous` (only when not negative) and `next` one label
    // spacing to the left and right, the tape shifted by `fraction` of a
    // spacing.
    double displayedSpeed(double& fraction, int& current, int& previous, int& next) const;
    double displayedSpeed() const { return _displayedSpeed; }
    double targetSpeed() const { return _targetSpeed; }
    double velocity() const { return _velocity; }
    bool isMoving() const { return static_cast<bool>(_animationTimer); }

    // The scale: speed to position and back.
    static double speedToPosition(double speed);
    static double positionToSpeed(double position);

private:
    double _now() const;

    std::weak_ptr<SonelloController> _controller;
    double _targetSpeed = 0;
    double _lastTickTime = 0;
    double _displayedSpeed = 0;
    double _velocity = 0;
    bool _coresLabelShown = false;
    std::shared_ptr<ScheduledTimer> _animationTimer;
    Clock _clock;
};
