#pragma once
// What the window's tests share: a demo library made by sonello-cli, the
// window started on it the way `sonello` starts, dialogs answered as a user
// would, tag values read back with the program's own reader, and a small
// notification service on the test's session bus.

#include "gui/MainWindow.h"
#include "gui/QtMainLoop.h"
#include "gui/SonelloControllerQt.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace guitest {

inline QString binaryDir() {
    const QByteArray dir = qgetenv("SONELLO_BINARY_DIR");
    return dir.isEmpty() ? QStringLiteral(SONELLO_TEST_BINARY_DIR) : QString::fromLocal8Bit(dir);
}

inline QString cliPath() { return binaryDir() + QStringLiteral("/sonello-cli"); }

struct CliResult {
    int status = -1;
    QString output;
    QString error;
};

// Runs sonello-cli with a fixed language and `home` as the home folder, so
// nothing of the machine's setup leaks in.
inline CliResult cli(const QString& home, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"SONELLO_LIBRARY", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The program's own leaks are checked in its own tests.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process.setProcessEnvironment(env);
    process.start(cliPath(), arguments);
    CliResult result;
    if (!process.waitForFinished(600000)) return result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.error = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The demo library (fourteen tracks in MP3, M4A and AIFF) in `folder`.
inline QString makeDemoLibrary(const QString& home, const QString& folder) {
    const CliResult made = cli(home, {QStringLiteral("demo"), QStringLiteral("--folder"), folder, QStringLiteral("--make-only")});
    if (made.status != 0) return QString();
    return folder + QStringLiteral("/Demo Library.xml");
}

// The ten Sound Check values of a file, read with the program's reader; empty without a tag.
inline std::vector<int> soundCheckValues(const QString& file) {
    try {
        unsigned long hint = 0;
        auto tag = iTunNORMTag::instantiate(boost::filesystem::path(file.toStdString()), hint, false, false);
        if (!tag || !tag->tagExists()) return {};
        std::vector<int> values(10);
        tag->getValues(values.data());
        return values;
    } catch (...) {
        return {};
    }
}

// The audio files of a folder, by name.
inline QStringList audioFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.mp3"), QStringLiteral("*.m4a"), QStringLiteral("*.aiff")}, QDir::Files,
                                  QDir::Name);
}

// The open message box with this object name, if any.
inline QMessageBox* findBox(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && (name.isEmpty() || box->objectName() == name))
            return box;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && (name.isEmpty() || box->objectName() == name))
            return box;
    return nullptr;
}

// Clicks the box's button with this text, as the user does.
inline bool answer(QMessageBox* box, const QString& buttonText) {
    if (!box) return false;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == buttonText) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

// A session bus of the test's own, so that no desktop service of the
// machine is reached and the test's fakes are the only services there.
// Started before anything uses D-Bus; without dbus-daemon there is none,
// and every desktop service reports failure, as without a session.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        _daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                       QStringLiteral("--print-address=1")});
        if (!_daemon.waitForStarted(5000)) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            return;
        }
        QByteArray address;
        while (!address.contains('\n') && _daemon.waitForReadyRead(5000)) address += _daemon.readAllStandardOutput();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
    }
    ~PrivateSessionBus() {
        _daemon.kill();
        _daemon.waitForFinished(2000);
    }
    bool running() const { return _daemon.state() == QProcess::Running; }

private:
    QProcess _daemon;
};

// The window on a library, started as `sonello` starts it, with the licence
// accepted (the licence test answers it itself).
struct Window {
    std::shared_ptr<SonelloControllerQt> controller;
    MainWindow* window = nullptr;

    bool open(const QString& library, const QString& stateDir, std::function<bool()> license = [] { return true; }) {
        SonelloControllerQt::Settings settings;
        settings.libraryPath = library.toStdString();
        settings.stateDir = stateDir.toStdString();
        controller = std::make_shared<SonelloControllerQt>(settings);
        controller->licenseAnswer = std::move(license);
        controller->onTerminate = [](int) {};
        // The newsletter question and the quick-start guide are not the test's subject.
        const auto preferences = SonelloPreferences::sharedInstance();
        preferences->setNewsletterAsked(true);
        preferences->setDontShowQuickStartGuide(true);
        preferences->save();
        controller->setUp();
        window = controller->window();
        controller->launch();
        return true;
    }
    bool waitUntilLoaded(int ms = 60000) {
        return QTest::qWaitFor([this] { return controller->isMainWindowReady() || controller->terminated(); }, ms) &&
               controller->loadingResult() == SonelloController::iTunesInitializationOK;
    }
};

inline void installLoop() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    kelo::MainLoop::install(std::make_shared<QtMainLoop>());
}

// The demo library made under `home` ("library") and the window opened on
// it with its state in "state", loaded; the paths are returned.
inline bool openOnDemoLibrary(Window& w, const QString& home, QString& folder, QString& library, QString& state) {
    installLoop();
    if (!QFile::exists(cliPath())) {
        qWarning("build the sonello-cli target first");
        return false;
    }
    folder = home + QStringLiteral("/library");
    state = home + QStringLiteral("/state");
    library = makeDemoLibrary(home, folder);
    return !library.isEmpty() && w.open(library, state) && w.waitUntilLoaded();
}

}  // namespace guitest
