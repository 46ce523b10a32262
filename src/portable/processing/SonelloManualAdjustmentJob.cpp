/*
 * Writes one chosen dB change into one track's file and records the outcome on the track's record.
 * work opens 1 unit on the record, waits for the file's write lock, then takes one of two paths.
 * Formats without Sound Check get only ReplayGain tags. The others get the tag via a read-only
 * simulation and a writable write, optional ReplayGain tags, the comment touch, a player refresh
 * and volume nudge, then a read-back. Each failure is caught and turned into an error code pair
 * that is written to the record at the end.
 */
#include "portable/processing/SonelloManualAdjustmentJob.h"

#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "keloCore/String.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/processing/SonelloManualAdjustmentJobManager.h"
#include "portable/soundcheck/AdjustedComment.h"
#include "portable/soundcheck/FileTimes.h"
#include "portable/soundcheck/FileWriteFailure.h"
#include "portable/soundcheck/FileWriteLock.h"
#include "portable/soundcheck/iTunNORMTag.h"
#include "portable/processing/SonelloReplayGainWriter.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

// The error_code overload makes a filesystem failure count as a missing file instead of throwing;
// an empty path is missing too.
bool fileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

// Opens the tag with the hint kept in the record, and keeps the hint the tag found.
std::shared_ptr<iTunNORMTag> instantiateTag(SonelloTrackStatus& status, const std::filesystem::path& path,
                                            bool writable, bool create) {
    // The hint goes into instantiate as a variable that the call may change, and is copied back
    // afterwards. The tag is opened from a boost path built from the string form.
    unsigned long hint = static_cast<unsigned long>(status.iTunNORMTagHint());
    auto tag = iTunNORMTag::instantiate(boost::filesystem::path(path.string()), hint, writable, create);
    status.setiTunNORMTagHint(hint);
    return tag;
}

}  // namespace

SonelloManualAdjustmentJob::SonelloManualAdjustmentJob(std::shared_ptr<SonelloManualAdjustmentJobManager> manager,
                                                       std::shared_ptr<iTunesTrack> track, double dBChange)
    : _manager(std::move(manager)), _track(std::move(track)), _dBChange(dBChange) {}

SonelloManualAdjustmentJob::~SonelloManualAdjustmentJob() = default;

// Nothing is left for the main thread; the end of the run is handled by the manager.
void SonelloManualAdjustmentJob::jobHasFinishedMainThreadCallback() {}

// Callers pass notify false where a trackChanged on the manager follows soon anyway.
void SonelloManualAdjustmentJob::_privateReportProgress(SonelloTrackStatus& status, double amount, bool notify) {
    status.didMakeProgress(amount);
    if (notify)
        _manager->trackChanged(_track, false);
}

void SonelloManualAdjustmentJob::_privateTouchComment(const std::shared_ptr<SonelloModel>& model) {
    kelo::String comment;
    // A comment that can't be read leaves the comment untouched.
    if (!_track->iTunes_getComments(comment))
        return;
    // A null comment becomes an empty string, so the marker or the small change has a real string
    // to work on.
    if (comment.isNull())
        comment = kelo::String("");
    auto preferences = model->preferences();
    if (_manager->isFinal() && preferences && preferences->modifyComments())
        addAdjustedCommentToString(comment);
    else
        slightlyModifyComment(comment);
    _track->iTunes_setComments(comment);
}

void SonelloManualAdjustmentJob::_privateNudgeVolume() {
    int32_t volume = 0;
    if (!_track->iTunes_getManualAdjustment(volume))
        return;
    // Moves the value by one and back. Example: -100 goes to -99 and back to -100; 20 goes to 19
    // and back to 20.
    _track->iTunes_setManualAdjustment(volume < -99 ? volume + 1 : volume - 1);
    _track->iTunes_setManualAdjustment(volume);
}

