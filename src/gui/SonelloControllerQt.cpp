/*
 * Connects the portable SonelloController to the Qt main window. SonelloGuiSetup first prepares
 * the state folder and the log file; setUp then builds MainWindow, hands it the controller and
 * icon providers, and launch starts loading the model. The base controller drives the interface
 * through the table, progress, alert and notification overrides, most of which forward to
 * MainWindow. applicationWillTerminate stops running work, waits for it, saves state and closes
 * the log, and is guarded to run once; _privateTerminate likewise ends the process only once.
 */
#include "gui/SonelloControllerQt.h"

#include "portable/control/SonelloLoadingAlert.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"

#include "gui/MainWindow.h"
#include "gui/DesktopNotifier.h"
#include "gui/GroupsModel.h"
#include "gui/GuiIcons.h"
#include "gui/LicenseDialog.h"
#include "gui/NewsletterQt.h"
#include "gui/NewsletterWindow.h"
#include "gui/PreferencesWindow.h"
#include "gui/QuickStartGuideWindow.h"
#include "gui/TracksItemDelegate.h"
#include "gui/VersionCheckPresenter.h"
#include "gui/ProgressDisplay.h"
#include "gui/QtStrings.h"
#include "gui/StartStopButton.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Localization.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayMessageScheduler.h"
#include "portable/control/DisplayProgress.h"
#include "portable/library/PlatformServices.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/platformwrapper/SleepPreventer.h"
#include "portable/presentation/SonelloGroupsTableController.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"
#include "portable/processing/SonelloManualAdjustmentJobManager.h"
#include "portable/processing/SonelloRemoveCommentsJobManager.h"
#include "portable/processing/SonelloStatusUpdaterJobManager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QUrl>

namespace fs = std::filesystem;

// -- folders and the log file

SonelloGuiSetup::SonelloGuiSetup(const SonelloGuiSettings& settings) : _settings(settings) {
    // With a state folder, the model, the preferences and the log all go there; errors from
    // create_directories are discarded through ec, and the folder overrides are set either way.
    if (!_settings.stateDir.empty()) {
        std::error_code ec;
        fs::create_directories(_settings.stateDir, ec);
        SonelloModel::setFolderOverride(_settings.stateDir);
        SonelloPreferences::setFolderOverride(_settings.stateDir);
        _logFilePath = _settings.stateDir / "sonello.log";
    } else {
        // The log file of earlier versions would only go stale.
        std::error_code ec;
        // Without a state folder, a legacy log file is removed if the platform names one, ignoring
        // any failure, and the log goes to the platform's log path.
        const fs::path legacy = PlatformSpecific::findPath(PlatformSpecific::PathLegacyLogFile);
        if (!legacy.empty()) fs::remove(legacy, ec);
        _logFilePath = PlatformSpecific::findPath(PlatformSpecific::PathLogFile);
    }
    SonelloController::chooseLibraryLocation(_settings.libraryPath, _settings.folderPath);
    // Emptied at every start.
    if (!_logFilePath.empty()) _logFile = std::fopen(_logFilePath.c_str(), "we");
    FILE* echo = _settings.verbose ? stderr : nullptr;
    // The "e" in the fopen mode is a glibc extension that opens the file close-on-exec, so a
    // process started by exec does not inherit it. When the file opened, the logger writes to it
    // and echoes to stderr only when verbose.
    if (_logFile) {
        kelo::Logger::setOutput(_logFile, echo);
        return;
    }
    // If no file could be opened, the path is cleared, so _privateLogText finds nothing to read.
    // Output then goes to stderr when verbose, and logging is switched off otherwise.
    _logFilePath.clear();
    if (echo)
        kelo::Logger::setOutput(echo, nullptr);
    else
        kelo::_loggingTurnedOff = true;
}

SonelloGuiSetup::~SonelloGuiSetup() { _privateCloseLog(); }

