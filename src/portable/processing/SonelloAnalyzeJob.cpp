/*
 * Runs the analysis of one track on a worker thread. work() checks whether the stored gain still
 * matches the file's bit rate, duration and sample rate. If it does not, work() refreshes the tag
 * values and calls _privateAnalyzeTrack, which decodes the file chunk by chunk into two channel
 * buffers and feeds a GainAnalysis; work() then writes the result or an error code into the
 * track's status record. _privateReportDecoderProgress reports progress as fractions of trackUnits
 * and albumUnits, and the two reported-so-far fields let work() top each share up to its full
 * value at the end. errorForAnalysisFailure turns each exception from _privateAnalyzeTrack into a
 * status error.
 */
#include "portable/processing/SonelloAnalyzeJob.h"

#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "keloCore/String.h"
#include "portable/analysis/AudioDecoder.h"
#include "portable/analysis/GainAnalysis.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

// Process-wide switch shared by all jobs; atomic so it can be set while worker threads read it.
std::atomic<bool> SonelloAnalyzeJob::_decodeOnly{false};

namespace {

// Rate the analysis is built for and at which song seconds are counted: a chunk of count samples
// is reported as count / 44100 seconds.
constexpr double kAnalysisRate = 44100.0;

// "Artist - Album - Name" for the log, leaving out what is empty.
std::string describeTrack(iTunesTrack& track) {
    kelo::String artist = track.artist();
    if (artist.isNull() || artist.length() == 0)
        artist = track.albumArtist();
    std::string text;
    for (const kelo::String& part : {artist, track.album(), track.name()}) {
        const std::string utf8 = part.stdString();
        if (utf8.empty())
            continue;
        if (!text.empty())
            text += " - ";
        text += utf8;
    }
    return text;
}

// Marks the model dirty; a failure to schedule the save must not end the job.
void markDirty(SonelloModel& model) {
    try {
        model.setLibraryDirty(false);
    } catch (...) {
    }
}

// The song counter of the run's progress goes down again however the
// analysis ends.
class SongInProgress {
public:
    // The constructor counts a song as started and the destructor as ended, so an exception thrown
    // by the analysis still ends the count; copying is deleted so one object cannot report the end
    // twice.
    explicit SongInProgress(DisplayProgress& progress) : _progress(progress) { _progress.startedProcessingSong(); }
    ~SongInProgress() { _progress.endedProcessingSong(); }
    SongInProgress(const SongInProgress&) = delete;
    SongInProgress& operator=(const SongInProgress&) = delete;

private:
    DisplayProgress& _progress;
};

}  // namespace

SonelloAnalyzeJob::SonelloAnalyzeJob(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager,
                                     std::shared_ptr<SonelloGroup> group, std::shared_ptr<SonelloAlbum> album,
                                     std::shared_ptr<iTunesTrack> track)
    : SonelloJob(manager, std::move(album), std::move(track)),
      _automaticManager(std::move(manager)),
      _group(std::move(group)) {
    // Kept in a field so that work() and the progress announced below agree on whether there is an
    // album record.
    _multiTrackAlbum = isMultiTrackAlbum();
    // Announces the full trackUnits and albumUnits; on its normal path work() reports exactly
    // these totals by the time it returns.
    addExpectedProgress(trackUnits, albumUnits);
}

SonelloAnalyzeJob::~SonelloAnalyzeJob() = default;

std::shared_ptr<Job> SonelloAnalyzeJob::create(const std::shared_ptr<SonelloAutomaticAdjustmentJobManager>& manager,
                                               const std::shared_ptr<SonelloGroup>& group,
                                               const std::shared_ptr<SonelloAlbum>& album,
                                               const std::shared_ptr<iTunesTrack>& track) {
    return std::make_shared<SonelloAnalyzeJob>(manager, group, album, track);
}

void SonelloAnalyzeJob::setDecodeOnly(bool decodeOnly) { _decodeOnly.store(decodeOnly); }

bool SonelloAnalyzeJob::decodeOnly() { return _decodeOnly.load(); }

int SonelloAnalyzeJob::progressImageIndex(double progress) {
    // floor(progress × count), clamped to 0..count−1: progress 1.0 gives the count itself and is
    // pulled back to the last image, and negative progress gives image 0.
    const double index = std::floor(progress * SonelloStatus::PROGRESS_IMAGE_COUNT);
    return static_cast<int>(std::clamp(index, 0.0, double(SonelloStatus::PROGRESS_IMAGE_COUNT - 1)));
}

