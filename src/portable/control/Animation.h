#pragma once

// An eased value: moves from one value to another along a quarter sine
// within a duration, and can be retargeted in flight from where it is.
// The progress bar uses it so that its bar glides to each new value.
// Main thread only.
class Animation {
public:
    // At rest on 0, with a duration of 0.3 s, starting now.
    Animation();

    // At rest on `value`; a start time below 0.001 means now.
    void beginAnimation(double value, double startTime, double duration);
    // From the value at this moment to `target`, over the same duration.
    void animateTo(double target);
    // The value and slope at `time` (below 0.001: now); either pointer may be
    // null. True once the value has arrived.
    bool animationState(double* value, double* slope, double time) const;

    double startTime() const { return _startTime; }
    double duration() const { return _duration; }
    double fromValue() const { return _from; }
    double toValue() const { return _to; }

private:
    double _startTime;
    double _duration = 0.3;
    double _from = 0.0;
    double _to = 0.0;
};
