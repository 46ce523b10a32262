#pragma once

#include "keloCore/String.h"
#include "portable/control/SonelloRunSummary.h"
#include "portable/online/VersionCheckDelegate.h"
#include "portable/platformwrapper/ThreadCallable.h"
#include "portable/presentation/SortOptions.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class DisplayMessage;
class DisplayProgress;
class iTunesTrack;
class JobManager;
class ScheduledTimer;
class SleepPreventer;
class SonelloAlbum;
class SonelloAutomaticAdjustmentJobManager;
class SonelloGroup;
class SonelloGroupOptionsController;
class SonelloGroupsTableController;
class SonelloListItem;
class SonelloManualAdjustmentJobManager;
class SonelloModel;
class SonelloRemoveCommentsJobManager;
class SonelloStatusUpdaterJobManager;
class SonelloTracksTableController;
class TachoController;
class VersionCheck;

// The application controller. It owns the model and the presentation
// controllers, drives the start-up and the processing commands, and reaches
// the user interface only through the abstract operations below, which a
// platform adapter (the window's, or the console's) implements. Everything
// here runs on the main thread, except the loading thread.
//
// Start-up, as an adapter drives it: construct (into a shared pointer),
// init(), then loadModel(nullptr) once the main loop runs. The library loads
// on the thread "Load"; loadModelDidFinish() reports the result on the main
// thread (loadingResult() keeps it), and 1.0 s later a failure is shown with
// showiTunesInitializationFailed(), or, after the newsletter question, the
// quick-start guide, statistics and update check follow.
class SonelloController : public ThreadCallable<SonelloController>, public VersionCheckDelegate {
public:
    // The result of loading the library.
    enum iTunesInitializationResult : int {
        iTunesInitializationOK = 0,  // loaded, with at least one track
        iTunesNotInstalled = 1,      // the library cannot be loaded at all
        iTunesTooOld = 2,            // the player is too old
        iTunesXMLError = 3,          // the library file is missing or not a valid property list
        iTunesLibraryEmpty = 4,      // loaded, but without tracks
        StateFolderInUse = 5,        // another program holds the state folder
        StateFileUnusable = 6,       // something other than a state file is in its place
    };

    SonelloController();
    SonelloController(const SonelloController&) = delete;
    SonelloController& operator=(const SonelloController&) = delete;
    ~SonelloController() override;

    // -- start-up and update check

    // Makes the presentation controllers, disables the start/stop button and
    // selects no group.
    virtual void init();
    // Reads the preferences, opens the main window and starts loading the
    // library on the thread "Load". The parameter is handed on unchanged
    // (adapters pass an empty one).
    void loadModel(std::shared_ptr<void> parameter);
    // The loading thread's report; the parameter points to an int holding an
    // iTunesInitializationResult. Adapters that override it call this one.
    virtual void loadModelDidFinish(std::shared_ptr<void> result);
    // The update check's report (main thread).
    void versionCheckFinished(std::shared_ptr<VersionCheck> check) override;

    // -- abstract user-interface operations

    // Shows the result of an update check (failed, no update, or the offer).
    virtual void displayVersionCheckResults(std::shared_ptr<VersionCheck> check) = 0;
    // Shows the main window; first the licence agreement if asked (the
    // application ends if it is declined: the adapter then calls
    // setApplicationEnding() before it returns); adds the debug menu if asked.
    virtual void openMainWindow(bool showLicenseAgreement, bool installDebugMenu) = 0;
    // The application is ending: a declined licence is not recorded and no
    // library is loaded.
    void setApplicationEnding() { _applicationEnding = true; }
    bool isApplicationEnding() const { return _applicationEnding; }
    virtual void openQuickStartGuide() = 0;
    // Tells the user in a modal alert why the library cannot be used, then
    // ends the application.
    virtual void showiTunesInitializationFailed(iTunesInitializationResult result) = 0;

