#include "portable/processing/SonelloAdjustmentJob.h"

#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "keloCore/MutableString.h"
#include "keloCore/String.h"
#include "portable/control/DisplayMessage.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"
#include "portable/processing/SonelloReplayGainWriter.h"
#include "portable/soundcheck/SonelloWrittenTagHint.h"
#include "portable/soundcheck/AdjustedComment.h"
#include "portable/soundcheck/FileTimes.h"
#include "portable/soundcheck/FileWriteFailure.h"
#include "portable/soundcheck/FileWriteLock.h"
#include "portable/soundcheck/SafeFileReplacement.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

// Steps of a run that writes (0.2 + 0.46 + 0.66 + 0.68) and of one that
// does not (0.2 + 1.8); both add up to the job's 2 units.
constexpr double kProgressOpened = 0.2;
constexpr double kProgressNotWritten = 1.8;
constexpr double kProgressMessage = 0.46;
constexpr double kProgressComment = 0.66;
constexpr double kProgressRefreshed = 0.68;

bool pathExists(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Pauses the player while the file of the track it plays is rewritten, and
// resumes it when the job is done with the file, whatever happened meanwhile.
class PlayerPause {
public:
    PlayerPause() = default;
    PlayerPause(const PlayerPause&) = delete;
    PlayerPause& operator=(const PlayerPause&) = delete;
    ~PlayerPause() { resume(); }

    void pauseIfPlaying(const std::shared_ptr<iTunesTrack>& track) {
        if (_paused) return;
        auto library = track->library().lock();
        if (iTunesTrack::playerStateOfiTunes(library) != 2) return;
        if (iTunesTrack::currentTrackIniTunes(library) != track) return;
        _paused = iTunesControl::togglePlayPause();
    }
    void resume() {
        if (!_paused) return;
        _paused = false;
        iTunesControl::togglePlayPause();
    }

private:
    bool _paused = false;
};

// A dry run: the change the job would write and whether the file would
// change, noted for the run; nothing is written, not even the record.
void noteDryRun(SonelloAutomaticAdjustmentJobManager& manager, const std::shared_ptr<iTunesTrack>& track,
                const boost::filesystem::path& tagPath, SonelloTrackStatus& trackStatus, double change, bool silent) {
    SonelloAutomaticAdjustmentJobManager::DryRunChange result;
    result.change = change;
    result.silent = silent;
    unsigned long hint = static_cast<unsigned long>(trackStatus.iTunNORMTagHint());
    const std::optional<iTunNORMTag::SearchedFile> searched = trackStatus.searchedWithoutText();
    auto tag = iTunNORMTag::instantiate(tagPath, hint, false, true, searched ? &*searched : nullptr);
    result.hadValues = tag->tagExists();
    if (result.hadValues) tag->getValues(result.valuesBefore);
    if (!silent) {
        result.wouldChange = tag->simulateSetDBChange(change, result.values);
    } else {
        std::copy(result.valuesBefore, result.valuesBefore + iTunNORMTag::valueCount, result.values);
    }
    manager.noteDryRunChange(track->persistentID(), result);
}

}  // namespace

SonelloAdjustmentJob::SonelloAdjustmentJob(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager,
                                           std::shared_ptr<SonelloGroup> group, std::shared_ptr<SonelloAlbum> album,
                                           std::shared_ptr<iTunesTrack> track)
    : SonelloJob(std::move(manager), std::move(album), std::move(track)), _group(std::move(group)) {
    addExpectedProgress(progressUnits, progressUnits);
}

SonelloAdjustmentJob::~SonelloAdjustmentJob() = default;

std::shared_ptr<Job> SonelloAdjustmentJob::create(const std::shared_ptr<SonelloAutomaticAdjustmentJobManager>& manager,
                                                  const std::shared_ptr<SonelloGroup>& group,
                                                  const std::shared_ptr<SonelloAlbum>& album,
                                                  const std::shared_ptr<iTunesTrack>& track) {
    return std::make_shared<SonelloAdjustmentJob>(manager, group, album, track);
}

void SonelloAdjustmentJob::jobHasFinishedMainThreadCallback() {}

double SonelloAdjustmentJob::changeForGain(double gain, double perceivedLoudness, double additionalPerceivedLoudness) {
    return perceivedLoudness + additionalPerceivedLoudness + gain - referenceLoudness;
}