void SonelloGuiSetup::_privateCloseLog() {
    if (!_logFile) return;
    // The logger is pointed away from the file before fclose, so no later line reaches a closed
    // FILE. The null check makes a second call (the destructor after applicationWillTerminate) do
    // nothing.
    kelo::Logger::setOutput(_settings.verbose ? stderr : nullptr, nullptr);
    if (!_settings.verbose) kelo::_loggingTurnedOff = true;
    std::fclose(_logFile);
    _logFile = nullptr;
}

// -- start-up and the end

SonelloControllerQt::SonelloControllerQt(const Settings& settings) : SonelloGuiSetup(settings) {}

SonelloControllerQt::~SonelloControllerQt() = default;

void SonelloControllerQt::setUp() {
    _window = std::make_unique<MainWindow>();
    // shared_from_this throws std::bad_weak_ptr unless this object is already owned by a
    // shared_ptr, so setUp cannot run from the constructor.
    auto self = std::static_pointer_cast<SonelloControllerQt>(shared_from_this());
    // For the window's "Save Report".
    setKeepsRunSummaries(true);
    init();
    _window->setController(self);
    NewsletterQt::install();
    QApplication::setWindowIcon(GuiIcons::applicationIcon());
    _window->setWindowIcon(GuiIcons::applicationIcon());
    _window->progressDisplay()->setIconProvider([](int index) { return GuiIcons::windowIconFrame(index); },
                                                GuiIcons::applicationIcon());
    _window->groupsModel()->setIconProvider([](int mode, bool selected) {
        return GuiIcons::groupIcon(static_cast<SonelloOptions::OperationMode>(mode), selected);
    });
    _window->tracksDelegate()->setStatusIconProvider([](const QString& name) { return GuiIcons::statusIcon(name); });
    // Window callbacks hold the controller weakly, so they return without effect once it is gone.
    std::weak_ptr<SonelloControllerQt> weak = self;
    // Opens preferences only when a model with preferences exists. A change of processing options
    // later reloads the tracks table's items.
    _window->onShowPreferences = [weak] {
        auto controller = weak.lock();
        if (!controller || !controller->model() || !controller->model()->preferences()) return;
        PreferencesWindow* window = PreferencesWindow::showPreferences(controller->model()->preferences());
        // New targets change what the tracks table shows.
        QObject::connect(window, &PreferencesWindow::processingOptionsChanged, controller->window(), [weak] {
            if (auto c = weak.lock(); c && c->tracksTableController()) c->tracksTableController()->reloadItems(false, false);
        }, Qt::UniqueConnection);
    };
    _window->onOpenMusicFolder = [weak](const fs::path& folder) {
        if (auto controller = weak.lock()) controller->openMusicFolder(folder);
    };
    _window->debugTextProvider = [this] { return _privateLogText(); };
    // With a state folder, the window's settings file is kept in it as well.
    if (!_settings.stateDir.empty())
        _window->windowSettingsPath = QString::fromStdString((_settings.stateDir / "window.ini").string());
    _window->validateActions();
}

void SonelloControllerQt::launch() {
    kelo::Logger::wantedLogger()("sonello window");
    loadModel(nullptr);
}

