/*
 * Runs a command-line command inside the controller: the constructor sets up the state folder,
 * library location and log, run posts the model load onto the main loop, and loadModelDidFinish
 * hands the loaded model to the command's work. Work that returns stillRunning ends later through
 * finish, which quits the loop; run then waits for termination, saves the state and closes the
 * log. Controller messages and progress become a redrawn status line on a terminal, or occasional
 * lines on standard error. Window and table hooks do nothing, and the three job-finished hooks
 * pass the job manager on to the command's callbacks.
 */
#include "cli/SonelloControllerConsole.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayMessageScheduler.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloLoadingAlert.h"
#include "portable/control/SonelloLogFile.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Seconds between two redraws of the progress line; faster changes are
// skipped (the next one shows them).
constexpr double kRedrawInterval = 0.1;
// Cells between the bar's brackets, in both the filling form and the moving form.
constexpr int kBarWidth = 20;

// Falls back to 80 columns when stdout isn't a terminal or reports fewer than 20 columns.
int terminalWidth() {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

// Code points of a UTF-8 text: the columns it takes on most terminals.
size_t columns(const std::string& text) {
    size_t n = 0;
    // Counts every byte that isn't a continuation byte (10xxxxxx), so each code point counts once;
    // a wide character still counts as one column.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first `count` code points.
std::string leadingColumns(const std::string& text, size_t count) {
    // Cuts just before the lead byte of code point number count+1, so a multibyte character is
    // never split: "héllo" with count 2 gives "hé". A text of count code points or fewer comes
    // back whole.
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (n == count) return text.substr(0, i);
            ++n;
        }
    }
    return text;
}

}  // namespace

std::shared_ptr<SonelloControllerConsole> SonelloControllerConsole::create(const Settings& settings) {
    return std::make_shared<SonelloControllerConsole>(settings);
}

SonelloControllerConsole::SonelloControllerConsole(const Settings& settings) : SonelloConsoleSetup(settings) {}

SonelloControllerConsole::~SonelloControllerConsole() = default;

int SonelloControllerConsole::run(Work work) {
    _work = std::move(work);
    // The status line is drawn in place only when the command isn't quiet and stdout is a
    // terminal; otherwise progress goes to standard error as plain lines.
    _terminal = !_settings.quiet && isatty(STDOUT_FILENO);
    // The constructor has already reported the setup failure; the loop never starts.
    if (_setupFailed) return 1;

    kelo::CoreMainLoop& loop = kelo::CoreMainLoop::instance();
    auto self = std::static_pointer_cast<SonelloControllerConsole>(shared_from_this());
    // Posted so that init and the model load run inside the loop. The load ends in
    // loadModelDidFinish, which runs the work.
    loop.post([self] {
        kelo::Logger::wantedLogger()("%s", self->_settings.commandName.c_str());
        self->init();
        self->loadModel(nullptr);
    });
    // Returns once finish quits the loop.
    loop.run();

    // As the application does when it ends: the status updater's workers
    // end before the process, and pending changes go to disk.
    loop.runUntil(beginTermination());
    // A failed save sets 1 only when the command had succeeded; an earlier non-zero status is
    // kept.
    if (!saveModelNow() && _exitStatus == 0) {
        printError("the state file " + model()->statePath().string() + " could not be written");
        _exitStatus = 1;
    }
    _privateClearStatusLine();
    DisplayMessageScheduler::sharedInstance()->setController(nullptr);
    kelo::Logger::wantedLogger()("%s ended with exit status %d", _settings.commandName.c_str(), _exitStatus);
    _privateCloseLog();
    return _exitStatus;
}

// Only the first call counts: its status becomes the exit status, and any later call, such as a
// second failure report, is ignored.
void SonelloControllerConsole::finish(int status) {
    if (_finished) return;
    _finished = true;
    _exitStatus = status;
    kelo::CoreMainLoop::instance().quit();
}

// -- the folders and the log file

