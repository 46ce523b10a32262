#pragma once

#include "portable/processing/SonelloAdjustmentJobManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class DisplayMessage;
class iTunesTrack;
class SonelloAlbum;
class SonelloGroup;
class SonelloGroups;
class SonelloPreferences;

// One automatic run: analyses and adjusts whole albums. It shows the run's
// message in the status line and one message per worker (each worker's jobs
// receive theirs as the per-thread object and fill in its second line),
// feeds the speedometer, counts the analysed tracks and reports the end of
// the run to the controller.
//
// The processing command fills it album by album (addJobsForSelection or
// addJobsForAlbum), sets the thread limit from "MaxCores" and calls
// startWorking().
class SonelloAutomaticAdjustmentJobManager : public SonelloAdjustmentJobManager {
public:
    // What a Start processes.
    enum SelectionMode : int {
        SelectionModeAll = 0,              // every automatic group
        SelectionModeGroup = 1,            // the selected group, if automatic
        SelectionModeSelection = 2,        // the albums of the selected rows of the selected group
        SelectionModeiTunesSelection = 3,  // the albums with a track selected in the player
    };

    // Makes the analyze or the adjustment job of one track.
    using JobFactory = std::function<std::shared_ptr<Job>(const std::shared_ptr<SonelloAutomaticAdjustmentJobManager>&,
                                                          const std::shared_ptr<SonelloGroup>&,
                                                          const std::shared_ptr<SonelloAlbum>&,
                                                          const std::shared_ptr<iTunesTrack>&)>;
    // Told about every track whose record was reset, so that the status
    // updater checks it again. May be empty.
    using TrackCallback = std::function<void(const std::shared_ptr<iTunesTrack>&)>;

    // What the user has selected, as far as the mode needs it.
    struct Selection {
        // SelectionModeGroup and SelectionModeSelection: the selected group.
        std::shared_ptr<SonelloGroup> selectedGroup;
        // SelectionModeSelection: the albums of the selected rows, in order.
        std::vector<std::shared_ptr<SonelloAlbum>> selectedAlbums;
        // SelectionModeiTunesSelection: the tracks selected in the player.
        std::vector<std::shared_ptr<iTunesTrack>> playerSelection;
    };

    // The keys of the alert that tells why a Start found nothing to do.
    struct EmptyAlert {
        const char* title;
        const char* message;
    };

    SonelloAutomaticAdjustmentJobManager(std::shared_ptr<SonelloController> controller, SelectionMode mode);
    ~SonelloAutomaticAdjustmentJobManager() override;

    SelectionMode selectionMode() const { return _selectionMode; }

    // The makers of the real jobs, which the manager starts with.
    static JobFactory defaultAnalyzeJobFactory();
    static JobFactory defaultAdjustmentJobFactory();
    // Replaces the makers of the analyze and adjustment jobs (tests,
    // benchmarks); an empty maker keeps the one in place.
    void setJobFactories(JobFactory analyzeJob, JobFactory adjustmentJob);

    // The album's jobs: for an album of several tracks an opening progress
    // job, the analyze jobs, the adjustment jobs (each waiting for every
    // analyze job of the album) and a closing progress job that waits for
    // all of them; for one track its analyze job and its adjustment job.
    // The album's record and those of its tracks are reset first. Before
    // startWorking() only. Returns the jobs added, in the order added.
    std::vector<std::shared_ptr<Job>> addJobsForAlbum(const std::shared_ptr<SonelloGroup>& group, const std::shared_ptr<SonelloAlbum>& album,
                        const TrackCallback& trackNeedsUpdate);
    // Adds the jobs of every album that this run's mode chooses from the
    // groups and the selection, in table order; only automatic groups are
    // processed. Returns the first group processed (empty: none).
    std::shared_ptr<SonelloGroup> addJobsForSelection(const std::shared_ptr<SonelloGroups>& groups,
                                                      const Selection& selection,
                                                      const TrackCallback& trackNeedsUpdate);
    // Why nothing was found to do, for the alert.
    static EmptyAlert emptyAlert(SelectionMode mode, const Selection& selection);

    // Shows the run's message and starts the workers.
    void startWorking() override;
    // A worker's message: "Processing Tracks" at priority 3, not yet shown.
    std::shared_ptr<void> createPerThreadObject() override;
    void threadHasStarted(std::shared_ptr<void> perThreadObject) override;
    void threadWillEnd(std::shared_ptr<void> perThreadObject) override;
    // Also moves the speedometer.
    void trackChanged(std::shared_ptr<iTunesTrack> track, bool scroll) override;
    // A dry run analyses what needs it and works out each track's change,
    // but writes nothing into any file. Before startWorking() only.
    void setDryRun(bool dryRun) { _dryRun = dryRun; }
    bool dryRun() const { return _dryRun; }
    // What a dry run would have written for a track.
    struct DryRunChange {
        double change = 0;  // dB
        bool hadValues = false;
        int valuesBefore[10] = {};
        int values[10] = {};
        bool wouldChange = false;  // whether the file would be written
        bool silent = false;       // too quiet to adjust: nothing would be written
    };
    // Any thread.
    void noteDryRunChange(int64_t persistentID, const DryRunChange& change);
    std::map<int64_t, DryRunChange> dryRunChanges();

    // Any thread: one more track analysed (decoded) in this run.
    void incrementAnalyzedCounter();
    int32_t analyzedCount();
    // Takes the run's message down, reports the end to the controller and
    // adds the analysed tracks to the preferences' counters.
    void allJobsHaveFinishedMainThreadCallback() override;

    // The messages the run shows now (the run's and the workers').
    std::set<std::shared_ptr<DisplayMessage>> messages();

private:
    std::vector<std::shared_ptr<Job>> _privateAddAlbumJobs(const std::shared_ptr<SonelloGroup>& group, const std::shared_ptr<SonelloAlbum>& album,
                             const TrackCallback& trackNeedsUpdate);
    std::shared_ptr<SonelloAutomaticAdjustmentJobManager> _privateSelf();

    const SelectionMode _selectionMode;
    const std::shared_ptr<SonelloPreferences> _preferences;
    std::shared_ptr<DisplayMessage> _mainMessage;

    std::mutex _mutex;  // guards the three below
    std::set<std::shared_ptr<DisplayMessage>> _messages;
    int32_t _analyzedCount = 0;
    std::map<int64_t, DryRunChange> _dryRunChanges;
    bool _dryRun = false;

    JobFactory _analyzeJobFactory;
    JobFactory _adjustmentJobFactory;
};