int32_t SonelloAnalyzeJob::errorForAnalysisFailure(const std::exception_ptr& failure) {
    // Rethrows to classify the failure by its type; NoFileException and ProtectedException are
    // caught before the generic AudioDecoderException, so they keep their own codes even if they
    // derive from it.
    try {
        std::rethrow_exception(failure);
    } catch (const AudioDecoder::NoFileException&) {
        return SonelloStatus::ErrorFile;
    } catch (const AudioDecoder::ProtectedException&) {
        return SonelloStatus::ErrorProtected;
    } catch (const AudioDecoder::AudioDecoderException&) {
        return SonelloStatus::ErrorDecode;
    } catch (const GainAnalysis::GainAnalysisException&) {
        return SonelloStatus::ErrorAnalyze;
    } catch (...) {
        // Anything else (out of memory, a failed main-thread call) means the
        // file could not be decoded this time.
        return SonelloStatus::ErrorDecode;
    }
}

void SonelloAnalyzeJob::jobHasFinishedMainThreadCallback() {}

bool SonelloAnalyzeJob::_privateStoredResultIsValid(SonelloModel& model, SonelloTrackStatus& trackStatus) {
    // With no stored result there is nothing to reuse, so the track gets analysed.
    if (!trackStatus.hasAnalyzingResult())
        return false;
    bool valid = true;
    bool stored = false;
    // Reads one stored file property through a pointer-to-member getter and compares it with the
    // track's current value; a mismatch invalidates the result. All three checks run even after a
    // mismatch, so every missing property gets filled in.
    auto check = [&](bool (SonelloStatus::*has)(int32_t&) const, void (SonelloStatus::*set)(int32_t),
                     int32_t current) {
        int32_t value = 0;
        if ((trackStatus.*has)(value)) {
            if (value != current)
                valid = false;
        } else {
            // Results from before this property was kept: take the track's
            // value as the one they were measured with.
            (trackStatus.*set)(current);
            stored = true;
        }
    };
    check(&SonelloStatus::hasAnalyzedBitRate, &SonelloStatus::setAnalyzedBitRate, track()->bitRate());
    check(&SonelloStatus::hasAnalyzedTotalTime, &SonelloStatus::setAnalyzedTotalTime, track()->totalTime());
    check(&SonelloStatus::hasAnalyzedSampleRate, &SonelloStatus::setAnalyzedSampleRate, track()->sampleRate());
    // The model is marked at most once, however many properties were filled in.
    if (stored)
        markDirty(model);
    return valid;
}

