/*
 * Keeps the per-track part of a status record: the Sound Check values with their dates and
 * first-seen backup, the tag hint, the ReplayGain texts and marker stamps, the file state after
 * this program's own writes, and the player's cached volume adjustment. Each value lives in the
 * shared `_record` dictionary, read and written under the model lock (directly or through
 * `_privateValue`/`_privateSetValue`). `updateiTunNORMTagValuesFromTrack` ties these together: it
 * decides whether the file must be read again, stores what it finds or turns the failure into
 * error, file error and state through `tagFailureFor`, and records the backup once. Memory-only
 * state (`_tagRead`, `_searchedWithoutText`, `_timesBeforeRun`) sits beside the record under its
 * own mutexes.
 */
#include "portable/model/SonelloTrackStatus.h"

#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Number.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/ModelLock.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <boost/filesystem/path.hpp>

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace {

// The dictionary keys under which each value is kept in the record; changing a string makes older
// saved records unreadable for that value.
struct Keys {
    kelo::String tag{"iTunNORMTag"};
    kelo::String tagDate{"iTunNORMTagDate"};
    kelo::String tagHint{"iTunNORMTagHint"};
    kelo::String backup{"iTunNORMBackup"};
    kelo::String backupNone{"iTunNORMBackupNone"};
    kelo::String writtenSize{"WrittenFileSize"};
    kelo::String writtenModified{"WrittenFileModified"};
    kelo::String manualAdjustment{"ManualAdjustment"};
    kelo::String manualAdjustmentDate{"ManualAdjustmentDate"};
    kelo::String replayGainBackup{"ReplayGainBackup"};
    kelo::String replayGainTags{"ReplayGainTags"};
    kelo::String replayGainTagsFile{"ReplayGainTagsFile"};
    kelo::String markerFile{"MarkerCommentFile"};
};

// Built on first use and shared after that; function-local static initialisation is thread-safe.
const Keys& keys() {
    static const Keys k;
    return k;
}

// Ten values of four bytes each: 40 bytes, the only length valuesFromData accepts.
constexpr int kValueBytes = SonelloTrackStatus::valueCount * 4;

// The ten values as 32-bit big-endian integers, in order.
kelo::Data dataFromValues(const int* values) {
    uint8_t bytes[kValueBytes];
    for (int i = 0; i < SonelloTrackStatus::valueCount; ++i) {
        // Negative values go through their unsigned bit pattern, e.g. -2 becomes 0xFFFFFFFE and is
        // stored as FF FF FF FE.
        auto v = static_cast<uint32_t>(values[i]);
        bytes[4 * i] = static_cast<uint8_t>(v >> 24);
        bytes[4 * i + 1] = static_cast<uint8_t>(v >> 16);
        bytes[4 * i + 2] = static_cast<uint8_t>(v >> 8);
        bytes[4 * i + 3] = static_cast<uint8_t>(v);
    }
    return kelo::Data(bytes, sizeof bytes);
}

bool valuesFromData(const kelo::Data& data, int* values) {
    // Missing data or any length other than 40 leaves `values` untouched and reports false.
    if (data.isNull() || data.length() != kValueBytes) return false;
    const uint8_t* b = data.bytes();
    for (int i = 0; i < SonelloTrackStatus::valueCount; ++i) {
        uint32_t v = (uint32_t(b[4 * i]) << 24) | (uint32_t(b[4 * i + 1]) << 16) | (uint32_t(b[4 * i + 2]) << 8) |
                     uint32_t(b[4 * i + 3]);
        // Casting back restores the sign, so FF FF FF FE reads as -2 again.
        values[i] = static_cast<int>(v);
    }
    return true;
}

// True for any kind of entry (file, folder, other); `status` follows symbolic links, so a dangling
// link counts as missing, as does any error in looking.
bool somethingExistsAt(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

kelo::MutableDictionary dictionaryFromTexts(const ReplayGainTags::Texts& texts) {
    // The size is only a capacity hint; duplicate names cannot occur since they come from a map.
    kelo::MutableDictionary dictionary(static_cast<kelo::CFIndex>(texts.size()));
    for (const auto& [name, text] : texts) dictionary.add(kelo::String(name), kelo::String(text));
    return dictionary;
}

bool textsFromDictionary(const kelo::CFObject& value, ReplayGainTags::Texts& texts) {
    kelo::Dictionary dictionary(kelo::checkedCFType, value);
    // A missing value reports false and leaves `texts` as it was; a stored empty dictionary
    // reports true with empty texts.
    if (dictionary.isNull()) return false;
    texts.clear();
    for (kelo::CFIndex i = 0, n = dictionary.count(); i < n; ++i) {
        kelo::String name = dictionary.keyAtIndex(i);
        kelo::String text(kelo::checkedCFType, dictionary.valueAtIndex(i));
        // Entries whose key or value is not a string are skipped rather than failing the whole
        // read.
        if (!name.isNull() && !text.isNull()) texts[name.stdString()] = text.stdString();
    }
    return true;
}

}  // namespace

SonelloTrackStatus::SonelloTrackStatus(const kelo::MutableDictionary& record) : SonelloStatus(record) {}

SonelloTrackStatus::~SonelloTrackStatus() = default;

void SonelloTrackStatus::clearAnalyzingResult() {
    // One lock for the base class's clearing and these removals, so no reader sees the record half
    // cleared.
    ModelLock lock;
    SonelloStatus::clearAnalyzingResult();
    _record.remove(keys().tag);
    _record.remove(keys().tagDate);
    _record.remove(keys().manualAdjustment);
    _record.remove(keys().manualAdjustmentDate);
    _record.remove(keys().replayGainTags);
    _record.remove(keys().replayGainTagsFile);
}

bool SonelloTrackStatus::replayGainBackup(ReplayGainTags::Texts& texts) const {
    return textsFromDictionary(_privateValue(keys().replayGainBackup), texts);
}

void SonelloTrackStatus::setReplayGainBackup(const ReplayGainTags::Texts& texts) {
    _privateSetValue(keys().replayGainBackup, dictionaryFromTexts(texts));
}

// Copies both objects under the lock and converts them after releasing it; a missing stamp gives
// an empty string.
bool SonelloTrackStatus::replayGainTags(ReplayGainTags::Texts& texts, std::string& fileStamp) const {
    kelo::CFObject tags, stamp;
    {
        ModelLock lock;
        tags = _record.valueForKey(keys().replayGainTags);
        stamp = _record.valueForKey(keys().replayGainTagsFile);
    }
    kelo::String stampText(kelo::checkedCFType, stamp);
    fileStamp = stampText.isNull() ? std::string() : stampText.stdString();
    return textsFromDictionary(tags, texts);
}

void SonelloTrackStatus::setReplayGainTags(const ReplayGainTags::Texts& texts, const std::string& fileStamp) {
    // The dictionary and string are built before the lock is taken so the lock covers only the two
    // insertions.
    kelo::MutableDictionary dictionary = dictionaryFromTexts(texts);
    kelo::String stamp(fileStamp);
    ModelLock lock;
    _record.add(keys().replayGainTags, dictionary);
    _record.add(keys().replayGainTagsFile, stamp);
}

void SonelloTrackStatus::clearReplayGainTags() {
    ModelLock lock;
    _record.remove(keys().replayGainTags);
    _record.remove(keys().replayGainTagsFile);
}

std::string SonelloTrackStatus::markerFileStamp() const {
    kelo::String stamp(kelo::checkedCFType, _privateValue(keys().markerFile));
    return stamp.isNull() ? std::string() : stamp.stdString();
}

void SonelloTrackStatus::setMarkerFileStamp(const std::string& stamp) {
    // An empty stamp is passed on as a null object rather than as an empty string.
    _privateSetValue(keys().markerFile, stamp.empty() ? kelo::CFObject() : kelo::CFObject(kelo::String(stamp)));
}

std::string SonelloTrackStatus::fileStampOf(const std::string& path) {
    struct stat st;
    // Example: size 1234, modification 100 s and 7 ns, inode 42 give "1234:100.7:42"; the
    // nanoseconds are not zero-padded. Any stat failure yields an empty string.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::string();
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

std::optional<iTunNORMTag::SearchedFile> SonelloTrackStatus::searchedWithoutText() const {
    std::lock_guard<std::mutex> lock(_searchedLock);
    return _searchedWithoutText;
}

void SonelloTrackStatus::noteTimesBeforeRun(const std::filesystem::path& path) {
    std::optional<FileTimes> times = FileTimes::of(path);
    std::lock_guard<std::mutex> lock(_searchedLock);
    _timesBeforeRun = times;
}

std::optional<FileTimes> SonelloTrackStatus::takeTimesBeforeRun() {
    std::lock_guard<std::mutex> lock(_searchedLock);
    // Hands the times over once: a second call returns empty until noteTimesBeforeRun is called
    // again.
    std::optional<FileTimes> times = _timesBeforeRun;
    _timesBeforeRun.reset();
    return times;
}

void SonelloTrackStatus::resetAll() {
    SonelloStatus::resetAll();
    // Release order pairs with the acquire loads in tagRead and updateiTunNORMTagValuesFromTrack.
    _tagRead.store(false, std::memory_order_release);
}

bool SonelloTrackStatus::_privateValues(const kelo::String& key, int* values, kelo::Date* date,
                                        const kelo::String& dateKey) const {
    kelo::CFObject dataValue, dateValue;
    {
        ModelLock lock;
        dataValue = _record.valueForKey(key);
        // `dateKey` is read only when a date is asked for, so callers without one may pass any
        // string.
        if (date) dateValue = _record.valueForKey(dateKey);
    }
    // The date output is filled even when the values are missing or malformed.
    if (date) *date = kelo::Date(kelo::checkedCFType, dateValue);
    return valuesFromData(kelo::Data(kelo::checkedCFType, dataValue), values);
}

bool SonelloTrackStatus::iTunNORMTagValues(int* values, kelo::Date* date) const {
    return _privateValues(keys().tag, values, date, keys().tagDate);
}

void SonelloTrackStatus::setiTunNORMTagValues(const int* values, const kelo::Date& date) {
    kelo::Data data = dataFromValues(values);
    ModelLock lock;
    _record.add(keys().tag, data);
    _record.add(keys().tagDate, date);
}

void SonelloTrackStatus::cleariTunNORMTagValues(const kelo::Date& date) {
    ModelLock lock;
    _record.remove(keys().tag);
    // A null date removes the stored date too, so the next update treats the track as never read.
    if (date.isNull())
        _record.remove(keys().tagDate);
    else
        _record.add(keys().tagDate, date);
}

uint64_t SonelloTrackStatus::iTunNORMTagHint() const {
    kelo::Number hint(kelo::checkedCFType, _privateValue(keys().tagHint));
    // Stored as a signed 64-bit number; the casts keep the bit pattern, so hints above the signed
    // range round-trip. Missing gives 0.
    return hint.isNull() ? 0 : static_cast<uint64_t>(hint.int64Value());
}

void SonelloTrackStatus::setiTunNORMTagHint(uint64_t hint) {
    _privateSetValue(keys().tagHint, kelo::Number(static_cast<int64_t>(hint)));
}

bool SonelloTrackStatus::iTunNORMTagValuesBackup(int* values) const {
    // The backup has no date, so no date key is looked up.
    return _privateValues(keys().backup, values, nullptr, kelo::String());
}

void SonelloTrackStatus::setiTunNORMTagValuesBackup(const int* values) {
    _privateSetValue(keys().backup, dataFromValues(values));
}

bool SonelloTrackStatus::hadNoTagWhenFirstSeen() const {
    kelo::Boolean none(kelo::checkedCFType, _privateValue(keys().backupNone));
    // Missing or not a boolean counts as false.
    return !none.isNull() && none.value();
}

void SonelloTrackStatus::setHadNoTagWhenFirstSeen() { _privateSetValue(keys().backupNone, kelo::Boolean(true)); }

namespace {
bool sizeAndModified(const std::filesystem::path& path, int64_t& size, int64_t& modified) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<int64_t>(st.st_size);
    // Nanoseconds since the epoch, e.g. 2 s and 5 ns give 2000000005, so two writes within the
    // same second still differ.
    modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}
}  // namespace

void SonelloTrackStatus::setWrittenFile(const std::filesystem::path& path) {
    int64_t size = 0, modified = 0;
    // When the file can't be looked at, null objects replace both values instead of leaving an
    // earlier write's values.
    if (!sizeAndModified(path, size, modified)) {
        _privateSetValue(keys().writtenSize, kelo::CFObject());
        _privateSetValue(keys().writtenModified, kelo::CFObject());
        return;
    }
    _privateSetValue(keys().writtenSize, kelo::Number(size));
    _privateSetValue(keys().writtenModified, kelo::Number(modified));
}

SonelloTrackStatus::WrittenFile SonelloTrackStatus::writtenFileState(const std::filesystem::path& path) const {
    kelo::Number size(kelo::checkedCFType, _privateValue(keys().writtenSize));
    kelo::Number modified(kelo::checkedCFType, _privateValue(keys().writtenModified));
    int64_t nowSize = 0, nowModified = 0;
    // Missing noted values or an unreadable file give Unknown; otherwise both size and nanosecond
    // time must match exactly for Same.
    if (size.isNull() || modified.isNull() || !sizeAndModified(path, nowSize, nowModified)) return WrittenFile::Unknown;
    return size.int64Value() == nowSize && modified.int64Value() == nowModified ? WrittenFile::Same
                                                                                : WrittenFile::Changed;
}

bool SonelloTrackStatus::cachedManualAdjustment(int32_t& value, kelo::Date* date) const {
    kelo::CFObject number, dateValue;
    {
        ModelLock lock;
        number = _record.valueForKey(keys().manualAdjustment);
        if (date) dateValue = _record.valueForKey(keys().manualAdjustmentDate);
    }
    // The date output is filled even when no value is cached, in which case `value` stays
    // untouched.
    if (date) *date = kelo::Date(kelo::checkedCFType, dateValue);
    kelo::Number n(kelo::checkedCFType, number);
    if (n.isNull()) return false;
    value = n.int32Value();
    return true;
}

void SonelloTrackStatus::setCachedManualAdjustment(int32_t value, const kelo::Date& date) {
    // Built before the lock to keep the locked section to the record changes.
    kelo::Number number(value);
    ModelLock lock;
    if (date.isNull()) {
        _record.remove(keys().manualAdjustment);
        _record.remove(keys().manualAdjustmentDate);
    } else {
        _record.add(keys().manualAdjustment, number);
        _record.add(keys().manualAdjustmentDate, date);
    }
}

void SonelloTrackStatus::setCachedManualAdjustmentDate(const kelo::Date& date) {
    ModelLock lock;
    // Without a cached value the date is dropped, so a date never stands alone in the record.
    if (_record.containsKey(keys().manualAdjustment)) _record.add(keys().manualAdjustmentDate, date);
}

bool SonelloTrackStatus::manualAdjustmentOfTrack(const std::shared_ptr<iTunesTrack>& track, int32_t& value,
                                                 bool& queried) {
    int32_t cached = 0;
    kelo::Date cachedDate;
    if (cachedManualAdjustment(cached, &cachedDate)) {
        kelo::Date modified = track->dateModified();
        // The cache wins only when the track has a known modification date and was cached strictly
        // after it; a track without a date is always asked again.
        if (!modified.isNull() && cachedDate.isLaterThan(modified)) {
            value = cached;
            queried = false;
            return true;
        }
    }
    int32_t answer = 0;
    bool ok = track->iTunes_getManualAdjustment(answer);
    if (ok) {
        value = answer;
        setCachedManualAdjustment(answer, kelo::Date::now());
        queried = true;
    } else {
        queried = false;
    }
    return ok;
}

bool SonelloTrackStatus::setManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t value) {
    bool ok = track->iTunes_setManualAdjustment(value);
    // Caching with the current date makes the next manualAdjustmentOfTrack use this value until
    // the track is modified again.
    if (ok) setCachedManualAdjustment(value, kelo::Date::now());
    return ok;
}