    // Redisplays one item, or the whole table for an empty item, keeping the selection.
    virtual void tracksTable_reload(std::shared_ptr<SonelloListItem> item) = 0;
    // Scrolls so that the item's row is visible; nothing if it has no row.
    virtual void tracksTable_scrollToVisible(std::shared_ptr<SonelloListItem> item) = 0;
    // Selects exactly these rows (none: deselects all).
    virtual void tracksTable_select(const std::vector<std::shared_ptr<SonelloListItem>>& items) = 0;
    // Reads the table's selection into the tracks table controller; a change
    // made by the user counts as user interaction.
    virtual void tracksTable_selectionChanged() = 0;
    // The item's row, negative if it has none.
    virtual int tracksTable_rowForItem(std::shared_ptr<SonelloListItem> item) = 0;
    virtual std::shared_ptr<SonelloListItem> tracksTable_itemAtRow(int row) = 0;
    // Shows selectedPrimarySortCriterium() and sortingDescending() in the header.
    virtual void tracksTable_updateSortIndicator() = 0;

    virtual void welcomeview_show(bool show) = 0;
    // The status line under the tables.
    virtual void statusText_set(kelo::String text) = 0;
    virtual void groupButtons_setEnabled(bool addEnabled, bool deleteEnabled) = 0;
    // Redisplays the options of the selected group.
    virtual void groupOptions_update() = 0;
    // Redisplays the groups table and reselects the selected group.
    virtual void groupsTable_reload() = 0;
    // Selects that group's row (empty: none).
    virtual void groupsTable_select(std::shared_ptr<SonelloGroup> group) = 0;
    // Reads the groups table's selection into the groups table controller; a
    // change made by the user counts as user interaction.
    virtual void groupsTable_selectionChanged() = 0;
    virtual void groupsTable_startEditingGroupName() = 0;
    virtual void preferences_close() = 0;

    virtual void startStopButton_setEnabled(bool enabled) = 0;
    virtual void startStopButton_animate(bool animate) = 0;
    virtual void searchString_set(kelo::String text, bool enabled) = 0;
    // Redraws the speedometer.
    virtual void tachoView_update() = 0;
    virtual void tachoView_updateLabel(kelo::String label, bool enabled) = 0;
    // Keeps the computer from idle sleep while work runs, through the
    // platform's SleepPreventer; an adapter overrides them only if it must.
    virtual void startPreventSleep();
    virtual void stopPreventSleep();

    // Shows the message's two lines with a progress display; an empty
    // message hides the display.
    virtual void displayMessage(std::shared_ptr<DisplayMessage> message) = 0;
    // Updates the progress value (empty: hides the display); with `restart`,
    // restarts the display with its current two lines. Animates the
    // application icon while the progress belongs to a foreground process.
    virtual void displayProgress(std::shared_ptr<DisplayProgress> progress, bool restart) = 0;
    // A non-blocking alert attached to the main window.
    virtual void displayAlert(kelo::String title, kelo::String message, kelo::String button, bool flag) = 0;

    // Whether the tracks table may scroll along with processing: not while
    // the user touched a table in the last 10 seconds, and only where the
    // work's order is the displayed order (not in manual groups, not under
    // another sort order). Adapters may refuse further.
    virtual bool autoscrollAllowed();

    // Signals the end of processing by sound and by asking for attention.
    virtual void playFinishedSound() = 0;
    // The desktop notification "Finished Processing Titles".
    virtual void sendProcessingTracksFinishedNotification() = 0;
    // The desktop notification "Finished Removing Comments".
    virtual void sendRemoveCommentsFinishedNotification() = 0;

    // Sets a track's level (album empty) or an album's (track empty) from
    // the tracks table's slider, rounded to tenths of a dB. A preview
    // replaces the running preview; a final run is not interrupted (false
    // while it runs). True when jobs were started.
    virtual bool startManualAdjustment(std::shared_ptr<SonelloAlbum> album, std::shared_ptr<iTunesTrack> track,
                                       double decibels, bool isFinal);
    virtual void stopManualAdjustment();

