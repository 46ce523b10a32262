/*
 * Wraps one record dictionary and reads and writes its analysis result, file properties and error
 * codes, taking the model lock around each dictionary access. Run-time state sits in members
 * outside the record: the processing state, the comment-removed flag and the system error are
 * atomics, and the job count and progress share `_progressLock`. Error codes map to localisation
 * keys, and localizedErrorString() and localizedStateString() combine these with the state into
 * user-facing text. statusForSorting() folds processing progress, state and errors into one
 * ordered integer for the status column.
 */
#include "portable/model/SonelloStatus.h"

#include <cstring>

#include "keloCore/Localization.h"
#include "keloCore/Number.h"
#include "portable/model/ModelLock.h"

#include <algorithm>
#include <cmath>

namespace {

// The key strings are built once and reused, instead of constructing nine strings on every access.
struct Keys {
    kelo::String gain{"gain"};
    kelo::String peak{"peak"};
    kelo::String analyzeDate{"analyzeDate"};
    kelo::String bitRate{"bitRate"};
    kelo::String totalTime{"totalTime"};
    kelo::String sampleRate{"sampleRate"};
    kelo::String error{"error"};
    kelo::String analyzeError{"analyzeError"};
    kelo::String fileError{"fileError"};
};

// A function-local static, so the keys are initialised on first use, once, even when threads race.
const Keys& keys() {
    static const Keys k;
    return k;
}

}  // namespace

SonelloStatus::SonelloStatus(const kelo::MutableDictionary& record) : _record(record) {}

SonelloStatus::~SonelloStatus() = default;

// The lock covers only the lookup; the returned value is used after the lock is released.
kelo::CFObject SonelloStatus::_privateValue(const kelo::String& key) const {
    ModelLock lock;
    return _record.valueForKey(key);
}

void SonelloStatus::_privateSetValue(const kelo::String& key, const kelo::CFObject& value) {
    ModelLock lock;
    if (value.isNull())
        _record.remove(key);
    else
        _record.add(key, value);
}

bool SonelloStatus::_privateInt32(const kelo::String& key, int32_t& out) const {
    kelo::Number number(kelo::checkedCFType, _privateValue(key));
    // A null number returns false and leaves `out` unchanged, so callers such as error() set a
    // default before the call.
    if (number.isNull()) return false;
    out = number.int32Value();
    return true;
}

bool SonelloStatus::analyzingResult(double& gain, double& peak, kelo::Date* date) const {
    kelo::CFObject gainValue, peakValue, dateValue;
    {
        // All three values are read under one lock, so a concurrent setAnalyzingResult() cannot
        // mix an old gain with a new peak.
        ModelLock lock;
        gainValue = _record.valueForKey(keys().gain);
        peakValue = _record.valueForKey(keys().peak);
        if (date) dateValue = _record.valueForKey(keys().analyzeDate);
    }
    // Assigned before the gain and peak check, so `*date` is written even when the function
    // returns false.
    if (date) *date = kelo::Date(kelo::checkedCFType, dateValue);
    kelo::Number g(kelo::checkedCFType, gainValue), p(kelo::checkedCFType, peakValue);
    if (g.isNull() || p.isNull()) return false;
    gain = g.doubleValue();
    peak = p.doubleValue();
    return true;
}

bool SonelloStatus::hasAnalyzingResult() const {
    double gain, peak;
    return analyzingResult(gain, peak);
}

void SonelloStatus::setAnalyzingResult(double gain, double peak, const kelo::Date& date) {
    // The numbers are built before locking so that the lock covers only the three dictionary
    // writes.
    kelo::Number g(gain), p(peak);
    ModelLock lock;
    _record.add(keys().gain, g);
    _record.add(keys().peak, p);
    _record.add(keys().analyzeDate, date);
}

void SonelloStatus::setAnalyzingResultDate(const kelo::Date& date) { _privateSetValue(keys().analyzeDate, date); }

void SonelloStatus::clearAnalyzingResult() {
    // The three removals share one lock, so readers see either the whole result or none of it.
    ModelLock lock;
    _record.remove(keys().gain);
    _record.remove(keys().peak);
    _record.remove(keys().analyzeDate);
}