void SonelloAnalyzeJob::work(std::shared_ptr<void> perThreadObject) {
    char threadName[32];
    // Names the thread after its worker number, such as "Ana3", truncated to fit the 32-byte
    // buffer.
    std::snprintf(threadName, sizeof threadName, "Ana%d", threadNumber());
    kelo::Logger::setCurrentThreadsName(threadName);

    // Without a manager, a private DisplayProgress takes the reports, so the code below never
    // checks for null.
    const std::shared_ptr<DisplayProgress> runProgress =
        _automaticManager ? _automaticManager->progress() : std::make_shared<DisplayProgress>();

    // The album may have left the model (groups changed, library reloaded)
    // since the run was planned.
    auto model = album() ? std::dynamic_pointer_cast<SonelloModel>(album()->stillUsed()) : nullptr;
    // The job still credits its track share to the run's progress before leaving, so the run's
    // total can reach its end; no status record is touched.
    if (!model || !track()) {
        runProgress->didMakeProgress(trackUnits);
        return;
    }
    const auto& library = model->statusLibrary();

    auto trackStatus = library->statusForTrack(track(), true);
    // Before anything here reads the file: a read may set its access time.
    if (model->preferences() && model->preferences()->keepFileTimes())
        trackStatus->noteTimesBeforeRun(track()->filePath(true, true, true));
    // The record's progress starts over at trackUnits and its processing count goes up; both are
    // settled again at the end of work().
    trackStatus->resetProgress();
    trackStatus->addExpectedProgress(trackUnits);
    trackStatus->addProcessingInstances(1);
    trackChanged(track(), true);

    std::shared_ptr<SonelloStatus> albumStatus;
    if (_multiTrackAlbum) {
        albumStatus = library->statusForAlbum(album(), true, false);
        albumStatus->addProcessingInstances(1);
        albumChanged(album(), true);
    }

    // A still-valid stored result skips decoding; the top-up below then credits the job's whole
    // share at once.
    if (!_privateStoredResultIsValid(*model, *trackStatus)) {
        auto message = std::static_pointer_cast<DisplayMessage>(perThreadObject);
        if (message) {
            // While the track is decoded, the worker's status line shows the localized prefix, the
            // track name and the suffix; it is taken down again after the outcome is stored.
            std::string text = kelo::String::localized("Analyzing[left]").stdString();
            text += track()->name().stdString();
            text += kelo::String::localized("Analyzing[right]").stdString();
            message->changeMessage2(kelo::String(text));
            message->addToScheduler();
        }

        // The file's Sound Check values, read again: the adjustment compares
        // against them, and a file that cannot be read is not analysed.
        if (trackStatus->updateiTunNORMTagValuesFromTrack(track(), true))
            markDirty(*model);
        const int32_t tagError = trackStatus->error();
        // An error state left by the tag refresh stops the analysis and becomes the analysing
        // error as well; a tag error alone does not prevent decoding.
        if (trackStatus->state() == SonelloStatus::StateError && tagError != SonelloStatus::ErrorTag) {
            trackStatus->setError(tagError);
            trackStatus->setAnalyzingError(tagError);
            trackStatus->setState(SonelloStatus::StateError);
        } else {
            double gain = 0;
            double peak = 0;
            int32_t failure = SonelloStatus::ErrorNone;
            // Taken before decoding, so the stored result is dated at its start.
            const kelo::Date started = kelo::Date::now();
            {
                // The inner scope ends the song count before the outcome is written to the record.
                SongInProgress song(*runProgress);
                try {
                    gain = _privateAnalyzeTrack(peak, albumStatus, trackStatus);
                } catch (...) {
                    failure = errorForAnalysisFailure(std::current_exception());
                }
            }
            if (failure != SonelloStatus::ErrorNone) {
                // A missing file keeps the file error the tag refresh stored.
                trackStatus->setError(failure);
                trackStatus->setAnalyzingError(failure);
                trackStatus->setState(SonelloStatus::StateError);
            } else if (stopRequested() || decodeOnly()) {
                trackStatus->setAnalyzingError(SonelloStatus::ErrorNone);
                trackStatus->setState(SonelloStatus::StateNone);
            } else {
                trackStatus->setAnalyzingResult(gain, peak, started);
                // The file properties are stored with the result so that
                // _privateStoredResultIsValid can later tell whether the file has changed.
                trackStatus->setAnalyzedBitRate(track()->bitRate());
                trackStatus->setAnalyzedTotalTime(track()->totalTime());
                trackStatus->setAnalyzedSampleRate(track()->sampleRate());
                markDirty(*model);
                trackStatus->setAnalyzingError(SonelloStatus::ErrorNone);
                trackStatus->setState(SonelloStatus::StateNone);
            }
        }

        if (message)
            message->removeFromScheduler();
    }

    // Whatever happened, the job's share of the progress is complete now.
    const double trackRest = trackUnits - _trackProgressReported;
    if (trackRest != 0) {
        runProgress->didMakeProgress(trackRest);
        trackStatus->didMakeProgress(trackRest);
    }
    _trackProgressReported = trackUnits;
    trackStatus->addProcessingInstances(-1);
    trackChanged(track(), _multiTrackAlbum);
    if (albumStatus) {
        // The same top-up for the album's 2 units, done only when this job has an album record.
        const double albumRest = albumUnits - _albumProgressReported;
        if (albumRest != 0)
            albumStatus->didMakeProgress(albumRest);
        _albumProgressReported = albumUnits;
        albumChanged(album(), false);
        albumStatus->addProcessingInstances(-1);
        albumChanged(album(), false);
    }
}