    // -- reports of the processing managers and the status updater (main thread)

    // Redraws the track's row (its album's row for a single-track album)
    // when the track is in the selected group.
    virtual void trackChanged(std::shared_ptr<iTunesTrack> track);
    // Redraws the album's row when the album is in the selected group.
    virtual void albumChanged(std::shared_ptr<SonelloAlbum> album);
    // The measured processing speed (seconds of audio per second, -1 while
    // unknown), for the speedometer. Any thread.
    virtual void setProcessingSpeed(double speedFactor);
    // A run has ended, completed or cancelled (the manager's wasCancelled()).
    virtual void albumProcessorDidFinish(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager);
    virtual void manualAdjustmentDidFinish(std::shared_ptr<SonelloManualAdjustmentJobManager> manager);
    virtual void removeCommentsDidFinish(std::shared_ptr<SonelloRemoveCommentsJobManager> manager);

    // -- processing commands (main thread)

    using SelectionMode = SonelloAutomaticAdjustmentJobManager::SelectionMode;

    // Analyses and adjusts what the mode chooses. With nothing to do, an
    // alert says why and false is returned.
    // `dryRun`: analyse and work out the changes, write no file.
    bool startAlbumProcessor(SelectionMode mode, bool dryRun = false);
    void stopAlbumProcessor();
    // Whether the start command of this mode can be used: to stop a run of
    // the same mode, or to start one when nothing else runs (with `strict`,
    // only when the mode finds an automatic group, and selected rows for
    // the selection mode).
    bool canStartStopProcessing(SelectionMode mode, bool strict) const;
    kelo::String startStopProcessingMenuItemTitle() const;
    // Forgets analysis results: of the selected rows' tracks, or all.
    void clearAnalyzingResults(bool selectionOnly);

    // Takes the adjustment marker out of the comments of the selected rows'
    // tracks (an album row counts as its tracks). The selection is widened
    // to those tracks in the table. False, without an alert, when nothing is
    // selected.
    bool startRemoveComments();
    void stopRemoveComments();
    // To stop a running comment removal, or to start one on selected rows
    // while no other processing runs.
    bool canStartStopRemoveComments() const;
    kelo::String startStopRemoveCommentsMenuItemTitle() const;

    // -- restoring the first-seen values (main thread)

    // Gives the selected rows' tracks (an album row counts as its tracks)
    // the Sound Check values their files had when first seen; the table
    // selects the tracks the run covers. One file per turn of the main loop,
    // so the window stays usable and a stop is noticed between files.
    // `force`: also files that another program changed since they were
    // written. False when nothing is selected or other work runs.
    bool startRestore(bool force = false);
    // The same for these tracks (the ones a restore skipped, say).
    bool startRestoreOfTracks(std::vector<std::shared_ptr<iTunesTrack>> tracks, bool force);
    // The tracks not reached yet are left as they are.
    void stopRestore();
    bool isRestoring() const { return static_cast<bool>(_restoreRun); }
    // Rows are selected and no other work runs.
    bool canRestore() const;
    // A restore has ended (stopped or not); `summary` tells each track's
    // outcome. Adapters show what was skipped or failed.
    virtual void restoreDidFinish(std::shared_ptr<SonelloRunSummary> summary);

    // -- the record of the last run (main thread)

    // Whether processing, final manual adjustments and comment removals keep
    // a summary (restores always do); the window turns it on for its report.
    void setKeepsRunSummaries(bool keep) { _keepsRunSummaries = keep; }
    // The last run that ended: processing, a final manual adjustment, a
    // comment removal or a restore. Empty before the first, and while a run
    // goes on.
    std::shared_ptr<SonelloRunSummary> lastRunSummary() const;
    // Writes the last run's report, one row per track, to `file`: CSV, or
    // JSON lines when its name ends in ".jsonl". False with `error` set when
    // there is no run to report or the file could not be written.
    bool saveRunReport(const std::filesystem::path& file, std::string& error) const;

    // -- the status updater (main thread)

