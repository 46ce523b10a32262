#pragma once

#include "keloCore/String.h"
#include "portable/control/SonelloController.h"

#include <QPointer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class MainWindow;
class QMessageBox;
class SleepPreventer;

struct SonelloGuiSettings {
    // Holds the state file, the preferences, the log and the window's
    // frame instead of the platform's folders.
    std::filesystem::path stateDir;
    // The library file; empty: SONELLO_LIBRARY, else the default folder.
    std::filesystem::path libraryPath;
    // A music folder as the library instead of a library file.
    std::filesystem::path folderPath;
    // Echo the log to standard error.
    bool verbose = false;
};

// What must be in place before the controller is constructed (its
// constructor writes the launch lines): the folders and the log file.
class SonelloGuiSetup {
protected:
    explicit SonelloGuiSetup(const SonelloGuiSettings& settings);
    ~SonelloGuiSetup();
    SonelloGuiSetup(const SonelloGuiSetup&) = delete;
    SonelloGuiSetup& operator=(const SonelloGuiSetup&) = delete;
    void _privateCloseLog();

    SonelloGuiSettings _settings;
    std::filesystem::path _logFilePath;
    FILE* _logFile = nullptr;
};

// The window's adapter of the application controller: every abstract
// user-interface operation of the controller becomes a change of the main
// window, a sheet, a notification or a window-icon frame. Main thread.
class SonelloControllerQt : private SonelloGuiSetup, public SonelloController {
public:
    using Settings = SonelloGuiSettings;

    explicit SonelloControllerQt(const Settings& settings);
    ~SonelloControllerQt() override;

    // Makes the window, runs init() and hands the speedometer to its view.
    void setUp();
    // Loads the library (once the event loop runs).
    void launch();
    // What the application does when it is asked to end: the button stops
    // turning, running work stops and its workers end (so that no file is
    // left half-written), the status updater stops, the preferences and the
    // model are written. Safe to call more than once.
    void applicationWillTerminate();

    MainWindow* window() const { return _window.get(); }
    const Settings& settings() const { return _settings; }
    const std::filesystem::path& logFilePath() const { return _logFilePath; }

    // Ends the application (a failed load, a declined licence). Default:
    // closes the window and quits the event loop with `status`.
    std::function<void(int status)> onTerminate;
    // Makes `folder` the library: it is kept as the library location and
    // the application starts again on it.
    void openMusicFolder(const std::filesystem::path& folder);
    // Starts the application again, instead of the default (a new process
    // once this one has ended, then this one ends).
    std::function<void()> onRelaunch;
    // Answers the licence agreement instead of the user (tests, until the
    // licence dialog exists); without it the user is asked.
    std::function<bool()> licenseAnswer;
    // How many notifications went out, by title (tests read it).
    int notificationsSent() const { return _notificationsSent; }
    kelo::String lastNotificationTitle() const { return _lastNotification; }
    bool terminated() const { return _terminated; }
    int exitStatus() const { return _exitStatus; }

    // -- the abstract user-interface operations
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
    void startPreventSleep() override;
    void stopPreventSleep() override;

    void displayMessage(std::shared_ptr<DisplayMessage> message) override;
    void displayProgress(std::shared_ptr<DisplayProgress> progress, bool restart) override;
    void displayAlert(kelo::String title, kelo::String message, kelo::String button, bool flag) override;
    bool autoscrollAllowed() override;

    void playFinishedSound() override;
    void sendProcessingTracksFinishedNotification() override;
    void sendRemoveCommentsFinishedNotification() override;

    bool startManualAdjustment(std::shared_ptr<SonelloAlbum> album, std::shared_ptr<iTunesTrack> track, double decibels,
                               bool isFinal) override;
    void manualAdjustmentDidFinish(std::shared_ptr<SonelloManualAdjustmentJobManager> manager) override;
    void albumProcessorDidFinish(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager) override;
    void removeCommentsDidFinish(std::shared_ptr<SonelloRemoveCommentsJobManager> manager) override;
    // Tracks that were skipped or failed are listed in an alert; those
    // skipped because another program changed their files can be restored
    // anyway from there.
    void restoreDidFinish(std::shared_ptr<SonelloRunSummary> summary) override;

private:
    void _privateTerminate(int status);
    void _privateNotify(const char* titleKey);
    QString _privateLogText() const;

    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<SleepPreventer> _sleepPreventer;
    // A final slider value that came while the previous one was still being
    // written: it goes out when that one is done, so the user's last value wins.
    struct PendingFinal {
        std::shared_ptr<SonelloAlbum> album;
        std::shared_ptr<iTunesTrack> track;
        double decibels = 0;
    };
    std::optional<PendingFinal> _pendingFinal;
    int _notificationsSent = 0;
    kelo::String _lastNotification;
    bool _terminated = false;
    bool _terminating = false;
    int _exitStatus = 0;
};