void SonelloAnalyzeJob::_privateReportDecoderProgress(double fraction, SonelloStatus* albumStatus,
                                                      SonelloTrackStatus& trackStatus) {
    // Reports are cumulative: the delta is the new total minus what was already reported. For
    // example, fraction 0.5 with 12 units reported gives 0.5 × 30 − 12 = 3 units.
    const double trackDelta = fraction * trackUnits - _trackProgressReported;
    if (trackDelta != 0) {
        if (_automaticManager)
            _automaticManager->progress()->didMakeProgress(trackDelta);
        // The track row is redrawn only when its progress image changes, not on every chunk.
        const int before = progressImageIndex(trackStatus.progress());
        trackStatus.didMakeProgress(trackDelta);
        if (progressImageIndex(trackStatus.progress()) != before)
            trackChanged(track(), false);
        _trackProgressReported += trackDelta;
    }
    if (albumStatus) {
        // The album share scales the same fraction to albumUnits; for example, 0.5 gives 1 of 2
        // units.
        const double albumDelta = fraction * albumUnits - _albumProgressReported;
        if (albumDelta != 0) {
            const int before = progressImageIndex(albumStatus->progress());
            albumStatus->didMakeProgress(albumDelta);
            if (progressImageIndex(albumStatus->progress()) != before)
                albumChanged(album(), false);
            _albumProgressReported += albumDelta;
        }
    }
}

double SonelloAnalyzeJob::_privateAnalyzeTrack(double& peak, std::shared_ptr<SonelloStatus> albumStatus,
                                               std::shared_ptr<SonelloTrackStatus> trackStatus) {
    // Two chunk buffers for this track; no other audio is held.
    auto left = std::make_unique<float[]>(bufferSamples);
    auto right = std::make_unique<float[]>(bufferSamples);

    // An empty path only skips the log line; the decoder is still asked to open it.
    const std::filesystem::path path = track()->filePath(true, true, true);
    if (!path.empty()) {
        const std::string line = "Sonello: Analyzing " + describeTrack(*track()) + " (" + path.string() + ") ...";
        kelo::Logger::wantedLogger()("%@", kelo::String(line));
    }

    // The expected length only serves the progress display.
    const long long expected = static_cast<long long>(track()->totalTime()) * 44100LL / 1000LL;
    auto decoder = AudioDecoder::create(boost::filesystem::path(path.string()), expected);
    // Read once, so a change of decodeOnly during the track cannot make the loop measure with no
    // analysis object.
    const bool measure = !decodeOnly();
    std::unique_ptr<GainAnalysis> analysis;
    if (measure)
        analysis = std::make_unique<GainAnalysis>(static_cast<long>(kAnalysisRate));

    const std::shared_ptr<DisplayProgress> runProgress =
        _automaticManager ? _automaticManager->progress() : std::shared_ptr<DisplayProgress>();
    float maxSample = 0;
    unsigned int count = 0;
    bool more = true;
    // The stop request is checked between chunks, so stopping takes effect within one chunk of
    // decoding.
    while (more && !stopRequested()) {
        // The decoder hands out one codec frame (about a thousand samples) per
        // call. The chunk is filled before it is measured and reported, so the
        // progress reports, their locks and their main-thread calls come once
        // per 65536 samples instead of once per frame.
        count = 0;
        while (more && count < bufferSamples) {
            unsigned int got = 0;
            // Each call writes after the samples already in the chunk and is given only the room
            // left, so a chunk never holds more than bufferSamples.
            more = decoder->getSamples(left.get() + count, right.get() + count, bufferSamples - count, &got);
            if (got == 0)
                break;  // nothing for a while: let the stop request be checked
            count += got;
        }
        // An empty chunk measures and reports nothing; the loop then checks for a stop again and,
        // while more is still true, asks the decoder again.
        if (count == 0)
            continue;
        // The analysis works on the 16-bit scale; it scales the decoder's
        // samples and finds the peak as it takes them in.
        if (measure)
            analysis->analyzeSamples(left.get(), right.get(), count, 32768.0f, maxSample);
        if (runProgress)
            runProgress->processedSongSeconds(count / kAnalysisRate);
        _privateReportDecoderProgress(decoder->progress(), albumStatus.get(), *trackStatus);
    }
    decoder->cleanup();

    double gain = 0;
    // After a stop, or in decode-only mode, the gain stays 0 and peak is left as the caller passed
    // it.
    if (!stopRequested() && measure) {
        gain = analysis->titleGain();
        peak = maxSample;
    }
    // Counted for stopped and decode-only runs as well, but not when decoding throws.
    if (_automaticManager)
        _automaticManager->incrementAnalyzedCounter();
    return gain;
}
