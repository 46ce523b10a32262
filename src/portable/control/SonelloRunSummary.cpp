/*
 * Notes each track's state before a run and, once the run has ended, gives each track an Outcome
 * by comparing with its record or comment afterwards. The constructor keeps, per track, the
 * record's Sound Check values, whether first-seen values are still missing, and the ReplayGain
 * texts. For a comment removal it also keeps whether the marker was present. finish() builds one
 * entry per track by kind, counting outcomes in _counts indexed by the Outcome's value;
 * finishWith() takes ready-made entries instead.
 */
#include "portable/control/SonelloRunSummary.h"

#include "keloCore/Localization.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/soundcheck/AdjustedComment.h"

#include <algorithm>
#include <cstring>

namespace {

// Three states, so a comment that can't be read is never taken for one without the marker. It is
// stored as an int in Before::marker.
enum Marker { MarkerUnreadable, MarkerAbsent, MarkerPresent };

Marker markerOf(const std::shared_ptr<iTunesTrack>& track) {
    kelo::String comment;
    if (!track->iTunes_getComments(comment)) return MarkerUnreadable;
    kelo::CFRange range;
    return findAdjustedCommentInString(comment, range) ? MarkerPresent : MarkerAbsent;
}

// A failure the record tells: its localized error string and both codes, with fromRecord set.
SonelloRunSummary::Entry failure(const std::shared_ptr<iTunesTrack>& track, const SonelloTrackStatus& status) {
    return {track, SonelloRunSummary::Outcome::Failed, status.localizedErrorString(), true, status.error(),
            status.fileError()};
}

// A failure the record doesn't tell: a localized key as the reason and no codes.
SonelloRunSummary::Entry failure(const std::shared_ptr<iTunesTrack>& track, const char* key) {
    return {track, SonelloRunSummary::Outcome::Failed, kelo::String::localized(key), false, 0, 0};
}

}  // namespace

std::shared_ptr<SonelloRunSummary> SonelloRunSummary::begin(Kind kind, const std::shared_ptr<SonelloModel>& model,
                                                            std::vector<std::shared_ptr<iTunesTrack>> tracks) {
    // The constructor is private, so make_shared can't reach it and the pointer is built with new.
    return std::shared_ptr<SonelloRunSummary>(new SonelloRunSummary(kind, model, std::move(tracks)));
}

SonelloRunSummary::SonelloRunSummary(Kind kind, const std::shared_ptr<SonelloModel>& model,
                                     std::vector<std::shared_ptr<iTunesTrack>> tracks)
    : _kind(kind), _model(model), _tracks(std::move(tracks)) {
    _before.resize(_tracks.size());
    for (size_t i = 0; i < _tracks.size(); ++i) {
        Before& before = _before[i];
        // Processing creates the record now so that the comparison afterwards
        // has a record on both sides.
        if (auto status = _model->statusLibrary()->statusForTrack(_tracks[i], _kind == Kind::Processing)) {
            before.hasValues = status->iTunNORMTagValues(before.values);
            // The backup is only tested for presence. A record with no backup counts as first seen
            // unless it notes that the file had no tag when first seen.
            int backup[10];
            before.firstSeen = !status->iTunNORMTagValuesBackup(backup) && !status->hadNoTagWhenFirstSeen();
            std::string stamp;
            status->replayGainTags(before.replayGain, stamp);
        }
        // For other kinds, marker stays 0, which is MarkerUnreadable, and is never read.
        if (_kind == Kind::CommentRemoval) before.marker = markerOf(_tracks[i]);
    }
}

// Everything is recomputed, so a second call replaces the first result.
void SonelloRunSummary::finish(int analyzedCount, bool stopped) {
    _entries.clear();
    _counts.fill(0);
    int withResult = 0;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        Entry entry;
        switch (_kind) {
        case Kind::Processing: entry = _privateProcessingEntry(_tracks[i], _before[i], stopped, withResult); break;
        case Kind::ManualAdjustment: entry = _privateManualEntry(_tracks[i]); break;
        case Kind::CommentRemoval: entry = _privateCommentEntry(_tracks[i], _before[i], stopped); break;
        // A restore finished this way checks nothing per track: every track is NotDone after a
        // stop, otherwise Unchanged.
        case Kind::Restore: entry = {_tracks[i], stopped ? Outcome::NotDone : Outcome::Unchanged, kelo::String(), false, 0, 0}; break;
        }
        // _counts has one slot for each of the 8 outcomes.
        ++_counts[static_cast<size_t>(entry.outcome)];
        _entries.push_back(std::move(entry));
    }
    // A track with a result was either decoded now or kept as still valid.
    _analyzed = _kind == Kind::Processing ? std::min(analyzedCount, withResult) : 0;
    _skipped = _kind == Kind::Processing ? withResult - _analyzed : 0;
}