    // The background reader of the tracks' Sound Check values: made and
    // started on the first call (endless, two workers), then running until
    // stopStatusUpdater(). Made once the library has loaded, so that the
    // tracks that the processing commands reset are read again.
    std::shared_ptr<SonelloStatusUpdaterJobManager> statusUpdater();
    // Cancels and forgets the status updater (at termination). Its workers
    // end soon after; an adapter that ends the process lets them (the manager
    // goes away once they have).
    void stopStatusUpdater();
    // Before the table draws a track's row, or a multiple-track album's:
    // queues a check of the values unless one was queued before. While
    // processing runs and the table follows it, the checks wait (the updater
    // is paused), so that the work gets the processors.
    void updateTrackIfNeeded(std::shared_ptr<iTunesTrack> track);
    void updateTracksOfAlbumIfNeeded(std::shared_ptr<SonelloAlbum> album);
    // -- ending the application (main thread)
    // The first step: the status updater stops. Serve the main loop until the
    // returned test is true (its workers, which wait for work until then,
    // have ended), then saveModelNow().
    std::function<bool()> beginTermination();
    // Writes the model's pending changes to the state file now. False when
    // they are still pending afterwards (the file could not be written);
    // true without a current model (nothing to save).
    bool saveModelNow();

    // The status updater, or empty while none runs; never makes one.
    const std::shared_ptr<SonelloStatusUpdaterJobManager>& runningStatusUpdater() const { return _statusUpdater; }
    // The model's request to read a track again, on the main thread.
    void _privateTrackNeedsUpdateMainThreadCallback(std::shared_ptr<void> track);

    const std::shared_ptr<SonelloAutomaticAdjustmentJobManager>& albumProcessor() const { return _albumProcessor; }
    const std::shared_ptr<SonelloManualAdjustmentJobManager>& manualAdjustment() const { return _manualAdjustment; }
    const std::shared_ptr<SonelloRemoveCommentsJobManager>& commentRemoval() const { return _removeComments; }

    // -- start-up state, for adapters without a window

    // The result of loading (an iTunesInitializationResult), or -1 while the
    // library is still loading or loading has not started.
    int loadingResult() const { return _loadingResult; }
    // Set 1.0 s after loading ended, when the main window counts as ready.
    bool isMainWindowReady() const { return _mainWindowReady; }
    // Set when the newsletter question has been dealt with.
    bool isNewsletterDone() const { return _newsletterDone; }

    // "version (build)", as in the launch log line and the About window.
    static kelo::String appVersionAndBuildNumber();
    // Where the library is loaded from: the library file or the music folder
    // named on the command line (at most one of them), else what was chosen
    // in the window (the "LibraryPath" preference: a file or a folder), else
    // the platform's search for the library file.
    static void chooseLibraryLocation(const std::filesystem::path& libraryFile, const std::filesystem::path& folder);
    // Starts an update check, or marks the running one as asked for by the
    // user. False when no update host is set or the licence is not accepted
    // yet: nothing is sent and nothing will be shown (the menu command says
    // that the service is not configured).
    bool checkForUpdates(bool userInitiated);
    // The running update check, if any.
    const std::shared_ptr<VersionCheck>& runningVersionCheck() const { return _versionCheck; }
    // Sends the usage statistics now (when a statistics host is set) and
    // records the report in the preferences.
    void collectStatistics();
    // The newsletter command: opens the newsletter window unless it is open
    // or the service is not configured (a Newsletter::Start).
    int showNewsletter();
    // Online services send nothing before the licence of the running version
    // is accepted.
    bool onlineServicesAllowed() const;

    // -- owned objects

    const std::shared_ptr<SonelloModel>& model() const { return _model; }
    const std::shared_ptr<SonelloGroupsTableController>& groupsTableController() const {
        return _groupsTableController;
    }
    const std::shared_ptr<SonelloTracksTableController>& tracksTableController() const {
        return _tracksTableController;
    }
    const std::shared_ptr<SonelloGroupOptionsController>& groupOptionsController() const {
        return _groupOptionsController;
    }
    const std::shared_ptr<TachoController>& tachoController() const { return _tachoController; }
    // The application's progress, shown with the loading and processing messages.
    const std::shared_ptr<DisplayProgress>& progress() const { return _progress; }