SonelloConsoleSetup::SonelloConsoleSetup(const SonelloConsoleSettings& settings) : _settings(settings) {
    // Without a state folder, the default folders are used.
    if (!_settings.stateDir.empty()) {
        std::error_code ec;
        fs::create_directories(_settings.stateDir, ec);
        // The error from create_directories is ignored; whether a folder exists afterwards
        // decides. On failure, logging is turned off and run returns 1 at once.
        if (!fs::is_directory(_settings.stateDir, ec)) {
            std::fprintf(stderr, "%s: the state folder %s can't be used\n", _settings.commandName.c_str(),
                         _settings.stateDir.c_str());
            _setupFailed = true;
            kelo::_loggingTurnedOff = true;
            return;
        }
        SonelloModel::setFolderOverride(_settings.stateDir);
        SonelloPreferences::setFolderOverride(_settings.stateDir);
    }
    SonelloController::chooseLibraryLocation(_settings.libraryPath, _settings.folderPath);

    // With verbose, the log is also copied to standard error.
    _logFile = std::make_unique<SonelloLogFile>(_settings.stateDir, _settings.verbose ? stderr : nullptr);
    // A log that can't be opened is reported, but it doesn't stop the command.
    if (_logFile->isOpen()) return;
    const fs::path& wanted = _logFile->wantedPath();
    std::fprintf(stderr, "%s: the log file %s can't be written; %s\n", _settings.commandName.c_str(),
                 wanted.empty() ? "(no folder)" : wanted.c_str(),
                 _settings.verbose ? "logging to standard error only" : "not logging");
}

SonelloConsoleSetup::~SonelloConsoleSetup() { _privateCloseLog(); }

void SonelloConsoleSetup::_privateCloseLog() {
    if (_logFile) _logFile->close();
}

// Without a log file an empty path comes back; it is static so that the returned reference stays
// valid.
const fs::path& SonelloControllerConsole::logFilePath() const {
    static const fs::path none;
    return _logFile ? _logFile->path() : none;
}

// -- start-up

void SonelloControllerConsole::loadModelDidFinish(std::shared_ptr<void> result) {
    // The base class records the loading result first. On any other result the work never runs;
    // the failure report finishes with 1 when the loading alert has texts.
    SonelloController::loadModelDidFinish(result);
    const int code = loadingResult();
    if (code != iTunesInitializationOK) {
        // The window waits a second so that it is on screen first; a
        // terminal has nothing to wait for.
        showiTunesInitializationFailed(static_cast<iTunesInitializationResult>(code));
        return;
    }
    int status = 0;
    // An exception from the work prints its message and exits with 1 instead of escaping the main
    // loop.
    try {
        status = _work ? _work(*this) : 0;
    } catch (const std::exception& e) {
        printError(std::string("failed: ") + e.what());
        status = 1;
    }
    // stillRunning leaves the loop running until the command calls finish itself.
    if (status != stillRunning) finish(status);
}

// -- output

FILE* SonelloControllerConsole::results() {
    // Clears the status line before handing out stdout, so results never share a line with
    // progress.
    _privateClearStatusLine();
    return stdout;
}

void SonelloControllerConsole::printError(const std::string& text) {
    _privateClearStatusLine();
    // stdout is flushed first so that its text comes before the error when both go to one
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", _settings.commandName.c_str(), text.c_str());
    std::fflush(stderr);
}

bool SonelloControllerConsole::saveNow() {
    const std::shared_ptr<SonelloModel>& model = this->model();
    // No model, or one that isn't the current one, gives false without a message.
    if (!model || !model->isCurrentModel()) return false;
    if (!saveModelNow()) {
        printError("the state file " + model->statePath().string() + " could not be written");
        return false;
    }
    return true;
}

// A null text becomes empty; newlines, carriage returns and tabs become spaces so that the text
// fits the one status line.
std::string SonelloControllerConsole::singleLine(const kelo::String& text) {
    std::string s = text.isNull() ? std::string() : text.stdString();
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

// Builds the text on the left and the bar on the right. The text is cut to fit, padded with
// spaces, and separated from the bar by one space. A negative progress draws the moving block, and
// a speed factor of 0 or less is left out.
std::string SonelloControllerConsole::progressLine(const std::string& line1, const std::string& line2,
                                                   double progress, double speedFactor, int width, int tick) {
    std::string bar = "[";
    if (progress < 0.0) {
        // Indeterminate: a block that moves back and forth.
        const int span = kBarWidth - 3;
        // The block bounces. span is 17, so ticks 0 to 17 move it right and ticks 18 to 33 move it
        // back; tick 20 gives 34 - 20 = 14.
        int position = span > 0 ? tick % (2 * span) : 0;
        if (position > span) position = 2 * span - position;
        for (int i = 0; i < kBarWidth; ++i) bar += (i >= position && i < position + 3) ? '=' : ' ';
        bar += "]";
    } else {
        const double p = std::clamp(progress, 0.0, 1.0);
        // Progress 0.47 fills floor(9.4) = 9 cells and shows 47%; values outside 0 to 1 are
        // clamped first.
        const int filled = static_cast<int>(std::floor(p * kBarWidth));
        for (int i = 0; i < kBarWidth; ++i) bar += i < filled ? '#' : '-';
        char percent[16];
        std::snprintf(percent, sizeof percent, "] %3d%%", static_cast<int>(std::floor(p * 100.0)));
        bar += percent;
    }
    if (speedFactor > 0.0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, " %.1fx", speedFactor);
        bar += speed;
    }

    std::string text = line1;
    if (!line2.empty()) text += text.empty() ? line2 : " - " + line2;
    // Room for the text is the width less the bar and its separating space, or 0 when the width is
    // too small.
    const size_t room = width > static_cast<int>(bar.size()) + 1 ? width - bar.size() - 1 : 0;
    // A text that is too long keeps room - 3 code points plus "...": with room 10, a 15-column
    // text keeps 7 plus the dots. With room 3 or less it is just cut, down to nothing at 0.
    if (columns(text) > room) text = room > 3 ? leadingColumns(text, room - 3) + "..." : leadingColumns(text, room);
    return text + std::string(room - columns(text), ' ') + " " + bar;
}

