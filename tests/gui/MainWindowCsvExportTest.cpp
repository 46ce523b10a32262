// The debug menu's CSV export as a user runs it: the menu item opens a save
// dialog, the user names a file and saves; the file holds what
// `sonello-cli export-csv` writes for the same library and rows, read back
// with Python's csv module. Cancelling the dialog writes nothing.
#include "GuiTestSupport.h"

#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloPreferences.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

using namespace guitest;

namespace {

using Rows = std::vector<QStringList>;

// The records of a CSV file as Python's csv module reads them; empty when it
// can't (an unreadable file or a malformed record).
Rows readCsv(const QString& path) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                  path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return {};
    Rows rows;
    for (const QJsonValue& record : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : record.toArray()) fields << field.toString();
        rows.push_back(fields);
    }
    return rows;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A figure of the export: six decimals with a decimal comma; NaN when empty.
double figure(const QString& field) {
    if (field.isEmpty()) return std::nan("");
    bool ok = false;
    const double value = QString(field).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok ? value : std::nan("");
}

// What the user does in the save dialog once it is up: `step` gets the
// dialog; the dialog's absence after ten seconds is reported as `asked`
// false. A dialog that the step left open is closed five seconds later and
// reported in `leftOpen`, so that a failing step can't hang the test.
void whenSaveDialogShows(bool* asked, bool* leftOpen, std::function<void(QFileDialog*)> step) {
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [asked, leftOpen, step, attempt](int left) {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->objectName() == QLatin1String("csvExportDialog"))
                dialog = d;
        if (!dialog) {
            if (left > 0) QTimer::singleShot(100, [attempt, left] { (*attempt)(left - 1); });
            return;
        }
        *asked = true;
        QPointer<QFileDialog> guard(dialog);
        step(dialog);
        QTimer::singleShot(5000, [guard, leftOpen] {
            if (guard && guard->isVisible()) {
                *leftOpen = true;
                guard->reject();
            }
        });
    };
    QTimer::singleShot(100, [attempt] { (*attempt)(100); });
}

QPushButton* dialogButton(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return buttons ? buttons->button(which) : nullptr;
}

}  // namespace

class MainWindowCsvExportTest : public QObject {
    Q_OBJECT
    PrivateSessionBus _bus;
    QTemporaryDir _dir;
    QString _home, _desktop, _folder, _library, _state, _referenceState;
    Window _w;

    // sonello-cli export-csv on the library as the window loaded it (a copy
    // of its state, so that the two programs never share a file).
    QByteArray cliExport(const QStringList& keys) {
        QStringList args{QStringLiteral("export-csv"), QStringLiteral("--library"), _library,
                         QStringLiteral("--state-dir"), _referenceState, QStringLiteral("-")};
        args += keys;
        const CliResult exported = cli(_dir.path(), args);
        if (exported.status != 0) qWarning("%s", qPrintable(exported.error));
        return exported.status == 0 ? exported.output.toUtf8() : QByteArray();
    }