void SonelloManualAdjustmentJob::work(std::shared_ptr<void>) {
    // Names the worker thread, e.g. "Adj3" for thread 3.
    kelo::Logger::setCurrentThreadsName(("Adj" + std::to_string(threadNumber())).c_str());
    auto model = SonelloModel::currentModel();
    // Returns before the record is touched, so such a job leaves no trace on the record.
    if (!model || !model->statusLibrary() || !_track || !_manager)
        return;

    // The 1.0 unit here is what the steps below report; the processing count opened here is closed
    // at the end or on the early stop.
    auto status = model->statusLibrary()->statusForTrack(_track, true);
    status->resetProgress();
    status->addExpectedProgress(1.0);
    status->addProcessingInstances(1);
    _manager->trackChanged(_track, false);

    // Marks the library dirty when the record's tag values were changed from the track.
    if (status->updateiTunNORMTagValuesFromTrack(_track, false))
        model->setLibraryDirty(false);

    // The record's present codes are the start. The state stays StateError unless a success path
    // or NoTagException changes it, so every other outcome is recorded as an error.
    int32_t error = status->error();
    int32_t fileError = status->fileError();
    SonelloStatus::State state = SonelloStatus::StateError;

    std::filesystem::path path = _track->filePath(true, true, true);
    FileWriteFailure::clear();  // only this job's writes tell a reason
    // A missing file leaves the state as StateError, so the not-found codes are written to the
    // record below.
    if (!fileExists(path)) {
        error = SonelloStatus::ErrorFile;
        fileError = SonelloStatus::FileErrorNotFound;
        model->setLibraryDirty(false);
    } else {
        // Another job on this file (a preview still writing, a job of a
        // stopped run) finishes first.
        std::optional<FileWriteLock> fileLock(std::in_place, path.string());
        if (stopRequested()) {
            // A newer value for the track came while this one waited: that
            // one is written, this one must not land after it.
            status->addProcessingInstances(-1);
            _manager->trackChanged(_track, false);
            return;
        }
        // One timestamp for the whole job: both the values read back and a clearing of the values
        // carry it.
        kelo::Date date = kelo::Date::now();
        bool paused = false;
        // Taken before the first write, put back after the last one.
        auto preferences = model->preferences();
        // Whether the times are kept at all follows the "keepFileTimes" preference.
        FileTimesKeeper fileTimes(path, preferences && preferences->keepFileTimes());
        try {
            if (iTunNORMTag::formatWithoutSoundCheck(path)) {
                // FLAC and Ogg Vorbis have no Sound Check value (nor a marker
                // comment): the change goes into their ReplayGain tags alone,
                // with the peak of the analysis. Without those tags, or
                // without an analysis, the format can't carry it.
                double gain = 0.0, peak = 0.0;
                // Any missing condition, including a peak below 2.0, ends in
                // NoTagSupportedException, which records ErrorUnsupported and clears the tag
                // values.
                if (!SonelloReplayGainWriter::enabled(*SonelloPreferences::sharedInstance(), model) ||
                    !status->analyzingResult(gain, peak) || peak < 2.0)
                    throw iTunNORMTag::NoTagSupportedException();
                const ReplayGainTags::Texts texts = ReplayGainTags::textsFor(_dBChange, peak, false, 0.0, 0.0);
                bool written = false;
                try {
                    // update returns whether the file was changed.
                    written = SonelloReplayGainWriter::update(*status, path.string(), texts);
                } catch (const ReplayGainTags::Failure& failure) {
                    kelo::Logger::wantedLogger()("Sonello: %s", failure.what());
                    // Rethrown as a save error, so a ReplayGain failure is recorded as
                    // FileErrorSave.
                    throw iTunNORMTag::SaveErrorException();
                }
                // This path reports 0.34 of the unit.
                _privateReportProgress(*status, 0.34, true);
                // Only a changed file needs its times put back and counts as the job's own write;
                // otherwise the kept times are dropped.
                if (written) {
                    fileTimes.restore();
                    status->setWrittenFile(path);
                    if (auto library = _track->library().lock()) library->trackFileWritten(*_track);
                } else {
                    fileTimes.dismiss();
                }
                // After the times are put back: the stamp is the file as it stays.
                SonelloReplayGainWriter::record(*status, path.string(), texts);
                status->setCommentRemoved(true);
                model->setLibraryDirty(false);
                state = SonelloStatus::StateSuccess;
            } else {
                {
                    // Read-only, created when missing. simulateSetDBChange fills `values` with
                    // what the change would write and returns whether a write is needed.
                    auto tag = instantiateTag(*status, path, false, true);
                    _privateReportProgress(*status, 0.1, true);
                    int values[iTunNORMTag::valueCount];
                    if (tag->simulateSetDBChange(_dBChange, values)) {
                        // The read-only instance is released before the writable one is opened on
                        // the same file.
                        tag.reset();
                        auto library = model->library();
                        // Toggles the player only when its state reads 2 and its current track is
                        // this one; `paused` records whether the toggle paused it.
                        if (iTunesTrack::playerStateOfiTunes(library) == 2 &&
                            iTunesTrack::currentTrackIniTunes(library) == _track)
                            paused = iTunesControl::togglePlayPause();
                        auto writableTag = instantiateTag(*status, path, true, true);
                        // Writes exactly the values the simulation worked out.
                        writableTag->setDBChange(_dBChange, values);
                    }
                }
                // The ReplayGain tags carry the same change; the peak comes from
                // the analysis, so a track never analysed gets none.
                std::optional<ReplayGainTags::Texts> replayGain;
                double gain = 0.0, peak = 0.0;
                // The same conditions as the other path, except that here missing tags or analysis
                // only skip the ReplayGain write.
                if (SonelloReplayGainWriter::enabled(*SonelloPreferences::sharedInstance(), model) &&
                    status->analyzingResult(gain, peak) && peak >= 2.0)
                    replayGain = ReplayGainTags::textsFor(_dBChange, peak, false, 0.0, 0.0);
                if (replayGain) {
                    try {
                        SonelloReplayGainWriter::update(*status, path.string(), *replayGain);
                    } catch (const ReplayGainTags::Failure& failure) {
                        kelo::Logger::wantedLogger()("Sonello: %s", failure.what());
                        throw iTunNORMTag::SaveErrorException();
                    }
                }
                // The steps 0.1, 0.23, 0.33 and 0.34 add up to the 1.0 announced on the record.
                _privateReportProgress(*status, 0.23, true);

                // Also when nothing was written: the player only looks at the
                // file again when the comment changed.
                _privateTouchComment(model);
                _privateReportProgress(*status, 0.33, false);

                _track->iTunes_refresh();
                // The player re-reads the file first, then the volume nudge follows.
                _privateNudgeVolume();

                _manager->trackChanged(_track, false);
                // The path is fetched again with its third argument false; the read-back and the
                // stamps below use this one.
                path = _track->filePath(true, true, false);
                status->setCommentRemoved(true);
                _privateReportProgress(*status, 0.34, false);
                if (paused) {
                    iTunesControl::togglePlayPause();
                    // Cleared so the resume after the catches doesn't toggle the player a second
                    // time.
                    paused = false;
                }
                _manager->trackChanged(_track, false);
                model->setLibraryDirty(false);

                // Opened without creating, so a tag that is absent after the write ends in
                // NoTagException and StateNoTag.
                auto verified = instantiateTag(*status, path, false, false);
                if (!verified->tagExists())
                    throw iTunNORMTag::NoTagException();
                int values[iTunNORMTag::valueCount];
                verified->getValues(values);
                status->setiTunNORMTagValues(values, date);
                verified.reset();
                // After the last read of the file, which would set its access time.
                fileTimes.restore();
                // After the times are put back: the stamp is the file as it stays.
                if (replayGain) SonelloReplayGainWriter::record(*status, path.string(), *replayGain);
                // Our own write, so that a later change by another program shows.
                status->setWrittenFile(path);
                if (auto library = _track->library().lock()) library->trackFileWritten(*_track);
                state = SonelloStatus::StateSuccess;
            }
        } catch (const iTunNORMTag::NotAudioFileException&) {
            // The catches are tried top to bottom: each specific exception meets its own handler
            // before the general MemoryMappableException, iTunNORMTagException and std::exception
            // ones. Here a file that isn't audio also loses its stored tag values.
            status->cleariTunNORMTagValues(date);
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorNotAudio;
            state = SonelloStatus::StateError;
        } catch (const iTunNORMTag::DamagedFileException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorDamaged;
        } catch (const iTunNORMTag::FileVanishedException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorNotFound;
        } catch (const iTunNORMTag::NotWritableException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorNotWritable;
        } catch (const iTunNORMTag::NoTagSupportedException&) {
            status->cleariTunNORMTagValues(date);
            error = SonelloStatus::ErrorUnsupported;
            state = SonelloStatus::StateError;
        } catch (const iTunNORMTag::NoTagException&) {
            status->cleariTunNORMTagValues(date);
            // StateNoTag isn't an error state, so no error codes are written for it below.
            state = SonelloStatus::StateNoTag;
        } catch (const iTunNORMTag::SaveErrorException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorSave;
        } catch (const MemoryMappable::FileOpenException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorOpen;
        } catch (const MemoryMappable::FileEmptyException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorEmpty;
        } catch (const MemoryMappable::FileTooLargeException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorTooLarge;
        } catch (const MemoryMappable::MMapException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorMmap;
        } catch (const MemoryMappable::MemoryMappableException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorNone;
        } catch (const iTunNORMTag::iTunNORMTagException&) {
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorNone;
        } catch (const std::exception& e) {
            // Nothing may leave a job; an unexpected failure is a file error
            // of unknown kind.
            kelo::Logger::wantedLogger()("Sonello: manual adjustment failed: %s", e.what());
            error = SonelloStatus::ErrorFile;
            fileError = SonelloStatus::FileErrorNone;
        }
        // A failure between pausing and resuming must not leave the player paused.
        if (paused)
            iTunesControl::togglePlayPause();
        // Released only after the player is resumed, and before the record is finished.
        fileLock.reset();
    }

    // The system error comes from the failure record cleared at the start of the writes, so it
    // reflects this job alone.
    if (state == SonelloStatus::StateError) {
        status->setError(error);
        status->setFileError(fileError);
        status->setSystemError(FileWriteFailure::last());
        model->setLibraryDirty(false);
    }
    status->setState(state);
    // Closes the processing count opened at the start, then redraws the track with its final
    // state.
    status->addProcessingInstances(-1);
    _manager->trackChanged(_track, false);

    if (auto groups = model->groups())
        if (auto group = groups->findGroupForTrack(_track->persistentID())) {
            auto album = group->albumForTrack(_track->persistentID());
            // A single-track album shares the track's record and gets no album redraw.
            if (album && album->trackCount() > 1)
                _manager->albumChanged(album, false);
        }
}