void SonelloControllerConsole::_privateClearStatusLine() {
    if (!_statusLineShown) return;
    // The carriage return goes to column 0, and ESC [K erases to the end of the line.
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
    _statusLineShown = false;
}

void SonelloControllerConsole::_privateShowStatus(bool restart) {
    // Quiet shows no progress at all, neither the line nor the plain output.
    if (_settings.quiet) return;
    // With no message, the line is cleared and the plain-line memory reset, so the next message is
    // printed even if it repeats the last one.
    if (!_message) {
        _privateClearStatusLine();
        _lastPlainLine.clear();
        _lastPlainPercent = -1;
        return;
    }
    const std::string line1 = singleLine(_message->message1());
    const std::string line2 = singleLine(_message->message2());
    // -1 marks an unknown progress or speed: progressLine then draws the moving block and leaves
    // the speed out.
    const double progress = _progress ? _progress->progress() : -1.0;
    const double speed = _progress ? _progress->songProcessingSpeedFactor() : -1.0;

    if (_terminal) {
        const double now = kelo::Date::currentAbsoluteTime();
        // Redraws are throttled to kRedrawInterval unless restart asks for one now; the tick
        // advances only on real draws.
        if (!restart && _statusLineShown && now - _lastDraw < kRedrawInterval) return;
        _lastDraw = now;
        // The line is one column short of the terminal width, so it never fills the last column,
        // where many terminals wrap.
        const std::string line = progressLine(line1, line2, progress, speed, terminalWidth() - 1, _tick++);
        std::fputs(("\r" + line + "\x1b[K").c_str(), stdout);
        std::fflush(stdout);
        _statusLineShown = true;
        return;
    }

    // Not a terminal: a line when the message changes and at every tenth of
    // the progress, on standard error so that results stay apart.
    std::string text = line1;
    if (!line2.empty()) text += text.empty() ? line2 : ": " + line2;
    // Progress rounds down to whole tenths: 0.47 gives 40, 1.0 gives 100, and unknown progress
    // gives -1.
    const int percent = progress < 0.0 ? -1 : static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 10.0)) * 10;
    // Nothing is printed until the text or its tenth changes.
    if (text == _lastPlainLine && percent == _lastPlainPercent) return;
    std::string line = text;
    if (percent >= 0 && (text != _lastPlainLine || percent != _lastPlainPercent)) line += " (" + std::to_string(percent) + "%)";
    if (speed > 0.0) {
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.1fx", speed);
        line += figure;
    }
    _lastPlainLine = text;
    _lastPlainPercent = percent;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void SonelloControllerConsole::displayMessage(std::shared_ptr<DisplayMessage> message) {
    _message = std::move(message);
    // The message comes with its progress; displayProgress follows with it.
    if (_message && _message->progress()) _progress = _message->progress();
    // restart is true so that a new message is drawn at once, past the throttle.
    _privateShowStatus(true);
}

void SonelloControllerConsole::displayProgress(std::shared_ptr<DisplayProgress> progress, bool restart) {
    _progress = std::move(progress);
    _privateShowStatus(restart);
}

void SonelloControllerConsole::displayAlert(kelo::String title, kelo::String message, kelo::String, bool) {
    // Each alert is counted and goes to standard error as its title, then its message on the next
    // line; the other arguments are not used.
    ++_alertCount;
    std::string text = title.isNull() ? std::string() : title.stdString();
    if (!message.isNull() && message.length() > 0) text += "\n" + message.stdString();
    kelo::Logger::wantedLogger()("Alert: %@", title);
    printError(text);
}