void SonelloControllerQt::applicationWillTerminate() {
    // Runs once only. From here on, _terminating also makes startManualAdjustment refuse new work
    // and restoreDidFinish skip its report.
    if (_terminating) return;
    _terminating = true;
    if (_window) {
        _window->setStartStopAnimating(false);
        _window->progressDisplay()->animateIcon(false);
    }
    // Work that runs is stopped, and its workers finish the file they are
    // writing before the process ends.
    stopManualAdjustment();
    // A parked final manual value is dropped, so manualAdjustmentDidFinish does not start it
    // during shutdown.
    _pendingFinal.reset();
    if (albumProcessor()) stopAlbumProcessor();
    if (commentRemoval()) stopRemoveComments();
    if (isRestoring()) stopRestore();
    // The weak pointer is taken before stopping. The updater counts as finished once its last
    // owner lets it go.
    std::weak_ptr<SonelloStatusUpdaterJobManager> updater = runningStatusUpdater();
    stopStatusUpdater();
    QElapsedTimer clock;
    clock.start();
    // Events are processed while waiting, so calls queued to the main thread keep running. The
    // wait ends when nothing is busy and the updater is gone, or after 60 s at most; each round
    // allows up to 20 ms of events plus a 2 ms sleep.
    while ((isBusy() || !updater.expired()) && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    const std::shared_ptr<SonelloModel>& model = this->model();
    // Nothing is saved when the application is marked as ending, as openMainWindow marks it when
    // the licence is declined. The library is written only for the current model.
    if (model && !isApplicationEnding()) {
        // A change made in the preferences window a moment ago is kept.
        PreferencesWindow::firePendingTimers();
        if (model->preferences()) model->preferences()->save();
        if (model->isCurrentModel()) model->synchronizeLibraryToDisk();
    }
    DisplayMessageScheduler::sharedInstance()->setController(nullptr);
    kelo::Logger::wantedLogger()("sonello window ended");
    _privateCloseLog();
}

void SonelloControllerQt::openMusicFolder(const fs::path& folder) {
    // Does nothing while work runs. The chosen folder is saved in the shared preferences first. If
    // saving fails, an alert names the preferences file and this process keeps its old library.
    if (isBusy()) return;
    const auto preferences = SonelloPreferences::sharedInstance();
    preferences->setLibraryPath(folder);
    if (!preferences->save()) {
        _window->showAlert(localizedQ("|Open Music Folder", "MenuLocalizable"),
                           localizedQ("|The file could not be written.", "WindowLocalizable") + QStringLiteral("\n") +
                               QString::fromStdString(preferences->path().string()),
                           QString());
        return;
    }
    kelo::Logger::wantedLogger()("Window: music folder >>%@<< chosen; starting again", kelo::String(folder));
    // When set, onRelaunch replaces the restart below.
    if (onRelaunch) {
        onRelaunch();
        return;
    }
    // The new process waits until this one has ended: the state folder is
    // this process's until then. Its arguments go through as they are; the
    // library named on this command line gives way to the chosen folder.
    QStringList arguments = QCoreApplication::arguments();
    const QString program = QCoreApplication::applicationFilePath();
    if (!arguments.isEmpty()) arguments.removeFirst();
    // Removes each --library or --folder together with the value after it. For example, "-v
    // --library /a x" becomes "-v x". An option at the very end, with no value, stays.
    for (int i = 0; i < arguments.size();) {
        if ((arguments[i] == QLatin1String("--library") || arguments[i] == QLatin1String("--folder")) &&
            i + 1 < arguments.size())
            arguments.remove(i, 2);
        else
            ++i;
    }
    // With sh -c, the word after the script becomes $0, so $1 is this process's id and $2 the
    // program. The loop polls with kill -0 every 0.2 s until this process is gone; shift then
    // drops the id, and exec runs the program with its arguments.
    QStringList shell{QStringLiteral("-c"),
                      QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; shift; exec \"$@\""),
                      QStringLiteral("sonello-relaunch"), QString::number(QCoreApplication::applicationPid()), program};
    shell += arguments;
    // If the shell cannot start, the folder stays saved in the preferences and only a log line
    // reports it. The window closes either way.
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), shell))
        kelo::Logger::wantedLogger()("Window: could not start again; the folder opens at the next start");
    _window->close();
}

void SonelloControllerQt::_privateTerminate(int status) {
    // Only the first call counts: its status is kept in _exitStatus and later calls are ignored.
    // When set, onTerminate receives the status in place of QCoreApplication::exit.
    if (_terminated) return;
    _terminated = true;
    _exitStatus = status;
    if (onTerminate) {
        onTerminate(status);
        return;
    }
    QCoreApplication::exit(status);
}

