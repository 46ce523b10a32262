// A music folder as the library, chosen in the window: "Open Music Folder..."
// asks with a folder chooser, keeps the choice and starts again on it; a
// library that can't be loaded offers the same choice.
#include "GuiTestSupport.h"

#include "keloCore/String.h"
#include "gui/TracksModel.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"

#include <QAction>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

using namespace guitest;

namespace {

// Answers the folder chooser once it is shown, as a user does: goes into the
// folder and clicks the dialog's Open button.
void chooseFolderWhenAsked(const QString& folder, bool* asked) {
    // Holding the function in a shared_ptr lets each timer callback call it again after
    // chooseFolderWhenAsked has returned, the closure keeping its own copy alive.
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [folder, asked, attempt](int left) {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // The chooser is recognised by its object name, so any other modal widget up at the time
        // is waited past rather than answered.
        if (!dialog || dialog->objectName() != QLatin1String("openMusicFolderDialog") || !dialog->isVisible()) {
            // Retries every 100 ms; started with 100 tries left, it gives up after about ten
            // seconds and leaves asked false for the caller's check.
            if (left > 0) QTimer::singleShot(100, [attempt, left] { (*attempt)(left - 1); });
            return;
        }
        *asked = true;
        // Goes into the folder before pressing Open, so the folder itself is what the dialog
        // accepts.
        dialog->setDirectory(folder);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        // Without an Open button the dialog is rejected so its modal loop ends instead of blocking
        // the test; asked stays true.
        if (!open) {
            dialog->reject();
            return;
        }
        QTest::mouseClick(open, Qt::LeftButton);
    };
    // Queued before the caller opens the chooser: the dialog runs its own modal loop, and this
    // timer fires inside it.
    QTimer::singleShot(100, [attempt] { (*attempt)(100); });
}

// Reads the preferences file as written on disk, giving an empty string if it can't be opened, so
// a check fails rather than passing on in-memory state alone.
QString preferencesText() {
    QFile file(QString::fromStdString(SonelloPreferences::sharedInstance()->path().string()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Slots run in declaration order and share the state folder, the demo library and the music folder
// made in initTestCase.
class MainWindowFolderTest : public QObject {
    Q_OBJECT
    PrivateSessionBus _bus;
    QTemporaryDir _dir;
    QString _state, _library, _music;

private slots:
    void initTestCase() {
        installLoop();
        QVERIFY(_dir.isValid());
        _state = _dir.path() + QStringLiteral("/state");
        _library = makeDemoLibrary(_dir.path(), _dir.path() + QStringLiteral("/library"));
        QVERIFY(!_library.isEmpty());
        // The space and the '#' in the folder's name test paths that need quoting; the shell gets
        // the path as $0, outside the command text.
        _music = _dir.path() + QStringLiteral("/My Music #1");
        QVERIFY(QDir().mkpath(_music + QStringLiteral("/Album")));
        // Five files in four formats, three of them numbered in an album sub-folder; the folder
        // library is later expected to hold exactly these five tracks.
        const struct {
            const char* name;
            const char* options;
        } files[] = {
            {"Album/01 one.mp3", "-c:a libmp3lame -metadata title=One -metadata album=Album -metadata track=1/3"},
            {"Album/02 two.mp3", "-c:a libmp3lame -metadata title=Two -metadata album=Album -metadata track=2/3"},
            {"Album/03 three.m4a", "-c:a aac -metadata title=Three -metadata album=Album -metadata track=3/3"},
            {"lossless.flac", "-c:a flac -metadata title=Lossless"},
            {"vorbis.ogg", "-c:a libvorbis -metadata title=Vorbis"},
        };
        for (const auto& f : files) {
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                QStringLiteral("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=1 "
                                                               "-ac 2 %1 \"$0\"")
                                                    .arg(QString::fromLatin1(f.options)),
                                                _music + QLatin1Char('/') + QString::fromLatin1(f.name)});
            // A missing ffmpeg or a failed encode shows as a timeout or a nonzero exit and stops
            // the setup here.
            QVERIFY(ffmpeg.waitForFinished(60000));
            QCOMPARE(ffmpeg.exitCode(), 0);
        }
    }

    void openMusicFolderKeepsTheChoiceAndStartsAgainOnIt() {
        {
            // The inner scope destroys the first window before the second starts on the same state
            // folder.
            Window w;
            QVERIFY(w.open(_library, _state));
            QVERIFY(w.waitUntilLoaded());
            QVERIFY(!w.controller->model()->library()->isFolderLibrary());
            bool relaunched = false;
            // The hook records the relaunch request; the test waits on this flag.
            w.controller->onRelaunch = [&] { relaunched = true; };
            QAction* open = w.window->action(QStringLiteral("openMusicFolder"));
            QVERIFY(open);
            // Enabled state is refreshed by validateActions, so it is called before isEnabled is
            // read.
            w.window->validateActions();
            QVERIFY(open->isEnabled());
            QCOMPARE(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));

            bool asked = false;
            chooseFolderWhenAsked(_music, &asked);
            open->trigger();
            QVERIFY(asked);
            QVERIFY(QTest::qWaitFor([&] { return relaunched; }, 10000));
            QCOMPARE(QString::fromStdString(SonelloPreferences::sharedInstance()->libraryPath().string()), _music);
            QVERIFY(preferencesText().contains(QStringLiteral("<key>LibraryPath</key>")));
            QVERIFY(preferencesText().contains(_music));
            w.controller->applicationWillTerminate();
        }

        // The next start, without a library on the command line, opens the folder.
        Window w;
        // No library is given, so the path comes from the preferences saved by the first window.
        QVERIFY(w.open(QString(), _state));
        QVERIFY(w.waitUntilLoaded());
        const auto library = w.controller->model()->library();
        QVERIFY(library->isFolderLibrary());
        QCOMPARE(library->tracks.size(), size_t(5));
        QVERIFY(QTest::qWaitFor([&] { return w.window->tracksModel()->rowCount() > 0; }, 10000));
        // A short pause lets the table paint before the screenshot is saved into the build folder.
        QTest::qWait(500);
        const QString shot = binaryDir() + QStringLiteral("/open-music-folder.png");
        QVERIFY(w.window->grab().save(shot));
        // Its own state file, named after the folder's persistent ID.
        w.controller->applicationWillTerminate();
        QVERIFY(QFile::exists(_state + QLatin1Char('/') +
                              QString::fromStdString(SonelloModel::stateFileNameForLibraryID(library->persistentID()))));
        // Clearing and saving the library path keeps later starts from opening the music folder.
        SonelloPreferences::sharedInstance()->setLibraryPath({});
        SonelloPreferences::sharedInstance()->save();
    }

    void aLibraryThatCantBeLoadedOffersAMusicFolder() {
        const QString missing = _dir.path() + QStringLiteral("/missing.xml");
        Window w;
        // The XML file was never created, so loading fails and the load-failed alert is expected.
        QVERIFY(w.open(missing, _state));
        bool relaunched = false;
        w.controller->onRelaunch = [&] { relaunched = true; };
        QMessageBox* box = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (box = findBox(QStringLiteral("loadFailedAlert"))) != nullptr; }, 20000));
        auto* button = box->findChild<QAbstractButton*>(QStringLiteral("openMusicFolderButton"));
        QVERIFY(button);
        bool asked = false;
        chooseFolderWhenAsked(_music, &asked);
        QTest::mouseClick(button, Qt::LeftButton);
        // Both the relaunch request and the controller's termination must happen before the choice
        // is checked.
        QVERIFY(QTest::qWaitFor([&] { return relaunched && w.controller->terminated(); }, 20000));
        QVERIFY(asked);
        QCOMPARE(QString::fromStdString(SonelloPreferences::sharedInstance()->libraryPath().string()), _music);
        w.controller->applicationWillTerminate();
        SonelloPreferences::sharedInstance()->setLibraryPath({});
        SonelloPreferences::sharedInstance()->save();
    }
};

QTEST_MAIN(MainWindowFolderTest)
#include "MainWindowFolderTest.moc"