void SonelloControllerConsole::showiTunesInitializationFailed(iTunesInitializationResult result) {
    // After finish, nothing more is reported.
    if (_finished) return;
    const std::shared_ptr<SonelloModel>& model = this->model();
    const SonelloLoadingAlert alert = SonelloLoadingAlert::forResult(result, model ? model->library() : nullptr);
    // A result without alert texts prints nothing and does not finish here.
    if (!alert.hasTexts()) return;
    std::string text = kelo::String::localized(alert.titleKey).stdString() + "\n" +
                       kelo::String::localized(alert.messageKey).stdString();
    // State folder problems name the state file; any other result names the library file found, or
    // says that none was found.
    if (result == StateFolderInUse || result == StateFileUnusable) {
        if (model) text += "\nstate file: " + model->statePath().string();
    } else {
        const PlatformSpecific::LibraryFileLocation location = PlatformSpecific::locateLibraryFile();
        text += "\nlibrary file: " + (location.path.empty() ? std::string("(none found)") : location.path.string());
    }
    printError(text);
    finish(1);
}

void SonelloControllerConsole::displayVersionCheckResults(std::shared_ptr<VersionCheck>) {
    // The console offers no update dialog; the check's result is in the log.
}

void SonelloControllerConsole::openMainWindow(bool showLicenseAgreement, bool) {
    // No window, and nobody to read a licence agreement to: a command line
    // is used by someone who installed it.
    if (showLicenseAgreement) kelo::Logger::wantedLogger()("Console: licence agreement not shown");
}

void SonelloControllerConsole::openQuickStartGuide() {}

// The console shows no tables: the commands print what they list.
void SonelloControllerConsole::tracksTable_reload(std::shared_ptr<SonelloListItem>) {}
void SonelloControllerConsole::tracksTable_scrollToVisible(std::shared_ptr<SonelloListItem>) {}
void SonelloControllerConsole::tracksTable_select(const std::vector<std::shared_ptr<SonelloListItem>>&) {}
void SonelloControllerConsole::tracksTable_selectionChanged() {}
int SonelloControllerConsole::tracksTable_rowForItem(std::shared_ptr<SonelloListItem>) { return -1; }
std::shared_ptr<SonelloListItem> SonelloControllerConsole::tracksTable_itemAtRow(int) { return nullptr; }
void SonelloControllerConsole::tracksTable_updateSortIndicator() {}
void SonelloControllerConsole::welcomeview_show(bool) {}
void SonelloControllerConsole::statusText_set(kelo::String text) { _statusText = text; }
void SonelloControllerConsole::groupButtons_setEnabled(bool, bool) {}
void SonelloControllerConsole::groupOptions_update() {}
void SonelloControllerConsole::groupsTable_reload() {}
void SonelloControllerConsole::groupsTable_select(std::shared_ptr<SonelloGroup>) {}
void SonelloControllerConsole::groupsTable_selectionChanged() {}
void SonelloControllerConsole::groupsTable_startEditingGroupName() {}
void SonelloControllerConsole::preferences_close() {}
void SonelloControllerConsole::startStopButton_setEnabled(bool) {}
void SonelloControllerConsole::startStopButton_animate(bool) {}
void SonelloControllerConsole::searchString_set(kelo::String, bool) {}

void SonelloControllerConsole::tachoView_update() {
    // The speed is part of the progress line.
    _privateShowStatus(false);
}

void SonelloControllerConsole::tachoView_updateLabel(kelo::String, bool) {}

void SonelloControllerConsole::albumProcessorDidFinish(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager) {
    SonelloController::albumProcessorDidFinish(manager);
    if (onAlbumProcessorFinished) {
        // Copied before the call: a hook that clears its own member, as the commands' finish
        // functions do, would otherwise destroy the function object it is running in.
        auto hook = onAlbumProcessorFinished;
        hook(manager);
    }
}
void SonelloControllerConsole::manualAdjustmentDidFinish(std::shared_ptr<SonelloManualAdjustmentJobManager> manager) {
    SonelloController::manualAdjustmentDidFinish(manager);
    if (onManualAdjustmentFinished) {
        auto hook = onManualAdjustmentFinished;
        hook(manager);
    }
}
void SonelloControllerConsole::removeCommentsDidFinish(std::shared_ptr<SonelloRemoveCommentsJobManager> manager) {
    SonelloController::removeCommentsDidFinish(manager);
    if (onRemoveCommentsFinished) {
        auto hook = onRemoveCommentsFinished;
        hook(manager);
    }
}
// No sound or notifications on a command line.
void SonelloControllerConsole::playFinishedSound() {}
void SonelloControllerConsole::sendProcessingTracksFinishedNotification() {}
void SonelloControllerConsole::sendRemoveCommentsFinishedNotification() {}