SonelloTrackStatus::TagFailure SonelloTrackStatus::tagFailureFor(const std::exception_ptr& failure) {
    // Order matters: the more specific classes first.
    try {
        std::rethrow_exception(failure);
    } catch (const iTunNORMTag::NotAudioFileException&) {
        // The fourth field true (here and for the two no-tag cases) makes the caller remove the
        // stored values and their date stays as now.
        return {ErrorFile, FileErrorNotAudio, StateError, true};
    } catch (const iTunNORMTag::DamagedFileException&) {
        return {ErrorFile, FileErrorDamaged, StateError, false};
    } catch (const iTunNORMTag::FileVanishedException&) {
        return {ErrorFile, FileErrorNotFound, StateError, false};
    } catch (const iTunNORMTag::NotWritableException&) {
        return {ErrorFile, FileErrorNotWritable, StateError, false};
    } catch (const iTunNORMTag::NoTagSupportedException&) {
        return {ErrorUnsupported, FileErrorNone, StateError, true};
    } catch (const iTunNORMTag::NoTagException&) {
        return {ErrorTag, FileErrorNone, StateNoTag, true};
    } catch (const iTunNORMTag::SaveErrorException&) {
        return {ErrorFile, FileErrorSave, StateError, false};
    } catch (const MemoryMappable::FileOpenException&) {
        return {ErrorFile, FileErrorOpen, StateError, false};
    } catch (const MemoryMappable::FileEmptyException&) {
        return {ErrorFile, FileErrorEmpty, StateError, false};
    } catch (const MemoryMappable::FileTooLargeException&) {
        return {ErrorFile, FileErrorTooLarge, StateError, false};
    } catch (const MemoryMappable::MMapException&) {
        return {ErrorFile, FileErrorMmap, StateError, false};
    } catch (...) {
        // Any other tag, mapping or file failure.
        return {ErrorFile, FileErrorNone, StateError, false};
    }
}

