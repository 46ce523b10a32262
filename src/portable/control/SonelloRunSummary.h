#pragma once

#include "keloCore/String.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <memory>
#include <vector>

class iTunesTrack;
class SonelloModel;

// What one run did to each of its tracks, told apart the same way for every
// front end: the command line prints it at the end, the window shows it in
// its end-of-run notification and status line.
//
// begin() notes what the records (or, for a comment removal, the comments)
// say before the run starts; finish() compares once the run's workers have
// all ended. Main thread.
class SonelloRunSummary {
public:
    enum class Kind {
        Processing,        // analysis and automatic adjustment (Start)
        ManualAdjustment,  // the slider of a manual group
        CommentRemoval,    // the marker taken out of the comments
        Restore,           // the first-seen values given back
    };

    enum class Outcome {
        Adjusted,       // new Sound Check values were written
        Unchanged,      // processed, the values are as they were (or none)
        Failed,         // `reason` tells why
        NotDone,        // a stop left the track as it was (not reached)
        MarkerRemoved,  // the marker was in the comment and is gone
        NoMarker,       // the comment had no marker before either
        Restored,       // the first-seen values are back in the file
        Skipped,        // left alone on purpose; `reason` tells why
    };

    struct Entry {
        std::shared_ptr<iTunesTrack> track;
        Outcome outcome = Outcome::Unchanged;
        // For a failure: the localized reason and, when the record tells the
        // failure (`fromRecord`), its error and file-error codes.
        kelo::String reason;
        bool fromRecord = false;
        int32_t error = 0;
        int32_t fileError = 0;
    };

    // Before the run starts: `tracks` are those the run covers, each once.
    static std::shared_ptr<SonelloRunSummary> begin(Kind kind, const std::shared_ptr<SonelloModel>& model,
                                                    std::vector<std::shared_ptr<iTunesTrack>> tracks);

    // Once the run has ended. `analyzedCount`: the tracks the run decoded
    // (processing only; the analysis date is renewed by every adjustment, so
    // the records can't tell). `stopped`: the user stopped the run.
    void finish(int analyzedCount, bool stopped);
    // For a run whose operation tells each track's outcome itself (a
    // restore): `entries` in the order of the tracks.
    void finishWith(std::vector<Entry> entries);

    Kind kind() const { return _kind; }
    const std::vector<Entry>& entries() const { return _entries; }
    size_t trackCount() const { return _tracks.size(); }
    // The Sound Check values the track's record held before the run; false
    // when it held none. `index` as in entries().
    bool valuesBefore(size_t index, int* values) const;
    // Whether the track's file was first read during the run (its record
    // had no first-seen values yet): what it had before is then those.
    bool firstSeenDuringRun(size_t index) const { return index < _before.size() && _before[index].firstSeen; }

    // Processing: tracks with a result, decoded by this run or kept as still valid.
    int analyzed() const { return _analyzed; }
    int skipped() const { return _skipped; }
    int count(Outcome outcome) const { return _counts[static_cast<size_t>(outcome)]; }

    // No track failed and none was left undone.
    bool succeeded() const { return count(Outcome::Failed) == 0 && count(Outcome::NotDone) == 0; }

private:
    SonelloRunSummary(Kind kind, const std::shared_ptr<SonelloModel>& model,
                      std::vector<std::shared_ptr<iTunesTrack>> tracks);

    // What a track's record said, or whether its comment had the marker.
    struct Before {
        bool hasValues = false;
        bool firstSeen = true;
        int values[10] = {};
        // The ReplayGain texts last written or read, which alone level a
        // FLAC or Ogg file.
        std::map<std::string, std::string> replayGain;
        int marker = 0;
    };
    Entry _privateProcessingEntry(const std::shared_ptr<iTunesTrack>& track, const Before& before, bool stopped,
                                  int& withResult) const;
    Entry _privateManualEntry(const std::shared_ptr<iTunesTrack>& track) const;
    Entry _privateCommentEntry(const std::shared_ptr<iTunesTrack>& track, const Before& before, bool stopped) const;

    Kind _kind;
    std::shared_ptr<SonelloModel> _model;
    std::vector<std::shared_ptr<iTunesTrack>> _tracks;
    std::vector<Before> _before;
    std::vector<Entry> _entries;
    std::array<int, 8> _counts{};
    int _analyzed = 0;
    int _skipped = 0;
};
