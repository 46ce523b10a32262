#pragma once

#include "portable/soundcheck/ReplayGainTags.h"

#include <memory>
#include <string>

class SonelloTrackStatus;
class SonelloModel;
class SonelloPreferences;

// Writes a track's ReplayGain texts beside its Sound Check value, from the
// same analysis, and keeps its record in step: the texts last read or
// written with the file as it was then, so that a file nobody changed is
// neither read nor written again, and the texts the file had before the
// first write (the backup a restore puts back).
class SonelloReplayGainWriter {
public:
    // Whether processing writes the tags: the preference, or the run's
    // choice (sonello-cli process --replaygain); unset, on for a folder of
    // music and off for a player's library file.
    static bool enabled(const SonelloPreferences& preferences, const std::shared_ptr<SonelloModel>& model);

    // Brings the file's texts to `wanted`. True when the file was rewritten.
    // Throws ReplayGainTags::Failure when it could not be read or written, or
    // a write did not read back as written (the file is then as it was, or
    // holds what was written but not confirmed). Call with the file's write
    // lock held.
    static bool update(SonelloTrackStatus& status, const std::string& path, const ReplayGainTags::Texts& wanted);

    // update() in two halves, for texts that ride along with another write of
    // the file's tag: whether the file needs them (its own texts are kept as
    // the backup first), and the check, after that write, that the file
    // holds them (throws ReplayGainTags::Failure when it does not).
    static bool needsWrite(SonelloTrackStatus& status, const std::string& path, const ReplayGainTags::Texts& wanted);
    static void checkWritten(const std::string& path, const ReplayGainTags::Texts& wanted);

    // Records that the file holds `texts` as it is now; call after the last
    // write of the job.
    static void record(SonelloTrackStatus& status, const std::string& path, const ReplayGainTags::Texts& texts);
};