bool SonelloTrackStatus::updateiTunNORMTagValuesFromTrack(const std::shared_ptr<iTunesTrack>& track, bool force) {
    // Serialises concurrent updates of this one record; the model lock is taken only inside the
    // setters and getters called below.
    std::lock_guard<std::mutex> tagLock(_tagLock);
    // Already read in this run and not forced: nothing is looked at and the record stays as it is.
    if (_tagRead.load(std::memory_order_acquire) && !force) return false;

    // Snapshots so the end can tell which of error, file error and state actually changed.
    const int32_t oldError = error();
    const State oldState = state();
    const int32_t oldFileError = fileError();
    int32_t newError = oldError;
    int32_t newFileError = oldFileError;
    State newState = oldState;

    // A format without Sound Check has no value to read; its state is the
    // adjustment's.
    if (iTunNORMTag::formatWithoutSoundCheck(track->filePath(false, false, false))) {
        // Counts as read so the format is not checked again this run; the record is not touched.
        _tagRead.store(true, std::memory_order_release);
        return false;
    }

    // Zeroed so that backup code below never sees indeterminate values.
    int values[valueCount] = {};
    kelo::Date tagDate;
    bool haveValues = iTunNORMTagValues(values, &tagDate);
    kelo::Date modified = track->dateModified();
    bool result = false;

    // Reread when nothing was ever recorded, when forced, or when the track was modified after the
    // last reading. Failures that remove values store the date as now and so are not retried until
    // the track changes; other failures keep the old date and are retried on a later run.
    if (tagDate.isNull() || force || modified.isLaterThan(tagDate)) {
        std::filesystem::path path = track->filePath(true, true, true);
        // A missing file changes only the error fields; stored values and their date are kept.
        if (!somethingExistsAt(path)) {
            newError = ErrorFile;
            newFileError = FileErrorNotFound;
            newState = StateError;
        } else {
            kelo::Date now = kelo::Date::now();
            unsigned long hint = static_cast<unsigned long>(iTunNORMTagHint());
            {
                std::lock_guard<std::mutex> searchedLock(_searchedLock);
                // Cleared before each attempt so a result from an earlier reading never outlives a
                // new one.
                _searchedWithoutText.reset();
            }
            try {
                std::shared_ptr<iTunNORMTag> tag =
                    iTunNORMTag::instantiate(boost::filesystem::path(path.native()), hint, false, force);
                if (tag && tag->searchedWithoutText()) {
                    std::lock_guard<std::mutex> searchedLock(_searchedLock);
                    _searchedWithoutText = tag->searchedWithoutText();
                }
                // A missing tag goes through the same failure mapping as a thrown NoTagException.
                if (!tag || !tag->tagExists()) throw iTunNORMTag::NoTagException();
                int read[valueCount];
                tag->getValues(read);
                // Released before the record is written, so the file is no longer held while the
                // model lock is taken.
                tag.reset();
                std::copy(read, read + valueCount, values);
                setiTunNORMTagValues(values, now);
                setiTunNORMTagHint(hint);
                haveValues = true;
                result = true;
            } catch (...) {
                TagFailure failure = tagFailureFor(std::current_exception());
                // Only failures meaning there is no tag drop the stored values; other failures
                // keep whatever values were stored before.
                if (failure.removesValues) {
                    cleariTunNORMTagValues(now);
                    haveValues = false;
                    result = true;
                }
                newError = failure.error;
                newFileError = failure.fileError;
                newState = failure.state;
            }
        }
    }

    // Values may come from this reading or from an earlier one when no reread was needed; either
    // way the first ones ever seen become the backup.
    if (haveValues) {
        int backup[valueCount];
        if (!iTunNORMTagValuesBackup(backup) && !hadNoTagWhenFirstSeen()) {
            // The first values ever seen, before any adjustment changes them.
            setiTunNORMTagValuesBackup(values);
            result = true;
        }
    } else if (newError == ErrorFile || newError == ErrorUnsupported) {
        newState = StateError;
    } else {
        // Any other case without values is a track without a tag, whatever error was stored
        // before.
        newState = StateNoTag;
        newError = ErrorTag;
        int backup[valueCount];
        // Marked only when neither a backup nor the mark exists, so the first sighting decides
        // once.
        if (!iTunNORMTagValuesBackup(backup) && !hadNoTagWhenFirstSeen()) {
            // Without a text at first sight: what gets written later is ours.
            setHadNoTagWhenFirstSeen();
            result = true;
        }
    }

    // Each field is written only when it changed, so an unchanged record is not reported as
    // needing a save.
    if (newError != oldError) {
        setError(newError);
        result = true;
    }
    if (newFileError != oldFileError) {
        setFileError(newFileError);
        result = true;
    }
    if (newState != oldState) setState(newState);
    // Reached on every path past the format check, including failures, so a failing file is not
    // retried until forced or reset.
    _tagRead.store(true, std::memory_order_release);
    return result;
}
