/*
 * Evaluates a quarter-sine ease from _from to _to that starts at _startTime and lasts _duration.
 * animateTo samples the value at this moment and starts a new curve from there, so retargeting in
 * flight causes no jump in value. Any time below 0.001 stands for now.
 */
#include "portable/control/Animation.h"

#include "keloCore/Date.h"

#include <cmath>
#include <numbers>

namespace {
// Zero, negative and tiny times are all replaced by the clock's current absolute time.
double nowIfUnset(double time) { return time < 0.001 ? kelo::Date::currentAbsoluteTime() : time; }
}  // namespace

Animation::Animation() : _startTime(kelo::Date::currentAbsoluteTime()) {}

void Animation::beginAnimation(double value, double startTime, double duration) {
    _startTime = nowIfUnset(startTime);
    _duration = duration;
    _from = _to = value;
}

void Animation::animateTo(double target) {
    const double now = kelo::Date::currentAbsoluteTime();
    double value = _to;
    // Sampling at the same `now` that becomes the new start time makes the new curve begin exactly
    // where the old one stands; a finished animation yields _to.
    animationState(&value, nullptr, now);
    _startTime = now;
    _from = value;
    _to = target;
}

bool Animation::animationState(double* value, double* slope, double time) const {
    const double elapsed = nowIfUnset(time) - _startTime;
    double v = _to, s = 0.0;
    bool finished = true;
    if (elapsed < _duration) {
        // Phase runs from 0 to pi/2. With a duration of 0.3 and 0.15 elapsed, the phase is pi/4
        // and sin gives 0.707, so the value is 70.7% of the way to _to.
        const double phase = elapsed * (std::numbers::pi / 2.0) / _duration;
        v = _from + (_to - _from) * std::sin(phase);
        s = (_to - _from) * std::cos(phase);
        // Inside the duration, the animation counts as arrived only when the value already equals
        // _to, as when _from equals _to.
        finished = v == _to;
    }
    if (value) *value = v;
    if (slope) *slope = s;
    return finished;
}
