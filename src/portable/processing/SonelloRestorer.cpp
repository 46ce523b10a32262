/*
 * Restores tracks, one at a time on the calling thread, to what their files held when first seen.
 * restoreTrack first checks that the record knows an original and that the file exists. With the
 * file's write lock and times held, it compares the current Sound Check values, ReplayGain texts
 * and comment marker with the originals. Unless forced, it refuses when the file differs from what
 * was last recorded. Otherwise it writes back what differs, verifies it by reading it back, strips
 * the marker and updates the record. Any exception becomes a Failed entry and sets the record's
 * error fields.
 */
#include "portable/processing/SonelloRestorer.h"

#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Localization.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/soundcheck/AdjustedComment.h"
#include "portable/soundcheck/FileTimes.h"
#include "portable/soundcheck/FileWriteLock.h"
#include "portable/soundcheck/ReplayGainTags.h"
#include "portable/processing/SonelloReplayGainWriter.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

using Entry = SonelloRunSummary::Entry;
using Outcome = SonelloRunSummary::Outcome;

// The last three fields are false and zero here; only the failure path of restoreTrack fills them
// with its error codes.
Entry entry(const std::shared_ptr<iTunesTrack>& track, Outcome outcome, const char* key = nullptr) {
    return {track, outcome, key ? kelo::String::localized(key) : kelo::String(), false, 0, 0};
}

// What the file holds now: its values, or none.
bool currentValues(const boost::filesystem::path& path, int* values) {
    // Returns false both for a file with no tag and for a missing tag exception; any other
    // exception goes to the caller.
    unsigned long hint = 0;
    try {
        auto tag = iTunNORMTag::instantiate(path, hint, false, false);
        if (!tag || !tag->tagExists()) return false;
        tag->getValues(values);
        return true;
    } catch (const iTunNORMTag::NoTagException&) {
        return false;
    }
}

}  // namespace

std::vector<SonelloRunSummary::Entry> SonelloRestorer::restore(const std::shared_ptr<SonelloModel>& model,
                                                               const std::vector<std::shared_ptr<iTunesTrack>>& tracks,
                                                               bool force) {
    std::vector<Entry> entries;
    entries.reserve(tracks.size());
    // One entry per track, in input order.
    for (const auto& track : tracks) entries.push_back(restoreTrack(model, track, force));
    return entries;
}

