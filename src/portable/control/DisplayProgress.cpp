/*
 * Keeps a progress counter and a smoothed measure of processing speed behind one mutex, so that
 * workers and the display can use it from any thread. Only didMakeProgress tells the shared
 * message scheduler about a change, and it does so after the lock is released. The speed is
 * measured only while at least one song is in progress. The first startedProcessingSong sets the
 * sample baseline, processedSongSeconds adds the audio done, and songProcessingSpeedFactor takes a
 * new sample once enough real time and enough audio time have passed.
 */
#include "portable/control/DisplayProgress.h"

#include "keloCore/Date.h"
#include "portable/control/DisplayMessageScheduler.h"

#include <algorithm>
#include <cmath>

namespace {
// Minimum real time and audio time between two speed samples: shorter
// samples are too noisy to show.
constexpr double minimumSampleSeconds = 0.5;
constexpr double minimumSampleSongSeconds = 0.1;
// Weight of a new sample in the smoothed speed.
constexpr double sampleWeight = 0.25;
}  // namespace

DisplayProgress::DisplayProgress() : DisplayProgress(&kelo::Date::currentAbsoluteTime) {}

DisplayProgress::DisplayProgress(Clock clock) : _clock(std::move(clock)) {}

void DisplayProgress::addExpectedProgress(double amount) {
    std::lock_guard<std::mutex> lock(_mutex);
    _expectedAmount += amount;
}

void DisplayProgress::didMakeProgress(double amount) {
    // Taken before the amount changes: without a shared owner this throws, and the count stays as
    // it was.
    auto self = shared_from_this();  // before anything changes
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _amountDone += amount;
    }
    // Called outside the lock, so the scheduler can read progress() without waiting on this mutex.
    DisplayMessageScheduler::sharedInstance()->progressHasChanged(self);
}

double DisplayProgress::progress() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_indeterminate)
        return -1.0;
    // The negated test also catches a NaN expected amount. Nothing expected reads as 0.0, not as a
    // division by zero.
    if (!(_expectedAmount > 0))
        return 0.0;
    // Example: 3 done of 4 expected gives 0.75. An overshoot such as 5 of 4 is held at 1.0.
    return std::clamp(_amountDone / _expectedAmount, 0.0, 1.0);
}

void DisplayProgress::setIndeterminate(bool indeterminate) {
    std::lock_guard<std::mutex> lock(_mutex);
    _indeterminate = indeterminate;
}

void DisplayProgress::setIsForegroundProcess(bool foreground) {
    std::lock_guard<std::mutex> lock(_mutex);
    _foregroundProcess = foreground;
}

bool DisplayProgress::isForegroundProcess() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _foregroundProcess;
}

void DisplayProgress::startedProcessingSong() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Only the first of several overlapping songs resets the baseline. Later songs join the
    // measurement that is already running.
    if (_songsInProgress == 0) {
        double now = _clock();
        _processingStart = now;
        _processedSongSeconds = 0;
        _speedFactor = -1.0;
        _lastSampleTime = now;
        _processedSongSecondsAtLastSample = 0;
    }
    ++_songsInProgress;
}

void DisplayProgress::endedProcessingSong() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Once the last song ends, the speed reads as unknown (-1) until a new measurement yields a
    // sample.
    if (--_songsInProgress == 0)
        _speedFactor = -1.0;
}

void DisplayProgress::processedSongSeconds(double seconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    _processedSongSeconds += seconds;
}

double DisplayProgress::songProcessingSpeedFactor() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_songsInProgress == 0)
        return _speedFactor;
    double now = _clock();
    double dt = now - _lastSampleTime;
    // Intervals of half a second or less, and a clock that went backwards, keep the last value and
    // leave the window open.
    if (!(dt > minimumSampleSeconds))
        return _speedFactor;
    double ds = _processedSongSeconds - _processedSongSecondsAtLastSample;
    // With too little audio the baseline is not moved, so the window keeps growing until it holds
    // enough audio.
    if (ds > minimumSampleSongSeconds) {
        double rate = ds / dt;
        // Exponential smoothing. Example: a previous speed of 10 and a new rate of 20 give 0.25*20
        // + 0.75*10 = 12.5. The first sample, while the speed is -1, is taken as it is.
        _speedFactor = _speedFactor > 0 ? sampleWeight * rate + (1 - sampleWeight) * _speedFactor : rate;
        _lastSampleTime = now;
        _processedSongSecondsAtLastSample = _processedSongSeconds;
    }
    return _speedFactor;
}

int DisplayProgress::iconIndex(double progress, int blink) {
    if (progress < 0.0) return 5;
    // Example: progress 0.5 gives floor(2.5) = 2, or 3 while blinking. Progress 1.0 gives
    // floor(5.0), held at 4, or 5 while blinking.
    return std::min(static_cast<int>(std::floor(progress * 5.0)), 4) + (blink ? 1 : 0);
}