void SonelloRunSummary::finishWith(std::vector<Entry> entries) {
    _counts.fill(0);
    // The entries are not checked against the tracks; their outcomes alone set the counts.
    _analyzed = _skipped = 0;
    _entries = std::move(entries);
    for (const auto& entry : _entries) ++_counts[static_cast<size_t>(entry.outcome)];
}

// The caller's buffer must hold the whole array of 10 ints, which is copied in one piece.
bool SonelloRunSummary::valuesBefore(size_t index, int* values) const {
    if (index >= _before.size() || !_before[index].hasValues) return false;
    std::memcpy(values, _before[index].values, sizeof _before[index].values);
    return true;
}

SonelloRunSummary::Entry SonelloRunSummary::_privateProcessingEntry(const std::shared_ptr<iTunesTrack>& track,
                                                                    const Before& before, bool stopped,
                                                                    int& withResult) const {
    std::shared_ptr<SonelloTrackStatus> status = _model->statusLibrary()->statusForTrack(track, true);
    // After a stop, a track whose adjustment never ran still has the state
    // the run started it with: not reached.
    if (stopped && (!status || status->state() == SonelloStatus::StateNone))
        return {track, Outcome::NotDone, kelo::String(), false, 0, 0};
    // Failed tracks return before the result count, so they never add to withResult.
    if (status && status->hasFailed()) return failure(track, *status);
    int values[10] = {};
    const bool hasValues = status && status->iTunNORMTagValues(values);
    if (status && status->hasAnalyzingResult()) ++withResult;
    ReplayGainTags::Texts replayGain;
    std::string stamp;
    if (status) status->replayGainTags(replayGain, stamp);
    // Adjusted when the record now holds values that differ from before (or there were none
    // before), or when the ReplayGain texts changed.
    const bool changed = (hasValues && (!before.hasValues || std::memcmp(values, before.values, sizeof values) != 0)) ||
                         replayGain != before.replayGain;
    return {track, changed ? Outcome::Adjusted : Outcome::Unchanged, kelo::String(), false, 0, 0};
}

SonelloRunSummary::Entry SonelloRunSummary::_privateManualEntry(const std::shared_ptr<iTunesTrack>& track) const {
    std::shared_ptr<SonelloTrackStatus> status = _model->statusLibrary()->statusForTrack(track, false);
    // A track without a record is treated like StateNone and ends as NotDone.
    switch (status ? status->state() : SonelloStatus::StateNone) {
    case SonelloStatus::StateSuccess: return {track, Outcome::Adjusted, kelo::String(), false, 0, 0};
    case SonelloStatus::StateError: return failure(track, *status);
    // Written, but reading it back found no tag.
    case SonelloStatus::StateNoTag: return failure(track, KELO_LOCALIZABLE("RunSummary_NoTagAfterWriting"));
    case SonelloStatus::StateNone: break;
    }
    return {track, Outcome::NotDone, kelo::String(), false, 0, 0};
}

SonelloRunSummary::Entry SonelloRunSummary::_privateCommentEntry(const std::shared_ptr<iTunesTrack>& track,
                                                                 const Before& before, bool stopped) const {
    const Marker after = markerOf(track);
    // Checked in order: absent before and after is NoMarker. Absent only after is MarkerRemoved,
    // even when it was unreadable before. Unreadable after is a failure. A marker still present is
    // NotDone after a stop, otherwise a failure.
    if (before.marker == MarkerAbsent && after == MarkerAbsent) return {track, Outcome::NoMarker, kelo::String(), false, 0, 0};
    if (after == MarkerAbsent) return {track, Outcome::MarkerRemoved, kelo::String(), false, 0, 0};
    if (after == MarkerUnreadable) return failure(track, KELO_LOCALIZABLE("RunSummary_CommentUnreadable"));
    if (stopped) return {track, Outcome::NotDone, kelo::String(), false, 0, 0};
    return failure(track, KELO_LOCALIZABLE("RunSummary_CommentNotWritten"));
}