    // Whether automatic processing, a manual adjustment, comment removal or a restore runs.
    bool isBusy() const;

    // -- selection, search and sort (of the groups table's selected group)

    std::shared_ptr<SonelloGroup> selectedGroup() const;
    void setSelectedGroup(const std::shared_ptr<SonelloGroup>& group, bool force);
    // A model with groups exists and a group is selected.
    bool isGroupSelected() const;
    // A group is selected and the tracks table's selection is not empty.
    bool areItemsSelected() const;
    // A copy of the tracks table's selection; empty without a selected group.
    std::vector<std::shared_ptr<SonelloListItem>> selectedItemsOfSelectedGroup() const;
    // The model and its preferences exist, and neither processing nor comment removal runs.
    bool canShowPreferences() const;

    // Writes everything known about each selected row of the tracks table to
    // the log: a track row or single-track album as its track, any other
    // album row as the album.
    void debugOutput();
    // Writes the analysis figures as comma-separated values to the file
    // (replaced when it exists): the selected rows of the tracks table, or
    // without a selection every group's albums and tracks. False when the
    // file could not be written completely.
    bool debugCSVExport(const std::filesystem::path& path);

    // Sets the selected group's search text; with `reselect` the group is
    // selected again, which rebuilds the tracks table.
    void setSearchString(const kelo::String& text, bool reselect);
    void clearSearchString(bool reselect);

    // -1 without a selected group; else the first criterion of its sort
    // options, or the album criterion without options or criteria.
    int selectedPrimarySortCriterium() const;
    // The selected group's direction; false without group or options.
    bool sortingDescending() const;
    // Moves the criterion to the front of the selected group's sort
    // options (made with the album criterion when missing); a new primary
    // criterion sorts ascending.
    void setPrimarySortCriterium(iTunesTrackSortCriterium criterium);
    void toggleSortDirection();
    // A click on a column header: the current primary criterion flips the
    // direction, another one becomes primary.
    void setPrimarySortCriteriumOrToggleDirectionIfEqual(iTunesTrackSortCriterium criterium);

    void setDontShowQuickStartGuideAgain();

    // -- autoscroll, asked for by the processing managers (main thread)

    virtual void autoscrollToAlbum(std::shared_ptr<SonelloAlbum> album);
    virtual void autoscrollToTrack(std::shared_ptr<iTunesTrack> track);
    // Forgets the user's last touch and the scroll target (processing starts).
    void resetAutoscroll();
    // The user touched a table: no autoscroll for the next 10 seconds.
    void userInteractionOnTables();

