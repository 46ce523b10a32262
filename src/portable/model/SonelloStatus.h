#pragma once

#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/String.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// What the application knows about an album (and, through the subclass
// SonelloTrackStatus, a track): the analysis result, the file properties at
// analysis time and the last error live in the record dictionary, which
// sits inside the state file's "Library" dictionary and is saved with it.
// The processing state, the number of jobs at work and the progress are
// run-time only.
//
// Every read or write of the record dictionary holds the model lock for
// the single dictionary operation; the progress members have a lock of
// their own.
class SonelloStatus {
public:
    enum Error : int32_t {
        ErrorNone = 0,
        ErrorFile = 1,
        ErrorTag = 2,
        ErrorDecode = 3,
        ErrorProtected = 4,
        ErrorSilent = 5,
        ErrorAnalyze = 6,
        ErrorUnsupported = 7,
    };

    enum FileError : int32_t {
        FileErrorNone = 0,
        FileErrorNotFound = 1,
        FileErrorOpen = 2,
        FileErrorEmpty = 3,
        FileErrorTooLarge = 4,
        FileErrorMmap = 5,
        FileErrorSave = 6,
        FileErrorNotAudio = 7,     // the file's bytes are no audio container
        FileErrorDamaged = 8,      // the container is damaged; nothing was written
        FileErrorNotWritable = 9,  // the file may not be written
    };

    enum State : int32_t {
        StateNone = 0,     // not processed yet, or analysed but not adjusted
        StateSuccess = 1,  // adjusted
        StateNoTag = 2,    // the file has no Sound Check tag
        StateError = 3,    // the error fields tell what failed
    };

    // The number of progress images the tracks table draws for an item at work.
    static constexpr int PROGRESS_IMAGE_COUNT = 72;

    // Around a record dictionary that sits in the library dictionary.
    explicit SonelloStatus(const kelo::MutableDictionary& record);
    virtual ~SonelloStatus();
    SonelloStatus(const SonelloStatus&) = delete;
    SonelloStatus& operator=(const SonelloStatus&) = delete;

    // Removes the analysis result and its date.
    virtual void clearAnalyzingResult();
    // Run-time state back to its start: StateNone, no comment removed, no progress.
    virtual void resetAll();

    // The record dictionary itself (for the debug output and the tests).
    const kelo::MutableDictionary& record() const { return _record; }

    // True when both gain and peak are stored; `date` (when given) is the
    // analysis date or null, whatever the result.
    bool analyzingResult(double& gain, double& peak, kelo::Date* date = nullptr) const;
    bool hasAnalyzingResult() const;
    void setAnalyzingResult(double gain, double peak, const kelo::Date& date);
    void setAnalyzingResultDate(const kelo::Date& date);

    bool hasAnalyzedBitRate(int32_t& bitRate) const;
    bool hasAnalyzedTotalTime(int32_t& totalTime) const;
    bool hasAnalyzedSampleRate(int32_t& sampleRate) const;
    void setAnalyzedBitRate(int32_t bitRate);
    void setAnalyzedTotalTime(int32_t totalTime);
    void setAnalyzedSampleRate(int32_t sampleRate);

    // A missing value reads as 0.
    int32_t error() const;
    void setError(int32_t error);
    void setAnalyzingError(int32_t error);
    int32_t fileError() const;
    void setFileError(int32_t fileError);

    // The localisation keys of an error and a file error.
    static const char* errorKey(int32_t error);
    static const char* fileErrorKey(int32_t fileError);
    // The system's reason (an errno value, 0 for none) for the file error of
    // this run: "No space left on device" says more than that the file could
    // not be saved. Not stored; a new file error clears it.
    int32_t systemError() const { return _systemError.load(std::memory_order_acquire); }
    void setSystemError(int32_t code) { _systemError.store(code, std::memory_order_release); }

    // The message of the file error when the error is ErrorFile (with the
    // system's reason when there is one), else of the error.
    kelo::String localizedErrorString() const;
    static kelo::String localizedNotAnalyzedString();

    // A failure for the summaries and the state text: the error state, or an
    // error stored by an earlier run (a silent file keeps the no-tag state,
    // a record read back from the state file starts in StateNone).
    bool hasFailed() const;
    // A row's state in words: adjusted, no Sound Check value, "error: " and the
    // reason, analyzed or not analyzed. A null record is not analyzed.
    static kelo::String localizedStateString(const std::shared_ptr<SonelloStatus>& status);

    State state() const { return static_cast<State>(_state.load(std::memory_order_acquire)); }
    void setState(int32_t state) { _state.store(state, std::memory_order_release); }

    bool isProcessing() const;
    void addProcessingInstances(int32_t delta);
    void resetProgress();
    void addExpectedProgress(double amount);
    void didMakeProgress(double amount);
    // The fraction of the expected work made, 0 to 1; 0 when nothing is expected.
    double progress() const;

    bool commentRemoved() const { return _commentRemoved.load(std::memory_order_relaxed); }
    void setCommentRemoved(bool removed) { _commentRemoved.store(removed, std::memory_order_relaxed); }

    // "success" or "warning" (with "_white" for the white variant) when
    // adjusted or failed and not at work; null otherwise.
    kelo::String statusImageFileNameForGUI(bool white) const;
    // Sort code of the status column, smaller first: processing items by
    // progress (71 down to 0), then not processed (72), errors (73 to 87),
    // no tag (88) and adjusted (89 with a removed comment when asked, 90).
    int32_t statusForSorting(bool commentRemoval) const;

protected:
    // One record value, fetched under the model lock.
    kelo::CFObject _privateValue(const kelo::String& key) const;
    // Stores (or, for a null value, removes) under the model lock.
    void _privateSetValue(const kelo::String& key, const kelo::CFObject& value);
    bool _privateInt32(const kelo::String& key, int32_t& out) const;

    kelo::MutableDictionary _record;

private:
    std::atomic<int32_t> _state{StateNone};
    mutable std::mutex _progressLock;
    int32_t _processingInstances = 0;
    double _expectedProgress = 0.0;
    double _progressMade = 0.0;
    std::atomic<bool> _commentRemoved{false};
    std::atomic<int32_t> _systemError{0};
};