QString SonelloControllerQt::_privateLogText() const {
    QFile file(QString::fromStdString(_logFilePath.string()));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    // The recent part is what the debug output just wrote.
    constexpr qint64 kTail = 512 * 1024;
    // For a 2 MiB log, reading starts 512 KiB before the end; a smaller file is read whole. A
    // cleared or unreadable path gives an empty text.
    if (file.size() > kTail) file.seek(file.size() - kTail);
    return QString::fromUtf8(file.readAll());
}

// -- windows and alerts

void SonelloControllerQt::displayVersionCheckResults(std::shared_ptr<VersionCheck> check) {
    // Without a model, the presenter gets no preferences.
    VersionCheckPresenter::present(check, _window.get(), model() ? model()->preferences() : nullptr);
}

void SonelloControllerQt::openMainWindow(bool showLicenseAgreement, bool installDebugMenu) {
    // A licenseAnswer hook, when set, decides in place of the dialog. Declining marks the
    // application as ending, which keeps applicationWillTerminate from saving, and exits with
    // status 0 before the window is shown.
    if (showLicenseAgreement) {
        const bool accepted = licenseAnswer ? licenseAnswer()
                                            : LicenseDialog::showLicenseDialog(true) == LicenseDialog::Accepted;
        if (!accepted) {
            kelo::Logger::wantedLogger()("Window: licence agreement declined");
            setApplicationEnding();
            _privateTerminate(0);
            return;
        }
    }
    if (installDebugMenu) _window->installDebugMenu();
    _window->placeOnScreen();
    _window->show();
}

void SonelloControllerQt::openQuickStartGuide() {
    std::weak_ptr<SonelloController> weak = std::static_pointer_cast<SonelloController>(shared_from_this());
    // The start-up form is used, so this call stays in a nested event loop until the guide closes.
    // The weak pointer leaves a controller that is gone by then untouched.
    QuickStartGuideWindow::showQuickStartGuide(true, [weak] {
        if (auto controller = weak.lock()) controller->setDontShowQuickStartGuideAgain();
    });
}