bool SonelloStatus::hasAnalyzedBitRate(int32_t& bitRate) const { return _privateInt32(keys().bitRate, bitRate); }
bool SonelloStatus::hasAnalyzedTotalTime(int32_t& totalTime) const {
    return _privateInt32(keys().totalTime, totalTime);
}
bool SonelloStatus::hasAnalyzedSampleRate(int32_t& sampleRate) const {
    return _privateInt32(keys().sampleRate, sampleRate);
}
void SonelloStatus::setAnalyzedBitRate(int32_t bitRate) { _privateSetValue(keys().bitRate, kelo::Number(bitRate)); }
void SonelloStatus::setAnalyzedTotalTime(int32_t totalTime) {
    _privateSetValue(keys().totalTime, kelo::Number(totalTime));
}
void SonelloStatus::setAnalyzedSampleRate(int32_t sampleRate) {
    _privateSetValue(keys().sampleRate, kelo::Number(sampleRate));
}

int32_t SonelloStatus::error() const {
    int32_t value = 0;
    return _privateInt32(keys().error, value) ? value : 0;
}
void SonelloStatus::setError(int32_t error) { _privateSetValue(keys().error, kelo::Number(error)); }
void SonelloStatus::setAnalyzingError(int32_t error) { _privateSetValue(keys().analyzeError, kelo::Number(error)); }
int32_t SonelloStatus::fileError() const {
    int32_t value = 0;
    return _privateInt32(keys().fileError, value) ? value : 0;
}
void SonelloStatus::setFileError(int32_t fileError) {
    _privateSetValue(keys().fileError, kelo::Number(fileError));
    // Clears any earlier errno; a caller that has a system reason must call setSystemError() after
    // this, or the reason is lost.
    setSystemError(0);
}

const char* SonelloStatus::errorKey(int32_t error) {
    switch (error) {
    case ErrorNone: return nullptr;
    // localizedErrorString() uses fileErrorKey() for this case, so the null here is never shown.
    case ErrorFile: return nullptr;  // told by the file error
    case ErrorTag: return KELO_LOCALIZABLE("Error_Tag");
    case ErrorDecode: return KELO_LOCALIZABLE("Error_Decode");
    case ErrorProtected: return KELO_LOCALIZABLE("Error_Protected");
    case ErrorSilent: return KELO_LOCALIZABLE("Error_Silent");
    case ErrorAnalyze: return KELO_LOCALIZABLE("Error_Analyze");
    case ErrorUnsupported: return KELO_LOCALIZABLE("Error_Unsupported");
    // Any code outside the enum, negative ones included, gets the generic key.
    default: return KELO_LOCALIZABLE("Error_Unknown");
    }
}

const char* SonelloStatus::fileErrorKey(int32_t fileError) {
    // FileErrorNone (0) has no case of its own and falls to the generic file-error key.
    switch (fileError) {
    case FileErrorNotFound: return KELO_LOCALIZABLE("Error_File_NotFound");
    case FileErrorOpen: return KELO_LOCALIZABLE("Error_File_Open");
    case FileErrorEmpty: return KELO_LOCALIZABLE("Error_File_Empty");
    case FileErrorTooLarge: return KELO_LOCALIZABLE("Error_File_TooLarge");
    case FileErrorMmap: return KELO_LOCALIZABLE("Error_File_Mmap");
    case FileErrorSave: return KELO_LOCALIZABLE("Error_File_Save");
    case FileErrorNotAudio: return KELO_LOCALIZABLE("Error_File_NotAudio");
    case FileErrorDamaged: return KELO_LOCALIZABLE("Error_File_Damaged");
    case FileErrorNotWritable: return KELO_LOCALIZABLE("Error_File_NotWritable");
    default: return KELO_LOCALIZABLE("Error_File_Unknown");
    }
}

kelo::String SonelloStatus::localizedErrorString() const {
    int32_t e = error();
    const char* k = e == ErrorFile ? fileErrorKey(fileError()) : errorKey(e);
    // Only ErrorNone, and ErrorFile reached through errorKey(), yield null; the caller receives a
    // null string.
    if (!k) return kelo::String();
    const int32_t code = systemError();
    // The system's reason is appended only for file errors and only when an errno is set.
    if (e != ErrorFile || code == 0) return kelo::String::localized(k);
    char buffer[256];
    // The GNU strerror_r: the text may be a static string rather than the buffer.
    const char* reason = ::strerror_r(code, buffer, sizeof buffer);
    // "The file could not be saved (No space left on device)."
    std::string text = kelo::String::localized(k).stdString();
    // Without a trailing period the reason is just appended: "Could not save" becomes "Could not
    // save (reason)".
    const bool period = !text.empty() && text.back() == '.';
    if (period) text.pop_back();
    text += std::string(" (") + reason + ")";
    if (period) text += '.';
    return kelo::String(text);
}

