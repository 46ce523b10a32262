#pragma once

#include "portable/control/SonelloRunSummary.h"

#include <memory>
#include <vector>

class iTunesTrack;
class SonelloModel;

// Gives tracks back what their files had when this program first saw them:
// the first-seen Sound Check values are written back (or the text is taken
// out when the file had none), the marker line leaves the comment, and the
// record then shows the track as analysed, not adjusted; the analysis
// results stay, they are still valid.
//
// A file that another program changed since this program last wrote it (its
// Sound Check values, size or modification time are not what the record
// noted) is skipped unless `force` is set, so that nothing of that program's
// work is undone by mistake. Every write is a safe write; a failure leaves
// the file as it was and is reported as a failure. With the preference
// "keep file modification times" the file's times are put back.
//
// Works on the calling thread, one file at a time; the caller must not hold
// the model lock.
class SonelloRestorer {
public:
    // One entry per track, in order: Restored, Unchanged (nothing to give
    // back), Skipped or Failed with the reason.
    static std::vector<SonelloRunSummary::Entry> restore(const std::shared_ptr<SonelloModel>& model,
                                                         const std::vector<std::shared_ptr<iTunesTrack>>& tracks,
                                                         bool force);
    static SonelloRunSummary::Entry restoreTrack(const std::shared_ptr<SonelloModel>& model,
                                                 const std::shared_ptr<iTunesTrack>& track, bool force);
};
