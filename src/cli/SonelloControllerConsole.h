#pragma once

#include "keloCore/String.h"
#include "portable/control/SonelloController.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DisplayMessage;
class DisplayProgress;
class SonelloLogFile;
class SonelloAutomaticAdjustmentJobManager;
class SonelloManualAdjustmentJobManager;
class SonelloModel;
class SonelloRemoveCommentsJobManager;

// The controller of the command-line front end: the user interface is a
// terminal. Status messages and progress become a progress bar on standard
// output when that is a terminal, and plain lines on standard error when it
// is not (so that results piped elsewhere stay clean). Alerts are printed on
// standard error. The tables have no rows here: their operations do nothing.
// Log lines go to the log file; with `verbose` they are echoed to standard
// error.
//
// run() performs the application's start-up on the core main loop and, once
// the library and the state are loaded, hands the controller to the
// command's work, so that the command line and the window go through the
// same controller.
struct SonelloConsoleSettings {
    // Holds the state file, the preferences and the log file instead of
    // the platform's folders (tests, users with several setups).
    std::filesystem::path stateDir;
    // The library file; empty: SONELLO_LIBRARY, else the default folder.
    std::filesystem::path libraryPath;
    // A music folder as the library instead of a library file.
    std::filesystem::path folderPath;
    // Echo the log to standard error.
    bool verbose = false;
    // No status messages or progress.
    bool quiet = false;
    // Begins every message on standard error ("sonello-cli groups").
    std::string commandName = "sonello-cli";
};

// What must be in place before the controller is constructed (its
// constructor writes the launch lines): the folders and the log file.
class SonelloConsoleSetup {
protected:
    explicit SonelloConsoleSetup(const SonelloConsoleSettings& settings);
    ~SonelloConsoleSetup();
    SonelloConsoleSetup(const SonelloConsoleSetup&) = delete;
    SonelloConsoleSetup& operator=(const SonelloConsoleSetup&) = delete;

    void _privateCloseLog();

    SonelloConsoleSettings _settings;
    std::unique_ptr<SonelloLogFile> _logFile;
    // The state folder can't be used: run() ends at once.
    bool _setupFailed = false;
};

class SonelloControllerConsole : private SonelloConsoleSetup, public SonelloController {
public:
    using Settings = SonelloConsoleSettings;

    // What a command does once the model is loaded (main thread). Returns the
    // exit status, or stillRunning when it ends the run later with finish().
    using Work = std::function<int(SonelloControllerConsole& console)>;
    static constexpr int stillRunning = -1;

    static std::shared_ptr<SonelloControllerConsole> create(const Settings& settings);
    explicit SonelloControllerConsole(const Settings& settings);
    ~SonelloControllerConsole() override;

    // Opens the log file, loads the library and the state as the application
    // does, then runs `work`; returns the exit status (1 when the library
    // can't be used). Call it once, on the main thread.
    int run(Work work);
    // Ends the run with this exit status (main thread).
    void finish(int status);

    const Settings& settings() const { return _settings; }
    // Where the log lines go; empty when the file could not be opened.
    const std::filesystem::path& logFilePath() const;
    // How many alerts were shown so far.
    int alertCount() const { return _alertCount; }

    // Standard output for results, with the progress line cleared first.
    FILE* results();
    // "COMMAND: text" and a line feed on standard error (progress line cleared first).
    void printError(const std::string& text);
    // Writes the pending changes of the model to the state file now.
    // Returns false (and says so on standard error) when that failed.
    bool saveNow();

    // Runs the command's work once loading succeeded; a failure is shown
    // at once and ends the run.
    void loadModelDidFinish(std::shared_ptr<void> result) override;

    // Told when an album processor's workers have all ended, also after a
    // stop (main thread): a command waits for this before it ends the run,
    // so that no file is left half-written.
    std::function<void(std::shared_ptr<SonelloAutomaticAdjustmentJobManager>)> onAlbumProcessorFinished;
    void albumProcessorDidFinish(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager) override;
    // The same for a manual adjustment and for a comment removal.
    std::function<void(std::shared_ptr<SonelloManualAdjustmentJobManager>)> onManualAdjustmentFinished;
    void manualAdjustmentDidFinish(std::shared_ptr<SonelloManualAdjustmentJobManager> manager) override;
    std::function<void(std::shared_ptr<SonelloRemoveCommentsJobManager>)> onRemoveCommentsFinished;
    void removeCommentsDidFinish(std::shared_ptr<SonelloRemoveCommentsJobManager> manager) override;

    // -- the terminal's user interface
    void displayVersionCheckResults(std::shared_ptr<VersionCheck> check) override;
    void openMainWindow(bool showLicenseAgreement, bool installDebugMenu) override;
    void openQuickStartGuide() override;
    void showiTunesInitializationFailed(iTunesInitializationResult result) override;

    void tracksTable_reload(std::shared_ptr<SonelloListItem> item) override;
    void tracksTable_scrollToVisible(std::shared_ptr<SonelloListItem> item) override;
    void tracksTable_select(const std::vector<std::shared_ptr<SonelloListItem>>& items) override;
    void tracksTable_selectionChanged() override;
    int tracksTable_rowForItem(std::shared_ptr<SonelloListItem> item) override;
    std::shared_ptr<SonelloListItem> tracksTable_itemAtRow(int row) override;
    void tracksTable_updateSortIndicator() override;

    void welcomeview_show(bool show) override;
    void statusText_set(kelo::String text) override;
    void groupButtons_setEnabled(bool addEnabled, bool deleteEnabled) override;
    void groupOptions_update() override;
    void groupsTable_reload() override;
    void groupsTable_select(std::shared_ptr<SonelloGroup> group) override;
    void groupsTable_selectionChanged() override;
    void groupsTable_startEditingGroupName() override;
    void preferences_close() override;

    void startStopButton_setEnabled(bool enabled) override;
    void startStopButton_animate(bool animate) override;
    void searchString_set(kelo::String text, bool enabled) override;
    void tachoView_update() override;
    void tachoView_updateLabel(kelo::String label, bool enabled) override;

    void displayMessage(std::shared_ptr<DisplayMessage> message) override;
    void displayProgress(std::shared_ptr<DisplayProgress> progress, bool restart) override;
    void displayAlert(kelo::String title, kelo::String message, kelo::String button, bool flag) override;

    void playFinishedSound() override;
    void sendProcessingTracksFinishedNotification() override;
    void sendRemoveCommentsFinishedNotification() override;

    // The status line the window would show under the tables.
    const kelo::String& statusText() const { return _statusText; }

    // The text with its line breaks and tabs as blanks: one status line, or
    // one column of tab-separated results.
    static std::string singleLine(const kelo::String& text);

    // The text of one progress display line for a terminal `width` columns
    // wide: the message, a bar (a moving marker when indeterminate), the
    // percentage and, once measured, the speed as a factor of real time.
    static std::string progressLine(const std::string& line1, const std::string& line2, double progress,
                                    double speedFactor, int width, int tick);

private:
    // Redraws the progress line (terminal) or prints a plain line (otherwise).
    void _privateShowStatus(bool restart);
    void _privateClearStatusLine();

    Work _work;
    int _exitStatus = 0;
    bool _finished = false;
    int _alertCount = 0;

    // What the status display shows.
    bool _terminal = false;
    std::shared_ptr<DisplayMessage> _message;
    std::shared_ptr<DisplayProgress> _progress;
    bool _statusLineShown = false;
    double _lastDraw = 0.0;
    int _tick = 0;
    std::string _lastPlainLine;
    int _lastPlainPercent = -1;
    kelo::String _statusText;
};