void SonelloControllerQt::showiTunesInitializationFailed(iTunesInitializationResult result) {
    // Skipped once termination was requested, so no alert appears after the exit was asked for.
    if (_terminated) return;
    const auto model = this->model();
    const SonelloLoadingAlert alert = SonelloLoadingAlert::forResult(result, model ? model->library() : nullptr);
    // The box deletes itself on close and is shown with open(), so this method returns at once.
    // The finished handler ends the application with status 1 whichever button closed the box.
    auto* box = new QMessageBox(_window.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("loadFailedAlert"));
    box->setIcon(QMessageBox::Critical);
    box->setWindowModality(Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    // When the alert has texts, they show the library location: the folder chosen explicitly, or
    // else the library file the platform locates.
    if (alert.hasTexts()) {
        box->setText(localizedQ(alert.titleKey));
        const fs::path folder = PlatformSpecific::explicitLibraryFolder();
        const fs::path where = folder.empty() ? PlatformSpecific::locateLibraryFile().path : folder;
        box->setInformativeText(localizedQ(alert.messageKey) + QStringLiteral("\n\n") +
                                QString::fromStdString(where.string()));
        box->addButton(localizedQ(alert.buttonKey), QMessageBox::AcceptRole);
    } else {
        box->addButton(QMessageBox::Ok);
    }
    // Without a usable library a music folder can be chosen instead.
    QAbstractButton* folderButton = nullptr;
    // The folder button is offered only for an XML error or an empty library. Clicking it calls
    // the window's openMusicFolder before the application terminates.
    if (result == iTunesXMLError || result == iTunesLibraryEmpty) {
        folderButton = box->addButton(localizedQ("|Open Music Folder...", "MenuLocalizable"), QMessageBox::ActionRole);
        folderButton->setObjectName(QStringLiteral("openMusicFolderButton"));
    }
    const bool download = alert.opensDownloadPage;
    // The download page opens only when the alert asks for it and the folder button was not the
    // one clicked.
    QObject::connect(box, &QMessageBox::finished, box, [this, box, folderButton, download](int) {
        if (folderButton && box->clickedButton() == folderButton) {
            _window->openMusicFolder();
        } else if (download) {
            QDesktopServices::openUrl(QUrl(localizedQ("iTunesDownloadURL")));
        }
        _privateTerminate(1);
    });
    box->open();
}

// The title is logged and the last flag is ignored; the alert gets the object name "alert".
void SonelloControllerQt::displayAlert(kelo::String title, kelo::String message, kelo::String button, bool) {
    kelo::Logger::wantedLogger()("Alert: %@", title);
    _window->showAlert(toQString(title), toQString(message), toQString(button))->setObjectName(QStringLiteral("alert"));
}

// -- the tables

void SonelloControllerQt::tracksTable_reload(std::shared_ptr<SonelloListItem> item) {
    // A null item reloads the whole tracks table; any other item redraws only its own row.
    if (!item) {
        _window->reloadTracks();
        return;
    }
    _window->redrawTrackItem(item);
}

void SonelloControllerQt::tracksTable_scrollToVisible(std::shared_ptr<SonelloListItem> item) {
    _window->scrollToTrackItem(item);
}

void SonelloControllerQt::tracksTable_select(const std::vector<std::shared_ptr<SonelloListItem>>& items) {
    _window->selectTrackItems(items);
}

void SonelloControllerQt::tracksTable_selectionChanged() { _window->readTrackSelection(); }

// Items and rows are translated through the tracks model's flat row numbering, which
// tracksTable_itemAtRow reverses.
int SonelloControllerQt::tracksTable_rowForItem(std::shared_ptr<SonelloListItem> item) {
    return _window->tracksModel()->flatRowForIndex(_window->tracksModel()->indexForItem(item));
}

std::shared_ptr<SonelloListItem> SonelloControllerQt::tracksTable_itemAtRow(int row) {
    return _window->tracksModel()->itemForIndex(_window->tracksModel()->indexForFlatRow(row));
}

void SonelloControllerQt::tracksTable_updateSortIndicator() { _window->updateSortIndicator(); }

void SonelloControllerQt::welcomeview_show(bool show) { _window->showWelcome(show); }
void SonelloControllerQt::statusText_set(kelo::String text) { _window->setStatusText(toQString(text)); }
void SonelloControllerQt::groupButtons_setEnabled(bool addEnabled, bool deleteEnabled) {
    _window->setGroupButtonsEnabled(addEnabled, deleteEnabled);
}
void SonelloControllerQt::groupOptions_update() { _window->updateGroupOptions(); }
void SonelloControllerQt::groupsTable_reload() { _window->reloadGroups(); }

void SonelloControllerQt::groupsTable_select(std::shared_ptr<SonelloGroup> group) {
    // A null group passes row -1 to the window.
    _window->selectGroupRow(group ? _window->groupsModel()->rowOfGroup(group) : -1);
}

void SonelloControllerQt::groupsTable_selectionChanged() { _window->readGroupSelection(); }
void SonelloControllerQt::groupsTable_startEditingGroupName() { _window->startEditingGroupName(); }
void SonelloControllerQt::preferences_close() { PreferencesWindow::closePreferences(); }

void SonelloControllerQt::startStopButton_setEnabled(bool enabled) {
    // Actions are revalidated too, so menu commands follow the start/stop button's state.
    _window->setStartStopEnabled(enabled);
    _window->validateActions();
}
void SonelloControllerQt::startStopButton_animate(bool animate) { _window->setStartStopAnimating(animate); }

void SonelloControllerQt::searchString_set(kelo::String text, bool enabled) {
    _window->setSearchText(text.isNull() ? QString() : toQString(text), enabled);
}

void SonelloControllerQt::tachoView_update() { _window->updateTacho(); }
void SonelloControllerQt::tachoView_updateLabel(kelo::String label, bool enabled) {
    _window->setTachoLabel(toQString(label), enabled);
}

void SonelloControllerQt::startPreventSleep() {
    // Without logind nothing happens, silently.
    if (!_sleepPreventer) _sleepPreventer = SleepPreventer::create();
    // create may return null. Then nothing is prevented, and each later call tries to create a
    // preventer again.
    if (_sleepPreventer) _sleepPreventer->startPreventSleep();
}

void SonelloControllerQt::stopPreventSleep() {
    if (_sleepPreventer) _sleepPreventer->stopPreventSleep();
}

// -- progress

void SonelloControllerQt::displayMessage(std::shared_ptr<DisplayMessage> message) {
    ProgressDisplay* display = _window->progressDisplay();
    // A null message stops the progress display; otherwise its two lines start it.
    if (!message) {
        display->stopProgress();
        return;
    }
    display->startProgress(toQString(message->message1()), toQString(message->message2()));
}

void SonelloControllerQt::displayProgress(std::shared_ptr<DisplayProgress> progress, bool restart) {
    ProgressDisplay* display = _window->progressDisplay();
    if (!progress) {
        display->stopProgress();
        return;
    }
    // A restart keeps the lines on display: they are read before stopProgress, the new value is
    // set, and progress starts again with the same two lines.
    if (restart) {
        const QString line1 = display->message1(), line2 = display->message2();
        display->stopProgress();
        display->setProgressValue(progress->progress());
        display->startProgress(line1, line2);
    } else {
        display->setProgressValue(progress->progress());
    }
    // The icon animates only for a foreground process.
    display->animateIcon(progress->isForegroundProcess());
}

bool SonelloControllerQt::autoscrollAllowed() {
    // Autoscroll is also off while a group name is being edited.
    return SonelloController::autoscrollAllowed() && !_window->isEditingGroupName();
}

// -- the end of work

void SonelloControllerQt::playFinishedSound() {
    // Beeps only when no desktop notifier is available; the window asks for attention either way.
    if (!DesktopNotifier::available()) QApplication::beep();
    QApplication::alert(_window.get());
}

void SonelloControllerQt::_privateNotify(const char* titleKey) {
    const kelo::String title = kelo::String::localized(titleKey);
    // A notification that fails is not counted. A sent one raises the count and is stored as
    // _lastNotification.
    if (!DesktopNotifier::notify(toQString(title))) return;
    ++_notificationsSent;
    _lastNotification = title;
}

void SonelloControllerQt::sendProcessingTracksFinishedNotification() { _privateNotify("Finished Processing Titles"); }
void SonelloControllerQt::sendRemoveCommentsFinishedNotification() { _privateNotify("Finished Removing Comments"); }

bool SonelloControllerQt::startManualAdjustment(std::shared_ptr<SonelloAlbum> album, std::shared_ptr<iTunesTrack> track,
                                                double decibels, bool isFinal) {
    // Refused during shutdown. A final value that arrives while a final adjustment is still
    // running is parked and false is returned. A newer parked value replaces the older one, so
    // only the latest waits.
    if (_terminating) return false;
    if (isFinal && manualAdjustment() && manualAdjustment()->isFinal()) {
        // The previous final value is still being written; this one follows.
        _pendingFinal = PendingFinal{std::move(album), std::move(track), decibels};
        return false;
    }
    // A final value that can start now drops any parked one. Non-final values leave a parked one
    // in place.
    if (isFinal) _pendingFinal.reset();
    return SonelloController::startManualAdjustment(std::move(album), std::move(track), decibels, isFinal);
}

void SonelloControllerQt::manualAdjustmentDidFinish(std::shared_ptr<SonelloManualAdjustmentJobManager> manager) {
    // The base handler runs first, so manualAdjustment() reflects the finish. A parked final value
    // then starts through the base method directly, which bypasses the parking check.
    SonelloController::manualAdjustmentDidFinish(manager);
    if (_pendingFinal && !manualAdjustment()) {
        PendingFinal next = std::move(*_pendingFinal);
        _pendingFinal.reset();
        SonelloController::startManualAdjustment(next.album, next.track, next.decibels, true);
    }
    _window->validateActions();
}

void SonelloControllerQt::albumProcessorDidFinish(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager) {
    SonelloController::albumProcessorDidFinish(manager);
    _window->validateActions();
}

void SonelloControllerQt::restoreDidFinish(std::shared_ptr<SonelloRunSummary> summary) {
    using Outcome = SonelloRunSummary::Outcome;
    // Actions are revalidated even when the summary is null or shutdown is under way; both then
    // return without a report.
    _window->validateActions();
    if (!summary || _terminating) return;
    // A run that left any track NotDone counts as stopped and gets neither the sound nor the
    // notification.
    const bool stopped = summary->count(Outcome::NotDone) > 0;
    if (!stopped) {
        playFinishedSound();
        _privateNotify(KELO_LOCALIZABLE("Finished Restoring"));
    }
    // The problem report appears only when some track was skipped or failed.
    if (summary->count(Outcome::Skipped) == 0 && summary->count(Outcome::Failed) == 0) return;

    // Which skipped tracks another program changed: those can be forced.
    const kelo::String valuesChanged = kelo::String::localized(KELO_LOCALIZABLE("Restore_ValuesChanged"));
    const kelo::String fileChanged = kelo::String::localized(KELO_LOCALIZABLE("Restore_FileChanged"));
    std::vector<std::shared_ptr<iTunesTrack>> changedByOthers;
    QStringList lines;
    constexpr int shownLines = 12;
    int listed = 0;
    // Every problem track is counted, but only the first 12 are listed: with 15 problems, 12 lines
    // follow and the "more" line reports 3. Tracks changed by others are collected whether or not
    // they are listed.
    for (const auto& entry : summary->entries()) {
        if (entry.outcome != Outcome::Skipped && entry.outcome != Outcome::Failed) continue;
        if (entry.outcome == Outcome::Skipped && (entry.reason == valuesChanged || entry.reason == fileChanged))
            changedByOthers.push_back(entry.track);
        if (++listed > shownLines) continue;
        lines << QStringLiteral("%1: %2").arg(toQString(entry.track->name()), toQString(entry.reason));
    }
    if (listed > shownLines) lines << localizedQ("RestoreValues_More").arg(listed - shownLines);
    // The counts fill the text in order: restored, unchanged, skipped, failed.
    const QString counts = localizedQ("RestoreValues_Counts")
                               .arg(summary->count(Outcome::Restored))
                               .arg(summary->count(Outcome::Unchanged))
                               .arg(summary->count(Outcome::Skipped))
                               .arg(summary->count(Outcome::Failed));
    auto* box = new QMessageBox(_window.get());
    box->setObjectName(QStringLiteral("restoreProblemsAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(localizedQ("RestoreValues_Problems_Title"));
    box->setInformativeText(counts + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')));
    QPushButton* ok = box->addButton(localizedQ("RestoreValues_OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    QPushButton* force = nullptr;
    // The force button appears only when some skipped track was changed by another program.
    if (!changedByOthers.empty()) force = box->addButton(localizedQ("RestoreValues_Force"), QMessageBox::DestructiveRole);
    std::weak_ptr<SonelloControllerQt> weak = std::static_pointer_cast<SonelloControllerQt>(shared_from_this());
    // The handler copies the track list and holds the controller weakly. Only a click on force
    // restarts the restore for exactly those tracks, with the force flag set, and revalidates the
    // actions.
    QObject::connect(box, &QMessageBox::finished, box, [box, force, weak, changedByOthers](int) {
        auto self = weak.lock();
        if (!self || !force || box->clickedButton() != force) return;
        self->startRestoreOfTracks(changedByOthers, true);
        self->_window->validateActions();
    });
    box->open();
}

void SonelloControllerQt::removeCommentsDidFinish(std::shared_ptr<SonelloRemoveCommentsJobManager> manager) {
    // The base handler runs first, then the actions are revalidated, as in the other finish
    // handlers.
    SonelloController::removeCommentsDidFinish(manager);
    _window->validateActions();
}