    // Opens the Debug menu with the mouse and clicks "CSV Export".
    void clickCsvExport() {
        QMenuBar* bar = _w.window->menuBar();
        QMenu* debug = _w.window->findChild<QMenu*>(QStringLiteral("debugMenu"));
        QVERIFY(debug);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(debug->menuAction()).center());
        QVERIFY(QTest::qWaitFor([debug] { return debug->isVisible(); }, 5000));
        QAction* item = _w.window->action(QStringLiteral("debugCSVExport"));
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("CSV Export"));
        QVERIFY(item->isEnabled());
        QTest::mouseClick(debug, Qt::LeftButton, {}, debug->actionGeometry(item).center());
    }

    // Exports through the dialog into `name` in the Desktop folder, as typed.
    void exportAs(const QString& name) {
        bool asked = false, leftOpen = false;
        QString startFolder;
        whenSaveDialogShows(&asked, &leftOpen, [&](QFileDialog* dialog) {
            startFolder = dialog->directory().absolutePath();
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QPushButton* save = dialogButton(dialog, QDialogButtonBox::Save);
            if (!edit || !save) {
                dialog->reject();
                return;
            }
            edit->clear();
            QTest::keyClicks(edit, name);
            QTest::mouseClick(save, Qt::LeftButton);
        });
        clickCsvExport();
        QVERIFY(QTest::qWaitFor([&] { return asked; }, 15000));
        QVERIFY(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 10000));
        QVERIFY(!leftOpen);
        QCOMPARE(startFolder, _desktop);
    }

    QRect rowRect(int row) {
        TracksView* view = _w.window->tracksView();
        return view->visualRect(_w.window->tracksModel()->index(row, 1));
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QVERIFY2(QFile::exists(cliPath()), "build the sonello-cli target first");
        // A home of the test's own, with the Desktop folder the dialog starts in.
        _home = _dir.path() + QStringLiteral("/home");
        _desktop = _home + QStringLiteral("/Desktop");
        QVERIFY(QDir().mkpath(_desktop));
        qputenv("HOME", _home.toLocal8Bit());
        // The demo library, processed by the command line so that the export has figures.
        installLoop();
        _folder = _dir.path() + QStringLiteral("/library");
        _state = _dir.path() + QStringLiteral("/state");
        _referenceState = _dir.path() + QStringLiteral("/reference-state");
        _library = makeDemoLibrary(_dir.path(), _folder);
        QVERIFY(!_library.isEmpty());
        // Tracks of an album together, so that albums have records of their own.
        const CliResult grouped = cli(_dir.path(), {QStringLiteral("group"), QStringLiteral("--library"), _library,
                                                    QStringLiteral("--state-dir"), _state, QStringLiteral("set"),
                                                    QStringLiteral("0"), QStringLiteral("AlbumMode=2")});
        QCOMPARE(grouped.status, 0);
        const CliResult processed = cli(_dir.path(), {QStringLiteral("process"), QStringLiteral("--quiet"), QStringLiteral("--library"),
                                                      _library, QStringLiteral("--state-dir"), _state});
        QCOMPARE(processed.status, 0);
        QVERIFY(QDir().mkpath(_referenceState));
        for (const QString& name : QDir(_state).entryList(QDir::Files))
            QVERIFY(QFile::copy(_state + QLatin1Char('/') + name, _referenceState + QLatin1Char('/') + name));

        // The debug menu is a preference a user sets by hand (the preferences
        // live in the state folder given on the command line).
        QFile file(_state + QLatin1Char('/') + QString::fromStdString(SonelloPreferences::fileName()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\"><dict><key>DEBUG</key><dict><key>DebugMenu</key><true/></dict></dict></plist>\n");
        file.close();

        QVERIFY(_w.open(_library, _state));
        QVERIFY(_w.waitUntilLoaded());
        QVERIFY(_w.window->findChild<QMenu*>(QStringLiteral("debugMenu")));
    }

    void theWholeLibraryWithoutASelection() {
        QVERIFY(!_w.controller->areItemsSelected());
        exportAs(QStringLiteral("library"));
        // The dialog adds the file type.
        const QString path = _desktop + QStringLiteral("/library.csv");
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path); }, 5000));
        const QByteArray written = fileBytes(path);
        QCOMPARE(written, cliExport({}));

        const Rows rows = readCsv(path);
        QVERIFY(!rows.empty());
        const double loudness = SonelloPreferences::sharedInstance()->perceivedLoudness();
        QCOMPARE(rows[0], (QStringList{QStringLiteral("persistentID"), QStringLiteral("gainAnalysisResult"), QStringLiteral("peak"),
                                       QStringLiteral("adjustment[%1]").arg(loudness, 0, 'f', 6), QStringLiteral("unclippedMax"),
                                       QStringLiteral("name"), QStringLiteral("artist"), QStringLiteral("album"),
                                       QStringLiteral("filePath")}));
        // Every file of the library once, each with its figures; albums of
        // several tracks have a record of their own before their tracks.
        QStringList files;
        int albums = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            const QStringList& r = rows[i];
            const bool album = r.size() > 5 && r[5] == QLatin1String("<<<Album>>>");
            QCOMPARE(r.size(), album ? 8 : 9);
            const double gain = figure(r[1]), peak = figure(r[2]), adjustment = figure(r[3]), unclipped = figure(r[4]);
            QVERIFY2(!std::isnan(gain) && peak > 0 && !std::isnan(adjustment) && unclipped >= 0, qPrintable(r.join(QLatin1Char('|'))));
            QVERIFY(std::fabs(adjustment - (loudness + gain - 89.0)) < 1e-5);
            QVERIFY(std::fabs(unclipped - 20.0 * std::log10(std::max(1.0, 32768.0 / peak))) < 1e-5);
            if (album) {
                ++albums;
                QVERIFY(r[0].contains(QLatin1Char(':')));
            } else {
                QVERIFY2(QFile::exists(r[8]), qPrintable(r[8]));
                files << QFileInfo(r[8]).fileName();
            }
        }
        files.sort();
        QCOMPARE(files, audioFiles(_folder));
        QVERIFY(albums > 0);
    }

    void theSelectedRows() {
        // The first album of several tracks, and after it, with Ctrl, the
        // first album of one track: the album's record and the track's.
        TracksModel* model = _w.window->tracksModel();
        int several = -1, single = -1;
        for (int r = 0; r < model->rowCount(); ++r) {
            const auto album = model->albumAtRow(r);
            QVERIFY(album);
            if (album->tracks().size() > 1 && several < 0) several = r;
            if (album->tracks().size() == 1 && single < 0) single = r;
        }
        QVERIFY(several >= 0 && single >= 0);
        TracksView* view = _w.window->tracksView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowRect(several).center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rowRect(single).center());
        QCOMPARE(_w.controller->selectedItemsOfSelectedGroup().size(), size_t(2));
        const auto albumOfSeveral = model->albumAtRow(several);
        const auto trackOfSingle = model->albumAtRow(single)->tracks().front();
        const QStringList keys{QString::fromStdString(albumOfSeveral->persistentIDsKey().stdString()),
                               QString::fromStdString(trackOfSingle->persistentIDString().stdString())};

        exportAs(QStringLiteral("selection.csv"));
        const QString path = _desktop + QStringLiteral("/selection.csv");
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path); }, 5000));
        QCOMPARE(fileBytes(path), cliExport(keys));
        const Rows rows = readCsv(path);
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(rows[1].value(0), keys[0]);
        QCOMPARE(rows[1].value(5), QStringLiteral("<<<Album>>>"));
        QCOMPARE(rows[2].value(0), keys[1]);
        QCOMPARE(rows[2].value(8), QString::fromStdString(trackOfSingle->filePath(false, false, false).string()));
    }

    void cancellingWritesNothing() {
        const QStringList before = QDir(_desktop).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        const QByteArray earlier = fileBytes(_desktop + QStringLiteral("/library.csv"));
        // A name typed, then Cancel; and a name of an existing file, then Escape.
        for (const QString& name : {QStringLiteral("cancelled"), QStringLiteral("library.csv")}) {
            bool asked = false, leftOpen = false;
            whenSaveDialogShows(&asked, &leftOpen, [&](QFileDialog* dialog) {
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) QTest::keyClicks(edit, name);
                if (name == QLatin1String("cancelled")) {
                    if (QPushButton* cancel = dialogButton(dialog, QDialogButtonBox::Cancel))
                        QTest::mouseClick(cancel, Qt::LeftButton);
                    else
                        dialog->reject();
                } else {
                    QTest::keyClick(dialog, Qt::Key_Escape);
                }
            });
            clickCsvExport();
            QVERIFY(QTest::qWaitFor([&] { return asked; }, 15000));
            QVERIFY(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 10000));
            QVERIFY2(!leftOpen, qPrintable(name));
        }
        QCOMPARE(QDir(_desktop).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), before);
        QCOMPARE(fileBytes(_desktop + QStringLiteral("/library.csv")), earlier);
    }

    void cleanupTestCase() {
        if (_w.controller) _w.controller->applicationWillTerminate();
    }
};

QTEST_MAIN(MainWindowCsvExportTest)
#include "MainWindowCsvExportTest.moc"
