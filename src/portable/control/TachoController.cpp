/*
 * Moves the speedometer needle smoothly towards the latest measured speed. setSpeed passes the
 * value to the main thread. A new target there starts a repeating timer if none is running. Each
 * tick maps the target and displayed speeds to scale positions, moves the displayed position with
 * a damped velocity and maps it back. It then has the controller redraw, switching the label when
 * the speed crosses 0.2. The timer ends once the needle settles. displayedSpeed() derives the
 * tape's labels and shift from the displayed speed.
 */
#include "portable/control/TachoController.h"

#include "keloCore/Date.h"
#include "keloCore/String.h"
#include "keloCore/System.h"
#include "portable/control/SonelloController.h"
#include "portable/platformwrapper/ScheduledTimer.h"

#include <algorithm>
#include <cmath>

namespace {

// 10 to the power of a whole number, exactly for the exponents in use.
double powerOfTen(int exponent) {
    // Repeated multiplication for positive exponents and division for negative ones.
    double value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    for (int i = 0; i > exponent; --i) value /= 10;
    return value;
}

// trunc(log10 v) for v >= 1, without the rounding of log10 at exact powers.
int decade(double value) {
    // If floor lands one too low, the first test raises the exponent; if one too high, the second
    // lowers it.
    int exponent = static_cast<int>(std::floor(std::log10(value)));
    if (powerOfTen(exponent + 1) <= value) ++exponent;
    if (powerOfTen(exponent) > value) --exponent;
    return exponent;
}

// The width of a displayed step at speed x, and of the step just below x.
double step(double x) {
    // Example: x = 2500 is in decade 3, so the step is 100.
    if (x < 10) return 1;
    if (x < 1000) return 10;
    return std::trunc(powerOfTen(decade(x) - 1));
}

double stepBelow(double x) {
    // At an exact boundary this gives the step of the range below: stepBelow(10000) is 100, while
    // step(10000) is 1000.
    if (x <= 10) return 1;
    if (x <= 1000) return 10;
    return std::trunc(powerOfTen(decade(x - 1) - 1));
}

}  // namespace

TachoController::TachoController(const std::shared_ptr<SonelloController>& controller, Clock clock)
    : _controller(controller), _clock(std::move(clock)) {
    if (!controller) return;
    controller->tachoView_update();
    controller->tachoView_updateLabel(kelo::String::localized("Speed"), false);
}

TachoController::~TachoController() = default;

double TachoController::_now() const { return _clock ? _clock() : kelo::Date::currentAbsoluteTime(); }

double TachoController::speedToPosition(double v) {
    if (v < 10) return v;
    if (v < 1000) return (v - 10) / 10 + 10;
    // Example: 1000 gives 1000/100 + 270 - 171 = 109, where the middle range ends, and 10000 gives
    // 199, so each decade above 1000 spans 90 positions.
    const int e = decade(v);
    return v / std::trunc(powerOfTen(e - 1)) + 90.0 * e - 171;
}

double TachoController::positionToSpeed(double p) {
    if (p < 10) return p;
    if (p < 109) return (p - 10) * 10 + 10;
    // The inverse of speedToPosition: p = 109 gives m = 1 and 100 * 10 = 1000; p = 199 gives m = 2
    // and 1000 * 10 = 10000.
    const int m = static_cast<int>(std::trunc((p - 19) / 90));
    return std::trunc(powerOfTen(m + 1)) * (p - 90.0 * m - 9);
}

void TachoController::setSpeed(double speed) {
    // The value is boxed because the main-thread call carries a shared_ptr<void>.
    callOnMainThread<&TachoController::_setSpeedOnMainThread>(std::make_shared<double>(speed), false);
}

void TachoController::_setSpeedOnMainThread(std::shared_ptr<void> speed) {
    double v = speed ? *static_cast<double*>(speed.get()) : 0;
    if (v < 0) v = 0;
    if (v == _targetSpeed) return;
    _targetSpeed = v;
    // A movement under way follows the new target with the speed it has.
    if (_animationTimer) return;
    _velocity = 0;
    // Starting from the current time makes the first tick's dt about one tick, not the time since
    // the last movement.
    _lastTickTime = _now();
    _animationTimer = ScheduledTimer::createScheduledTimer(makeDelegate<&TachoController::_animationTimerFired>(),
                                                           nullptr, tickSeconds, true);
}

void TachoController::_animationTimerFired(std::shared_ptr<void>) {
    const double now = _now();
    // The elapsed time is measured rather than assumed, so a late tick moves the needle further.
    const double dt = now - _lastTickTime;
    const double targetPosition = speedToPosition(_targetSpeed);
    const double displayedPosition = speedToPosition(_displayedSpeed);
    // Falling back to rest is gentler than rising.
    const double gain = targetPosition == 0 ? 0.75 : 1.5;
    // Example: rising from 0 towards position 109 gives a pull of 163.5, clamped to 100; the
    // velocity becomes 25, and the needle moves 2.5 positions in 0.1 s.
    const double pull = std::clamp((targetPosition - displayedPosition) * gain, -100.0, 100.0);
    _velocity = 0.75 * _velocity + 0.25 * pull;
    const double position = std::max(0.0, displayedPosition + dt * _velocity);
    _lastTickTime = now;
    _displayedSpeed = positionToSpeed(position);
    // Any negative velocity passes the first test, so when the needle falls, the distance alone
    // decides when it stops.
    if (_velocity < 0.01 && std::fabs(targetPosition - position) < 0.025) {
        _displayedSpeed = _targetSpeed;
        if (_animationTimer) _animationTimer->invalidate();
        _animationTimer.reset();
    }

    auto controller = _controller.lock();
    if (!controller) return;
    controller->tachoView_update();
    // The label changes only when the speed crosses 0.2, not at every tick.
    if (_displayedSpeed < 0.2 && _coresLabelShown) {
        controller->tachoView_updateLabel(kelo::String::localized("Speed"), false);
        _coresLabelShown = false;
    } else if (_displayedSpeed >= 0.2 && !_coresLabelShown) {
        const int cores = kelo::System::cores();
        const kelo::String format = cores == 1 ? kelo::String::localized("1Core") : kelo::String::localized("xCores");
        controller->tachoView_updateLabel(kelo::String(kelo::withFormat, format, cores), true);
        _coresLabelShown = true;
    }
}

double TachoController::displayedSpeed(double& fraction, int& current, int& previous, int& next) const {
    const double d = _displayedSpeed;
    const double r = std::round(d);
    const double rStep = step(r);
    // Example: 1234.4 rounds to 1234, whose step is 100, so current = 1200, previous = 1100, next
    // = 1300 and fraction = 0.344. At 0, previous is -1, which the view doesn't draw.
    const double c = rStep * std::round(r / rStep);
    current = static_cast<int>(c);
    previous = static_cast<int>(c - stepBelow(c));
    next = static_cast<int>(c + step(c));
    fraction = d > c ? (d - c) / (next - c) : (d - c) / (c - previous);
    return d;
}
