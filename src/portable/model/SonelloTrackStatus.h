#pragma once

#include "portable/model/SonelloStatus.h"
#include "portable/soundcheck/FileTimes.h"
#include "portable/soundcheck/ReplayGainTags.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

class iTunesTrack;

// The record of a track: adds the Sound Check values last read from or
// written to the file, the first values ever seen (or that the file had none
// then), which a restore writes back, the file as this program's last write
// left it, the tag hint and the player's volume adjustment as last queried.
class SonelloTrackStatus : public SonelloStatus {
public:
    static constexpr int valueCount = 10;

    explicit SonelloTrackStatus(const kelo::MutableDictionary& record);
    ~SonelloTrackStatus() override;

    // Also removes the Sound Check values and the cached volume adjustment
    // with their dates; the backup, hint, file properties and errors stay.
    void clearAnalyzingResult() override;
    // Also forgets that the tag was read in this run.
    void resetAll() override;

    // True and the ten values when 40 bytes are stored; `date` (when given)
    // is the date of the last reading or writing.
    bool iTunNORMTagValues(int* values, kelo::Date* date = nullptr) const;
    void setiTunNORMTagValues(const int* values, const kelo::Date& date);
    // Removes the values; stores the date, or removes it when null.
    void cleariTunNORMTagValues(const kelo::Date& date);
    uint64_t iTunNORMTagHint() const;
    void setiTunNORMTagHint(uint64_t hint);
    bool iTunNORMTagValuesBackup(int* values) const;
    void setiTunNORMTagValuesBackup(const int* values);
    // Whether the file had no Sound Check text when it was first seen; the
    // values written into it later are then not taken for its own.
    bool hadNoTagWhenFirstSeen() const;
    void setHadNoTagWhenFirstSeen();

    // The file's size and modification time right after this program last
    // wrote it (its times put back first, when they are kept), so that a
    // change by another program can be told from our own.
    void setWrittenFile(const std::filesystem::path& path);
    enum class WrittenFile { Unknown, Same, Changed };
    // Unknown when no write was noted (or the file can't be looked at).
    WrittenFile writtenFileState(const std::filesystem::path& path) const;

    // The ReplayGain texts the file had before this program first wrote any
    // (an empty set: it had none); stored once, for a later restore.
    bool replayGainBackup(ReplayGainTags::Texts& texts) const;
    void setReplayGainBackup(const ReplayGainTags::Texts& texts);
    // The ReplayGain texts last read from or written to the file, and the
    // file as it was then (fileStampOf), so that an unchanged file need
    // not be read again.
    bool replayGainTags(ReplayGainTags::Texts& texts, std::string& fileStamp) const;
    void setReplayGainTags(const ReplayGainTags::Texts& texts, const std::string& fileStamp);
    void clearReplayGainTags();
    // The file as it was (fileStampOf) when its marker comment was last
    // known to be in place, so that the file need not be read for it again
    // while it stays so; empty when not known.
    std::string markerFileStamp() const;
    void setMarkerFileStamp(const std::string& stamp);
    // Size, modification time and inode of the file, or empty when it can't
    // be read: any write to the file changes it.
    static std::string fileStampOf(const std::string& path);

    bool cachedManualAdjustment(int32_t& value, kelo::Date* date = nullptr) const;
    // With a date stores value and date; with a null date removes both.
    void setCachedManualAdjustment(int32_t value, const kelo::Date& date);
    // Only when a value is stored.
    void setCachedManualAdjustmentDate(const kelo::Date& date);

    // The player's volume adjustment of the track: the cached value while it
    // is newer than the track's modification, else asked from the player
    // (then `queried` is set and the answer cached).
    bool manualAdjustmentOfTrack(const std::shared_ptr<iTunesTrack>& track, int32_t& value, bool& queried);
    // Asks the player to set the adjustment; caches it on success.
    bool setManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t value);

    // Reads the file's Sound Check values again when the track was changed
    // since the last reading (or when forced) and records them, the first
    // ones also as backup; tag and file failures become the error, file
    // error and state. Once per run unless forced. True when the record
    // changed and must be saved. Holds the record's tag lock throughout and
    // takes the model lock only inside it, so callers must not hold the
    // model lock.
    bool updateiTunNORMTagValuesFromTrack(const std::shared_ptr<iTunesTrack>& track, bool force);

    bool tagRead() const { return _tagRead.load(std::memory_order_acquire); }

    // The file as the last reading of the tag found it without a text (see
    // iTunNORMTag::searchedWithoutText), so that the adjustment that follows
    // in the same run need not search it again. Kept in memory only.
    std::optional<iTunNORMTag::SearchedFile> searchedWithoutText() const;

    // The file's times before this run first read it, when its times are to
    // be kept: the job that writes takes them. Kept in memory only.
    void noteTimesBeforeRun(const std::filesystem::path& path);
    std::optional<FileTimes> takeTimesBeforeRun();

    // What a failure of opening or reading a tag means for the record.
    struct TagFailure {
        int32_t error;
        int32_t fileError;
        State state;
        bool removesValues;  // the file has no tag (any more)
    };
    static TagFailure tagFailureFor(const std::exception_ptr& failure);

private:
    bool _privateValues(const kelo::String& key, int* values, kelo::Date* date, const kelo::String& dateKey) const;

    std::mutex _tagLock;
    std::atomic<bool> _tagRead{false};
    mutable std::mutex _searchedLock;
    std::optional<iTunNORMTag::SearchedFile> _searchedWithoutText;
    std::optional<FileTimes> _timesBeforeRun;  // guarded by _searchedLock
};
