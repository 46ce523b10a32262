#pragma once

#include "portable/processing/SonelloAdjustmentJobManager.h"

#include <functional>
#include <memory>

class iTunesTrack;
class SonelloAlbum;

// One run of the tracks table's dB slider: writes a chosen Sound Check
// change into a track or into every track of an album. While the slider is
// dragged the runs are previews; the run started when it is released is
// final (and only a final run puts the marker into the comments).
class SonelloManualAdjustmentJobManager : public SonelloAdjustmentJobManager {
public:
    // Told about every track whose record was reset, so that the status
    // updater checks it again. May be empty.
    using TrackCallback = std::function<void(const std::shared_ptr<iTunesTrack>&)>;

    // `album`: the album of the row whose slider moved; empty for a track row.
    SonelloManualAdjustmentJobManager(std::shared_ptr<SonelloController> controller,
                                      std::shared_ptr<SonelloAlbum> album, bool isFinal);
    ~SonelloManualAdjustmentJobManager() override;

    const std::shared_ptr<SonelloAlbum>& album() const { return _album; }
    bool isFinal() const { return _isFinal; }

    // The change applied for a slider value: rounded to tenths of a dB,
    // halves away from zero.
    static double roundedChange(double dB);

    // The jobs of one slider movement, all with the rounded change: with a
    // track, one job for it (its album being the one that holds it in its
    // group); without, one per track of the manager's album, in album order.
    // The records of the album's tracks and of the album are reset first.
    // Before startWorking() only. Returns the number of jobs added.
    int addJobs(const std::shared_ptr<iTunesTrack>& track, double dB, const TrackCallback& trackNeedsUpdate);

    // A final run redraws its album; then the end is reported to the controller.
    void allJobsHaveFinishedMainThreadCallback() override;

private:
    const std::shared_ptr<SonelloAlbum> _album;
    const bool _isFinal;
};