std::optional<ReplayGainTags::Texts> SonelloAdjustmentJob::_privateReplayGainTexts(
    const std::shared_ptr<SonelloTrackStatus>& trackStatus, const std::shared_ptr<SonelloStatus>& albumStatus,
    double albumGain, double albumPeak) const {
    double trackGain = 0.0, trackPeak = 0.0;
    if (!trackStatus->analyzingResult(trackGain, trackPeak)) return std::nullopt;
    auto options = _group ? _group->options() : nullptr;
    const double perceived = SonelloPreferences::sharedInstance()->perceivedLoudness();
    const double additional = options ? options->additionalPerceivedLoudness() : 0.0;
    // A track levelled as part of an album gets the album pair; one levelled
    // alone gets none, and loses a pair left from an earlier run.
    return ReplayGainTags::textsFor(changeForGain(trackGain, perceived, additional), trackPeak, albumStatus != nullptr,
                                    changeForGain(albumGain, perceived, additional), albumPeak);
}

void SonelloAdjustmentJob::work(std::shared_ptr<void> perThreadObject) {
    char threadName[32];
    std::snprintf(threadName, sizeof threadName, "Adj%d", static_cast<int>(threadNumber()));
    kelo::Logger::setCurrentThreadsName(threadName);

    const auto& album = this->album();
    const auto& track = this->track();
    if (!album || !track || !album->stillUsed()) {
        reportSkipped(progressUnits);
        return;
    }
    auto model = SonelloModel::currentModel();
    if (!model) {
        reportSkipped(progressUnits);
        return;
    }
    auto preferences = SonelloPreferences::sharedInstance();
    auto message = std::static_pointer_cast<DisplayMessage>(perThreadObject);

    std::shared_ptr<SonelloStatus> albumStatus;
    auto trackStatus = beginOnRecords(*model->statusLibrary(), progressUnits, albumStatus);
    double gain = 0.0, peak = 0.0;
    const bool haveResult =
        albumStatus ? albumStatus->analyzingResult(gain, peak) : trackStatus->analyzingResult(gain, peak);

    auto automaticManager = std::dynamic_pointer_cast<SonelloAutomaticAdjustmentJobManager>(manager());
    const bool dryRun = automaticManager && automaticManager->dryRun();
    if (haveResult && dryRun) {
        const std::filesystem::path path = track->filePath(true, false, true);
        auto options = _group ? _group->options() : nullptr;
        const double change = changeForGain(gain, preferences->perceivedLoudness(),
                                            options ? options->additionalPerceivedLoudness() : 0.0);
        try {
            if (!pathExists(path)) throw iTunNORMTag::FileVanishedException();
            FileWriteLock fileLock(path.string());
            noteDryRun(*automaticManager, track, boost::filesystem::path(path.native()), *trackStatus, change,
                       peak < silencePeak);
            // A file without a Sound Check text would get one: no failure.
            trackStatus->setError(SonelloStatus::ErrorNone);
            trackStatus->setFileError(SonelloStatus::FileErrorNone);
            trackStatus->setState(SonelloStatus::StateNone);
        } catch (...) {
            const SonelloTrackStatus::TagFailure failure = SonelloTrackStatus::tagFailureFor(std::current_exception());
            trackStatus->setError(failure.error);
            trackStatus->setFileError(failure.fileError);
            trackStatus->setState(failure.state);
        }
    } else if (haveResult) {
        const int32_t rememberedFileError = trackStatus->fileError();
        const std::filesystem::path path = track->filePath(true, true, true);
        if (!pathExists(path)) {
            trackStatus->setError(SonelloStatus::ErrorFile);
            trackStatus->setFileError(SonelloStatus::FileErrorNotFound);
            trackStatus->setState(SonelloStatus::StateError);
            model->setLibraryDirty(false);
        } else {
            // A job of an earlier run still on this file (stopped, finishing
            // its file) ends first.
            FileWriteLock fileLock(path.string());
            // Taken before the first write, put back after the last one.
            FileTimesKeeper fileTimes(path, preferences->keepFileTimes(), trackStatus->takeTimesBeforeRun());
            bool touched = false;
            // Working copies a killed run left beside the file go first.
            SafeFileReplacement::removeLeftovers(path.string());
            FileWriteFailure::clear();
            int32_t systemError = 0;
            int32_t error = SonelloStatus::ErrorNone;
            int32_t fileError = rememberedFileError;
            int32_t state = SonelloStatus::StateSuccess;
            kelo::Date jobDate = kelo::Date::now();
            const boost::filesystem::path tagPath(path.native());
            unsigned long hint = static_cast<unsigned long>(trackStatus->iTunNORMTagHint());
            PlayerPause playerPause;
            // FLAC and Ogg Vorbis have no Sound Check value (nor a marker
            // comment): what else the run writes into them levels them.
            const bool soundCheck = !iTunNORMTag::formatWithoutSoundCheck(path);
            try {
                bool silent = false;
                bool written = false;
                bool valuesComputed = false;
                bool manualReset = false;
                // Whether the marker comment and the ReplayGain texts were
                // saved in the value's own rewrite of the file.
                bool commentWithValue = false;
                bool replayGainWithValue = false;
                // The ReplayGain tags, from the same result and with the same
                // change, so that their players play the track as loud.
                std::optional<ReplayGainTags::Texts> replayGain;
                if (!(peak < silencePeak) && SonelloReplayGainWriter::enabled(*preferences, model))
                    replayGain = _privateReplayGainTexts(trackStatus, albumStatus, gain, peak);
                int values[iTunNORMTag::valueCount] = {};
                // Whether the tag library rewrote the tag container: the
                // marker's position is then new and found from the container.
                bool writtenThroughLibrary = false;
                // What the first look found, while nothing was written: the
                // file is locked, so it still holds that when it is checked.
                bool firstLookKnown = false;
                bool firstLookHasText = false;
                int firstLookValues[iTunNORMTag::valueCount] = {};
                if (!soundCheck) {
                    _privateReportProgress(kProgressOpened, trackStatus, albumStatus);
                    if (peak < silencePeak) {
                        silent = true;
                        error = SonelloStatus::ErrorSilent;
                        state = SonelloStatus::StateError;
                    }
                } else {
                    // An untagged file was searched whole by the analysis in
                    // this run, and each look below would search it again: while
                    // the file stays unchanged, what the first search found holds.
                    const std::optional<iTunNORMTag::SearchedFile> searched = trackStatus->searchedWithoutText();
                    auto tag = iTunNORMTag::instantiate(tagPath, hint, false, true, searched ? &*searched : nullptr);
                    trackStatus->setiTunNORMTagHint(hint);
                    _privateReportProgress(kProgressOpened, trackStatus, albumStatus);

                    bool wouldChange = false;
                    if (peak < silencePeak) {
                        silent = true;
                        error = SonelloStatus::ErrorSilent;
                        state = SonelloStatus::StateError;
                    } else {
                        auto options = _group ? _group->options() : nullptr;
                        double change = changeForGain(gain, preferences->perceivedLoudness(),
                                                      options ? options->additionalPerceivedLoudness() : 0.0);
                        wouldChange = tag->simulateSetDBChange(change, values);
                        valuesComputed = true;
                        if (wouldChange) {
                            const std::optional<iTunNORMTag::SearchedFile> searchedNow = tag->searchedWithoutText();
                            // The read-only view goes before the file is rewritten.
                            tag.reset();
                            playerPause.pauseIfPlaying(track);
                            auto writeTag = iTunNORMTag::instantiate(tagPath, hint, true, true,
                                                                     searchedNow ? &*searchedNow : nullptr);
                            trackStatus->setiTunNORMTagHint(hint);
                            // The marker (where comments live in the files) and the
                            // ReplayGain texts go into the value's own rewrite:
                            // one rewrite of the file instead of up to three.
                            // A value rewritten where its text lies takes no companion:
                            // nothing is prepared for it.
                            TagCompanionEdit companion;
                            bool commentAlong = false, replayGainAlong = false;
                            const bool rewritesTag = !writeTag->isMapped();
                            if (rewritesTag && preferences->modifyComments() &&
                                track->control().keepsCommentsInFiles()) {
                                kelo::String comments;
                                if (track->iTunes_getComments(comments)) {
                                    addAdjustedCommentToString(comments);
                                    TagCompanionEdit edit = track->iTunes_commentEdit(comments);
                                    commentAlong = static_cast<bool>(edit);
                                    companion.append(std::move(edit));
                                }
                            }
                            try {
                                if (rewritesTag && replayGain &&
                                    SonelloReplayGainWriter::needsWrite(*trackStatus, path.string(), *replayGain)) {
                                    TagCompanionEdit edit = ReplayGainTags::companionEdit(tagPath, *replayGain);
                                    replayGainAlong = static_cast<bool>(edit);
                                    companion.append(std::move(edit));
                                }
                            } catch (const ReplayGainTags::Failure&) {
                                // Their own write below meets the same fault and reports it.
                            }
                            writeTag->setCompanionEdit(std::move(companion));
                            written = writeTag->setDBChange(change, values);
                            commentWithValue = written && commentAlong && writeTag->companionSaved();
                            replayGainWithValue = written && replayGainAlong && writeTag->companionSaved();
                            touched = written;
                            writtenThroughLibrary = written && !writeTag->isMapped();
                        }
                    }
                    if (tag) {
                        firstLookKnown = true;
                        firstLookHasText = tag->tagExists();
                        if (firstLookHasText) tag->getValues(firstLookValues);
                    }
                }

                if (replayGain) {
                    try {
                        if (replayGainWithValue) {
                            SonelloReplayGainWriter::checkWritten(path.string(), *replayGain);
                            written = true;
                            touched = true;
                        } else if (SonelloReplayGainWriter::update(*trackStatus, path.string(), *replayGain)) {
                            written = true;
                            touched = true;
                            // The tag grew or moved: the Sound Check text is found anew.
                            writtenThroughLibrary = true;
                        }
                    } catch (const ReplayGainTags::Failure& failure) {
                        kelo::Logger::wantedLogger()("Sonello: %s", failure.what());
                        throw iTunNORMTag::SaveErrorException();
                    }
                }

                if (preferences->resetManualAdjustments()) {
                    int32_t adjustment = 0;
                    bool queried = false;
                    if (trackStatus->manualAdjustmentOfTrack(track, adjustment, queried) && adjustment != 0 &&
                        trackStatus->setManualAdjustment(track, 0)) {
                        written = true;
                        manualReset = true;
                    }
                }

                std::filesystem::path verifyPath = path;
                // Whether the marker comment is in place as the preferences ask.
                bool commentInPlace = true;
                // Whether this job saw the marker in the file or put it there.
                bool markerInPlace = false;
                if (!written) {
                    // A run stopped between the value and the comment leaves a
                    // track with its values but without the marker: it is added now.
                    // A file just as it was when its marker was last seen in
                    // place still has it: it need not be read for it.
                    if (soundCheck && preferences->modifyComments() && !silent) {
                        const std::string markerStamp =
                            track->control().keepsCommentsInFiles() ? trackStatus->markerFileStamp() : std::string();
                        if (markerStamp.empty() || markerStamp != SonelloTrackStatus::fileStampOf(path.string())) {
                            kelo::String comments;
                            kelo::CFRange range;
                            if (track->iTunes_getComments(comments)) {
                                if (!findAdjustedCommentInString(comments, range)) {
                                    addAdjustedCommentToString(comments);
                                    commentInPlace = track->iTunes_setComments(comments);
                                    touched = touched || commentInPlace;
                                }
                                markerInPlace = commentInPlace;
                            }
                        }
                    }
                    _privateReportProgress(kProgressNotWritten, trackStatus, albumStatus);
                } else {
                    if (message) {
                        kelo::MutableString text(0);
                        text.append(kelo::String::localized("Adjusting[left]"));
                        text.append(track->name());
                        text.append(kelo::String::localized("Adjusting[right]"));
                        message->changeMessage2(text);
                        message->addToScheduler();
                    }
                    _privateReportProgress(kProgressMessage, trackStatus, albumStatus);

                    if (soundCheck && preferences->modifyComments()) {
                        kelo::String comments;
                        if (commentWithValue) {
                            commentInPlace = true;
                        } else if ((commentInPlace = track->iTunes_getComments(comments))) {
                            addAdjustedCommentToString(comments);
                            commentInPlace = track->iTunes_setComments(comments);
                            touched = touched || commentInPlace;
                        }
                        markerInPlace = commentInPlace;
                    }
                    _privateReportProgress(kProgressComment, trackStatus, albumStatus);

                    track->iTunes_refresh();

                    // Moving the volume adjustment away and back makes the
                    // player apply the new Sound Check value.
                    int32_t adjustment = 0;
                    if (track->iTunes_getManualAdjustment(adjustment)) {
                        track->iTunes_setManualAdjustment(adjustment < -99 ? adjustment + 1 : adjustment - 1);
                        trackStatus->setManualAdjustment(track, adjustment);
                    }

                    verifyPath = track->filePath(true, true, false);
                    trackStatus->setCommentRemoved(true);
                    if (albumStatus) albumStatus->setCommentRemoved(true);
                    _privateReportProgress(kProgressRefreshed, trackStatus, albumStatus);

                    if (message) message->removeFromScheduler();
                }

                playerPause.resume();

                jobDate = kelo::Date::now();
                trackStatus->setAnalyzingResultDate(jobDate);
                if (manualReset) trackStatus->setCachedManualAdjustmentDate(jobDate);
                model->setLibraryDirty(false);

                int readValues[iTunNORMTag::valueCount] = {};
                if (soundCheck && writtenThroughLibrary) {
                    unsigned long containerHint = 0;
                    if (SonelloWrittenTagHint::find(verifyPath, containerHint)) hint = containerHint;
                }
                if (soundCheck && firstLookKnown && !touched && !written) {
                    // Nothing was written: what the first look read is the file.
                    if (!firstLookHasText) throw iTunNORMTag::NoTagException();
                    std::copy(std::begin(firstLookValues), std::end(firstLookValues), readValues);
                } else if (soundCheck) {
                    auto verifyTag =
                        iTunNORMTag::instantiate(boost::filesystem::path(verifyPath.native()), hint, false, false);
                    trackStatus->setiTunNORMTagHint(hint);
                    if (!verifyTag->tagExists()) throw iTunNORMTag::NoTagException();
                    verifyTag->getValues(readValues);
                }
                if (soundCheck && written && valuesComputed && !silent) {
                    for (int i = 0; i < iTunNORMTag::valueCount; ++i)
                        if (readValues[i] != values[i]) throw iTunNORMTag::SaveErrorException();
                }
                if (soundCheck) trackStatus->setiTunNORMTagValues(readValues, jobDate);
                // After the last read of the file, which would set its access time.
                if (touched)
                    fileTimes.restore();
                else
                    fileTimes.dismiss();
                // After the times are put back: the stamps are the file as it stays.
                if (replayGain) SonelloReplayGainWriter::record(*trackStatus, verifyPath.string(), *replayGain);
                if (markerInPlace && track->control().keepsCommentsInFiles())
                    trackStatus->setMarkerFileStamp(SonelloTrackStatus::fileStampOf(verifyPath.string()));
                // Our own write, so that a later change by another program shows.
                if (touched) {
                    trackStatus->setWrittenFile(verifyPath);
                    if (auto library = track->library().lock()) library->trackFileWritten(*track);
                }
                // The values are in the file, but a track is adjusted only with
                // its marker; the next run adds a missing one.
                if (!commentInPlace) throw iTunNORMTag::SaveErrorException();
            } catch (...) {
                auto failure = std::current_exception();
                SonelloTrackStatus::TagFailure mapped = SonelloTrackStatus::tagFailureFor(failure);
                if (mapped.removesValues) {
                    trackStatus->cleariTunNORMTagValues(jobDate);
                    fileError = rememberedFileError;
                } else {
                    fileError = mapped.fileError;
                }
                error = mapped.error;
                state = mapped.state;
                systemError = FileWriteFailure::last();
                if (message) message->removeFromScheduler();
                kelo::Logger::wantedLogger()("Sonello: Adjusting failed with error %d/%d: %s", static_cast<int>(error),
                                             static_cast<int>(fileError), path.c_str());
            }
            playerPause.resume();

            trackStatus->setError(error);
            trackStatus->setFileError(fileError);
            trackStatus->setSystemError(systemError);
            trackStatus->setState(state);
            model->setLibraryDirty(false);
        }
    }

    endOnRecords(progressUnits, trackStatus, albumStatus);
}