    // Seconds after the last touch of a table during which nothing scrolls by itself.
    static constexpr double userInteractionSeconds = 10.0;
    // Seconds between a scroll request and the scroll; requests meanwhile merge.
    static constexpr double autoscrollDelaySeconds = 0.1;
    // Seconds between the end of loading and the next question to the user.
    static constexpr double continueAfterLoadingSeconds = 1.0;

protected:
    // Hand-offs to the online services during the start-up. The newsletter's
    // hand-off must lead to _privateNewsletterFinished() on the main thread
    // once the question has been dealt with.
    virtual void _privateBeginNewsletterHandling();
    virtual void _privateCollectStatistics();
    // Makes the album processor of a run, with its makers of analyze and
    // adjustment jobs.
    virtual std::shared_ptr<SonelloAutomaticAdjustmentJobManager> _privateMakeAlbumProcessor(SelectionMode mode);
    // The newsletter question has been dealt with (main thread).
    void _privateNewsletterFinished(std::shared_ptr<void> unused);

private:
    void _privateLoadPreferencesDidFinish(std::shared_ptr<void> parameter);
    void _privateLoadModelThreaded(std::shared_ptr<void> parameter);
    void _privateContinueAfterOpeningMainWindow(std::shared_ptr<void> result);
    void _privateContinueAfterNewsletter();
    // Hands the trusted CA file and time-out of the preferences to the
    // transfers started from now on.
    void _privateApplyNetworkSettings();
    void _privateUserInteractionTimerFired(std::shared_ptr<void> unused);
    void _privateAutoscrollTimerFired(std::shared_ptr<void> unused);
    void _privateAutoscrollToItem(const std::shared_ptr<SonelloGroup>& group,
                                  const std::shared_ptr<SonelloListItem>& item);
    // Hands a track whose record was reset to the status updater.
    void _privateTrackNeedsUpdate(const std::shared_ptr<iTunesTrack>& track);
    void _privateStartRun(JobManager& manager);
    void _privateEndRun(JobManager& manager);
    // The run summary of a run just started, kept when it ends.
    void _privateBeginRunSummary(SonelloRunSummary::Kind kind, std::vector<std::shared_ptr<iTunesTrack>> tracks);
    void _privateFinishRunSummary(SonelloRunSummary::Kind kind, int analyzedCount, bool stopped);
    // The tracks whose jobs the album processor was given.
    std::vector<std::shared_ptr<iTunesTrack>> _privateTracksOfProcessing(
        const SonelloAutomaticAdjustmentJobManager::Selection& selection);
    struct RestoreRun;
    void _privateRestoreNext(const std::shared_ptr<RestoreRun>& run);
    void _privateScheduleRestoreStep();
    void _privateEndRestore(bool stopped);
    // Routes the model's requests to read a track again to the status updater.
    void _privateInstallTrackNeedsUpdateHook();
    // Whether status checks must wait for the processing that the table follows.
    bool _privateStatusChecksMustWait();
    // The row that stands for the track in the group: its album's for an
    // album of one track, else its own.
    std::shared_ptr<SonelloListItem> _privateRowItemForTrack(const std::shared_ptr<SonelloGroup>& group,
                                                             const std::shared_ptr<iTunesTrack>& track);
    // The selected group's sort options, made with the album criterion when
    // missing. Call under the model lock.
    std::shared_ptr<SortOptions> _privateSortOptionsOfGroup(const std::shared_ptr<SonelloGroup>& group);

    std::shared_ptr<SonelloModel> _model;
    bool _mainWindowReady = false;
    bool _newsletterDone = false;
    std::shared_ptr<SonelloGroupsTableController> _groupsTableController;
    std::shared_ptr<SonelloTracksTableController> _tracksTableController;
    std::shared_ptr<SonelloGroupOptionsController> _groupOptionsController;
    std::shared_ptr<TachoController> _tachoController;
    std::shared_ptr<SonelloStatusUpdaterJobManager> _statusUpdater;
    std::shared_ptr<SonelloAutomaticAdjustmentJobManager> _albumProcessor;
    std::shared_ptr<SonelloManualAdjustmentJobManager> _manualAdjustment;
    std::shared_ptr<SonelloRemoveCommentsJobManager> _removeComments;
    std::shared_ptr<VersionCheck> _versionCheck;
    std::shared_ptr<ScheduledTimer> _userInteractionTimer;
    std::shared_ptr<SonelloGroup> _autoscrollGroup;
    std::shared_ptr<SonelloListItem> _autoscrollItem;
    std::shared_ptr<ScheduledTimer> _autoscrollTimer;
    std::shared_ptr<DisplayProgress> _progress;
    int _loadingResult = -1;
    std::unique_ptr<SleepPreventer> _sleepPreventer;
    bool _applicationEnding = false;
    bool _keepsRunSummaries = false;
    // The summary of the run going on, and that of the last one that ended.
    std::shared_ptr<SonelloRunSummary> _runSummary;
    std::shared_ptr<SonelloRunSummary> _lastRunSummary;
    std::shared_ptr<RestoreRun> _restoreRun;
};
