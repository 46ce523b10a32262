#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// A thread-safe progress counter that a status message can carry. It also
// measures the processing speed: how many seconds of audio are processed per
// second of real time, for the speedometer.
// Always owned by a std::shared_ptr (didMakeProgress hands it to the message
// scheduler).
class DisplayProgress : public std::enable_shared_from_this<DisplayProgress> {
public:
    // Absolute time in seconds; the default is kelo::Date::currentAbsoluteTime.
    using Clock = std::function<double()>;

    DisplayProgress();
    // Measures the speed against `clock` instead of the system time.
    explicit DisplayProgress(Clock clock);
    DisplayProgress(const DisplayProgress&) = delete;
    DisplayProgress& operator=(const DisplayProgress&) = delete;

    // Adds to the expected amount; the display is not updated.
    void addExpectedProgress(double amount);
    // Adds to the amount done and updates the display when this progress is
    // the one shown. Fails with std::bad_weak_ptr without a shared owner.
    void didMakeProgress(double amount);
    // -1.0 when indeterminate; else done / expected within 0.0 to 1.0, or 0.0
    // while nothing is expected.
    double progress();

    void setIndeterminate(bool indeterminate);
    void setIsForegroundProcess(bool foreground);
    bool isForegroundProcess();

    // Around each song that is decoded; several may run at once.
    void startedProcessingSong();
    void endedProcessingSong();
    // Seconds of audio just processed.
    void processedSongSeconds(double seconds);
    // Seconds of audio per second of real time, smoothed; -1 while unknown.
    double songProcessingSpeedFactor();

    // The application icon's image while progress is shown: 5 for an
    // indeterminate (negative) progress, else a fifth-step of the progress
    // (at most 4) plus the blink state (0 or 1), so 0 to 5.
    static int iconIndex(double progress, int blink);

private:
    bool _indeterminate = false;
    bool _foregroundProcess = false;
    double _expectedAmount = 0;
    double _amountDone = 0;
    int32_t _songsInProgress = 0;
    double _processingStart = 0;
    double _processedSongSeconds = 0;
    double _speedFactor = -1.0;
    double _lastSampleTime = 0;
    double _processedSongSecondsAtLastSample = 0;
    std::mutex _mutex;

    Clock _clock;
};