SonelloRunSummary::Entry SonelloRestorer::restoreTrack(const std::shared_ptr<SonelloModel>& model,
                                                       const std::shared_ptr<iTunesTrack>& track, bool force) {
    // A track with no record was never seen, so there is no original to restore.
    auto status = model->statusLibrary()->statusForTrack(track, false);
    if (!status) return entry(track, Outcome::Skipped, KELO_LOCALIZABLE("Restore_NeverSeen"));
    int backup[iTunNORMTag::valueCount] = {};
    const bool hadValues = status->iTunNORMTagValuesBackup(backup);
    // An original is known either as backed-up values, or as the record's note that the file had
    // no tag when first seen (restoring then means taking the text out).
    if (!hadValues && !status->hadNoTagWhenFirstSeen())
        return entry(track, Outcome::Skipped, KELO_LOCALIZABLE("Restore_NoOriginal"));

    const std::filesystem::path path = track->filePath(true, true, true);
    std::error_code ec;
    // exists() is given an error code so it does not throw; an error counts as a missing file.
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        Entry missing = entry(track, Outcome::Failed);
        missing.reason = kelo::String::localized(KELO_LOCALIZABLE("Restore_FileMissing"));
        return missing;
    }

    // A job of a stopped run still on this file finishes first.
    FileWriteLock fileLock(path.string());
    const boost::filesystem::path tagPath(path.native());
    const kelo::Date now = kelo::Date::now();
    // Taken before the reads below, which may set the access time.
    FileTimesKeeper times(path, SonelloPreferences::sharedInstance()->keepFileTimes());
    try {
        int values[iTunNORMTag::valueCount] = {};
        const bool hasValues = currentValues(tagPath, values);
        int recorded[iTunNORMTag::valueCount] = {};
        const bool hasRecorded = status->iTunNORMTagValues(recorded);

        kelo::String comments;
        kelo::CFRange range;
        const bool commentRead = track->iTunes_getComments(comments);
        const bool hasMarker = commentRead && findAdjustedCommentInString(comments, range);
        // With a backup, the file must hold exactly the backup values; without one, it must hold
        // none. For example, a backup of all zeros with no values in the file is not original.
        const bool valuesAreOriginal =
            hadValues ? hasValues && std::equal(values, values + iTunNORMTag::valueCount, backup) : !hasValues;
        // The ReplayGain texts the file had before their first write.
        ReplayGainTags::Texts replayGainBackup;
        const bool hasReplayGainBackup = status->replayGainBackup(replayGainBackup);
        bool replayGainIsOriginal = true;
        if (hasReplayGainBackup) {
            try {
                // An unreadable ReplayGain tag is logged and rethrown as a save error, so the
                // catch-all below records it as a tag failure.
                replayGainIsOriginal = ReplayGainTags::matches(ReplayGainTags::read(tagPath), replayGainBackup);
            } catch (const ReplayGainTags::Failure& failure) {
                kelo::Logger::wantedLogger()("Sonello: %s", failure.what());
                throw iTunNORMTag::SaveErrorException();
            }
        }
        // When nothing differs from the originals, the result is Unchanged, the times are left
        // alone and the record is not touched.
        if (valuesAreOriginal && replayGainIsOriginal && !hasMarker) {
            times.dismiss();
            return entry(track, Outcome::Unchanged);
        }

        if (!force) {
            // Another program's work is not undone unasked: the values must
            // be those this program last read or wrote, and the file as its
            // last write left it.
            const bool valuesAsRecorded =
                hasRecorded ? hasValues && std::equal(values, values + iTunNORMTag::valueCount, recorded) : !hasValues;
            // Only a Changed state blocks the restore; every other written-file state counts as
            // the file being as it was left.
            const bool fileAsWritten = status->writtenFileState(path) != SonelloTrackStatus::WrittenFile::Changed;
            if (!valuesAsRecorded || !fileAsWritten) {
                times.dismiss();
                return entry(track, Outcome::Skipped,
                             !valuesAsRecorded ? KELO_LOCALIZABLE("Restore_ValuesChanged")
                                               : KELO_LOCALIZABLE("Restore_FileChanged"));
            }
        }

        // Values are written only when they differ: the backup is written with the hint the record
        // kept, or the text is removed when there was none at first sight.
        if (!valuesAreOriginal) {
            if (hadValues) {
                unsigned long hint = static_cast<unsigned long>(status->iTunNORMTagHint());
                auto tag = iTunNORMTag::instantiate(tagPath, hint, true, true);
                tag->setValues(backup);
            } else {
                iTunNORMTag::removeText(tagPath);
            }
        }
        // Checked as the player would read it.
        int after[iTunNORMTag::valueCount] = {};
        const bool hasAfter = currentValues(tagPath, after);
        // The read-back runs even when nothing was written. If a backup exists but the values read
        // back differ in any element, the save error makes the track Failed with its error kept in
        // the record.
        if (hasAfter != hadValues || (hadValues && !std::equal(after, after + iTunNORMTag::valueCount, backup)))
            throw iTunNORMTag::SaveErrorException();
        // The record notes the original as the current state, dated now.
        if (hadValues)
            status->setiTunNORMTagValues(backup, now);
        else
            status->cleariTunNORMTagValues(now);

        // ReplayGain texts are rewritten only when they differ from the backup, and they are read
        // back to confirm the write.
        if (!replayGainIsOriginal) {
            try {
                ReplayGainTags::write(tagPath, replayGainBackup);
                if (!ReplayGainTags::matches(ReplayGainTags::read(tagPath), replayGainBackup))
                    throw iTunNORMTag::SaveErrorException();
            } catch (const ReplayGainTags::Failure& failure) {
                kelo::Logger::wantedLogger()("Sonello: %s", failure.what());
                throw iTunNORMTag::SaveErrorException();
            }
        }
        bool commentDone = true;
        // A failed comment write does not undo the tag restore; the record is still updated, and
        // the entry becomes Failed with the comment reason.
        if (hasMarker && removeAdjustedCommentFromString(comments)) commentDone = track->iTunes_setComments(comments);
        track->iTunes_refresh();
        // Times are put back only after every write and the player's refresh.
        times.restore();
        // Storing the backup texts with the current stamp means a later needsWrite sees the file
        // as already holding them.
        if (hasReplayGainBackup) SonelloReplayGainWriter::record(*status, path.string(), replayGainBackup);
        status->setWrittenFile(path);
        if (auto library = track->library().lock()) library->trackFileWritten(*track);
        status->setCommentRemoved(true);
        status->setError(SonelloStatus::ErrorNone);
        status->setFileError(SonelloStatus::FileErrorNone);
        // Only the error and state fields are cleared here; the analysis results in the record
        // stay as they were.
        status->setState(SonelloStatus::StateNone);
        model->setLibraryDirty(false);
        if (!commentDone) return entry(track, Outcome::Failed, KELO_LOCALIZABLE("RunSummary_CommentNotWritten"));
        return entry(track, Outcome::Restored);
    } catch (...) {
        // The exception is mapped to the record's error, file error and state. The entry carries
        // the localized error text, the true flag and both codes.
        const SonelloTrackStatus::TagFailure failure = SonelloTrackStatus::tagFailureFor(std::current_exception());
        status->setError(failure.error);
        status->setFileError(failure.fileError);
        status->setState(failure.state);
        model->setLibraryDirty(false);
        kelo::Logger::wantedLogger()("Sonello: Restoring failed with error %d/%d: %s", static_cast<int>(failure.error),
                                     static_cast<int>(failure.fileError), path.c_str());
        return {track, Outcome::Failed, status->localizedErrorString(), true, failure.error, failure.fileError};
    }
}
