/*
 * Keeps a track's ReplayGain texts in step with its record. needsWrite decides from the recorded
 * texts and the file's stamp whether a write is needed, and saves the file's own texts as the
 * backup before the first one. update writes the texts and reads them back. record stores texts
 * together with the file's current stamp.
 */
#include "portable/processing/SonelloReplayGainWriter.h"

#include "portable/library/iTunesLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloTrackStatus.h"

bool SonelloReplayGainWriter::enabled(const SonelloPreferences& preferences, const std::shared_ptr<SonelloModel>& model) {
    // Counts as a folder library only when both the model and its library exist; otherwise the
    // preference is asked for the player's-library case.
    const bool folder = model && model->library() && model->library()->isFolderLibrary();
    return preferences.writesReplayGain(folder);
}

bool SonelloReplayGainWriter::needsWrite(SonelloTrackStatus& status, const std::string& path,
                                         const ReplayGainTags::Texts& wanted) {
    ReplayGainTags::Texts stored, backup;
    std::string stamp;
    const bool haveBackup = status.replayGainBackup(backup);
    // A write is skipped only when a backup exists, the record holds texts equal to `wanted`, and
    // its stamp is non-empty and equals the file's current stamp. An empty stamp always leads to a
    // write.
    if (haveBackup && status.replayGainTags(stored, stamp) && ReplayGainTags::matches(stored, wanted) &&
        !stamp.empty() && stamp == SonelloTrackStatus::fileStampOf(path))
        return false;  // written before, and the file has not changed since
    // The backup is taken once; later calls keep the first one.
    if (!haveBackup) status.setReplayGainBackup(ReplayGainTags::read(boost::filesystem::path(path)));
    return true;
}

void SonelloReplayGainWriter::checkWritten(const std::string& path, const ReplayGainTags::Texts& wanted) {
    if (!ReplayGainTags::matches(ReplayGainTags::read(boost::filesystem::path(path)), wanted))
        throw ReplayGainTags::Failure("ReplayGain tags of " + path + ": they do not read back as written");
}

bool SonelloReplayGainWriter::update(SonelloTrackStatus& status, const std::string& path,
                                     const ReplayGainTags::Texts& wanted) {
    if (!needsWrite(status, path, wanted)) return false;
    // When the write reports that it did not happen, false is returned without the read-back
    // check.
    if (!ReplayGainTags::write(boost::filesystem::path(path), wanted)) return false;
    checkWritten(path, wanted);
    return true;
}

void SonelloReplayGainWriter::record(SonelloTrackStatus& status, const std::string& path,
                                     const ReplayGainTags::Texts& texts) {
    status.setReplayGainTags(texts, SonelloTrackStatus::fileStampOf(path));
}