kelo::String SonelloStatus::localizedNotAnalyzedString() { return kelo::String::localized("Error_NotAnalyzed"); }

bool SonelloStatus::hasFailed() const { return state() == StateError || error() != ErrorNone; }

kelo::String SonelloStatus::localizedStateString(const std::shared_ptr<SonelloStatus>& status) {
    if (!status) return kelo::String::localized("ConsoleState_NotAnalyzed");
    // The run's outcome first; a stored error shows only when the record has none.
    switch (status->state()) {
    case StateSuccess: return kelo::String::localized("ConsoleState_Adjusted");
    case StateNoTag: return kelo::String::localized("ConsoleState_NoTag");
    case StateError:
    case StateNone: break;
    }
    // Reached for StateError and StateNone; a StateNone record with an error stored by an earlier
    // run still shows as failed.
    if (status->hasFailed())
        return kelo::String(kelo::String::localized("ConsoleState_Error").stdString() + ": " +
                            status->localizedErrorString().stdString());
    return kelo::String::localized(status->hasAnalyzingResult() ? "ConsoleState_Analyzed" : "ConsoleState_NotAnalyzed");
}

bool SonelloStatus::isProcessing() const {
    std::lock_guard<std::mutex> lock(_progressLock);
    // Any nonzero count, a negative one included, counts as processing.
    return _processingInstances != 0;
}

void SonelloStatus::addProcessingInstances(int32_t delta) {
    std::lock_guard<std::mutex> lock(_progressLock);
    _processingInstances += delta;
}

void SonelloStatus::resetProgress() {
    std::lock_guard<std::mutex> lock(_progressLock);
    _expectedProgress = 0.0;
    _progressMade = 0.0;
}

void SonelloStatus::addExpectedProgress(double amount) {
    std::lock_guard<std::mutex> lock(_progressLock);
    _expectedProgress += amount;
}

void SonelloStatus::didMakeProgress(double amount) {
    std::lock_guard<std::mutex> lock(_progressLock);
    _progressMade += amount;
}

double SonelloStatus::progress() const {
    std::lock_guard<std::mutex> lock(_progressLock);
    // Written as a negated comparison so that a zero, a negative or a NaN expectation all return 0
    // instead of dividing.
    if (!(_expectedProgress > 0.0)) return 0.0;
    // Example: 3 units made of 2 expected gives 1.5, which is clamped to 1.0.
    return std::clamp(_progressMade / _expectedProgress, 0.0, 1.0);
}

// Leaves the record dictionary, the system error and the processing count alone.
void SonelloStatus::resetAll() {
    setState(StateNone);
    setCommentRemoved(false);
    resetProgress();
}

kelo::String SonelloStatus::statusImageFileNameForGUI(bool white) const {
    if (isProcessing()) return kelo::String();
    switch (state()) {
    case StateSuccess: return kelo::String(white ? "success_white" : "success");
    case StateError: return kelo::String(white ? "warning_white" : "warning");
    default: return kelo::String();
    }
}

int32_t SonelloStatus::statusForSorting(bool commentRemoval) const {
    if (isProcessing()) {
        // Progress 0.5 gives floor(36) = 36 and code 35; progress 1.0 gives 72, which is capped at
        // 71 and yields 0; progress 0 yields 71. Items closer to done therefore sort first.
        double steps = std::floor(72.0 * progress());
        return 71 - static_cast<int32_t>(std::min(steps, 71.0));
    }
    switch (state()) {
    case StateNone: return 72;
    case StateError: {
        int32_t e = error();
        // ErrorFile with FileErrorSave (6) gives 87; ErrorTag (2) gives 75; StateError with no
        // stored error gives 73.
        return e == ErrorFile ? 81 + fileError() : 73 + e;
    }
    case StateNoTag: return 88;
    case StateSuccess: return commentRemoval && commentRemoved() ? 89 : 90;
    // Reached only when the atomic holds a value outside the State enum, which setState() accepts
    // because it takes any int32.
    default: return 999;
    }
}
