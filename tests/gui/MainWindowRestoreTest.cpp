// Undo and care in the window, driven as a user drives it, on the demo
// library whose files another tool (mutagen) tagged first: Start processes
// it, "Restore Original Values..." gives the selected rows back what their
// files had when first seen (after its confirmation), a file another program
// changed meanwhile is held back until the user insists, "Save Report..."
// writes the last run's rows through its file dialog, and the preferences'
// box for keeping file times keeps them through a run and a restore.
#include "GuiTestSupport.h"

#include "gui/PreferencesWindow.h"
#include "gui/StartStopButton.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "keloCore/String.h"
#include "portable/control/SonelloController.h"
#include "portable/control/SonelloRunReport.h"
#include "portable/control/SonelloRunSummary.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloListItem.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTemporaryDir>

#include <cmath>
#include <optional>
#include <set>

using namespace guitest;

namespace {

// Each file's line: path, then its Sound Check text as mutagen reads it
// ("" when there is none).
const char* const kReadScript = R"(
import sys, mutagen
for path in sys.argv[1:]:
    f = mutagen.File(path)
    tags = f.tags if f is not None and f.tags is not None else {}
    norm = ''
    if hasattr(tags, 'getall'):
        for c in tags.getall('COMM'):
            if c.desc == 'iTunNORM': norm = c.text[0]
    else:
        v = tags.get('----:com.apple.iTunes:iTunNORM')
        if v: norm = bytes(v[0]).decode()
    print(path + '\t' + norm.strip('\0'))
)";

// Another tool's Sound Check texts, in lower case as some taggers write
// them: an MP3, an M4A and an AIFF file.
const char* const kTagScript = R"(
import sys
from mutagen.id3 import ID3, COMM
from mutagen.mp4 import MP4, MP4FreeForm
from mutagen.aiff import AIFF
mp3, m4a, aiff = sys.argv[1:4]
t = ID3(mp3)
t.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text=' 000003e8 000003e8 00000abc 00000abc 00000000 00000000 00007fff 00007fff 00000000 00000000'))
t.save(mp3)
m = MP4(m4a)
m['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(b' 00000500 00000500 00000c80 00000c80 0000a1b2 0000a1b2 00004e20 00004e20 00000000 00000000')]
m.save()
a = AIFF(aiff)
if a.tags is None: a.add_tags()
a.tags.add(COMM(encoding=1, lang='eng', desc='iTunNORM', text=' 00000fa0 00000fa0 00002710 00002710 00000000 00000000 00001000 00001000 00000000 00000000'))
a.save()
)";

// The state file's records, one line each: the track's key, then the ten
// values last read or written and the ten first seen, in hexadecimal ("-"
// for none).
const char* const kStateScript = R"(
import sys, glob, plistlib, struct
for path in glob.glob(sys.argv[1] + '/*.plist'):
    d = plistlib.load(open(path, 'rb'))
    if 'Library' not in d: continue
    for key, r in d['Library'].items():
        if ':' in key: continue
        vals = lambda k: ' '.join('%08x' % v for v in struct.unpack('>10I', r[k])) if k in r else '-'
        print('\t'.join([key, vals('iTunNORMTag'), vals('iTunNORMBackup')]))
)";

// Another program rewrites an M4A file's Sound Check text.
const char* const kRetagScript = R"(
import sys
from mutagen.mp4 import MP4, MP4FreeForm
m = MP4(sys.argv[1])
m['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(b' 00000777 00000777 00001111 00001111 00000000 00000000 00002000 00002000 00000000 00000000')]
m.save()
)";

// A Python interpreter that has mutagen (the first python3 on PATH may be
// another installation than the system's).
QString pythonWithMutagen() {
    static const QString found = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            QProcess probe;
            probe.start(QString::fromLatin1(candidate), {QStringLiteral("-c"), QStringLiteral("import mutagen")});
            if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
                return QString::fromLatin1(candidate);
        }
        return QString();
    }();
    return found;
}

// The script's output; nothing when it failed.
std::optional<QString> python(const char* script, const QStringList& arguments) {
    QProcess process;
    process.start(pythonWithMutagen(), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("python3: %s", process.readAllStandardError().constData());
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The ten values of a Sound Check text; empty for none.
std::vector<int> valuesOfText(const QString& text) {
    std::vector<int> values;
    for (const QString& v : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        values.push_back(static_cast<int>(v.toUInt(nullptr, 16)));
    return values;
}

// Modification and access times to the nanosecond, as stat shows them.
QString statTimes(const QString& file) {
    QProcess process;
    process.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%y|%x"), file});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString text(const char* key) { return QString::fromStdString(kelo::String::localized(key).stdString()); }

}  // namespace

class MainWindowRestoreTest : public QObject {
    Q_OBJECT

    PrivateSessionBus _bus;
    QTemporaryDir _dir;
    Window _w;
    QString _folder, _library, _state;
    QString _mp3, _m4a, _aiff;
    // What each file held before the window first saw it (mutagen's reading).
    std::map<QString, std::vector<int>> _firstSeen;
    QString _shots;

    QString path(const QString& name) const { return _folder + QLatin1Char('/') + name; }

    std::map<QString, std::vector<int>> mutagenValues() {
        QStringList files;
        for (const QString& name : audioFiles(_folder)) files << path(name);
        std::map<QString, std::vector<int>> out;
        for (const QString& line : python(kReadScript, files).value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList columns = line.split(QLatin1Char('\t'));
            out[QFileInfo(columns[0]).fileName()] = valuesOfText(columns.value(1));
        }
        return out;
    }

    void shoot(QWidget* widget, const char* name) {
        // Pictures for a person to look at, only when asked for.
        if (!_shots.isEmpty() && widget) widget->grab().save(_shots + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }

    void clickGroupRow(int row) {
        QListView* groups = _w.window->groupsView();
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualRect(groups->model()->index(row, 0)).center());
    }

    // The top-level row whose album holds this file.
    int rowOfFile(const QString& name) {
        TracksModel* model = _w.window->tracksModel();
        for (int r = 0; r < model->rowCount(); ++r)
            for (const auto& track : model->albumAtRow(r)->tracks())
                if (QFileInfo(QString::fromStdString(track->filePath(false, false, false).string())).fileName() == name) return r;
        return -1;
    }

    // Clicks the rows (the first alone, the others with Ctrl), as the user selects them.
    void selectRows(const std::vector<int>& rows) {
        TracksView* view = _w.window->tracksView();
        view->scrollToTop();
        bool first = true;
        for (int row : rows) {
            const QModelIndex index = _w.window->tracksModel()->index(row, 0);
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, first ? Qt::KeyboardModifiers() : Qt::ControlModifier,
                              view->visualRect(index).center());
            first = false;
        }
    }

    // The files of the tracks that the table has selected.
    std::set<QString> selectedFiles() {
        std::set<QString> files;
        for (const auto& item : _w.controller->selectedItemsOfSelectedGroup()) {
            std::vector<std::shared_ptr<iTunesTrack>> tracks;
            if (item->track())
                tracks.push_back(item->track());
            else if (item->album())
                tracks = item->album()->tracks();
            for (const auto& t : tracks) files.insert(QFileInfo(QString::fromStdString(t->filePath(false, false, false).string())).fileName());
        }
        return files;
    }

    bool processAllWithStart() {
        _w.window->validateActions();
        QTest::mouseClick(_w.window->startStopButton(), Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return static_cast<bool>(_w.controller->albumProcessor()); }, 5000)) return false;
        return QTest::qWaitFor([this] { return !_w.controller->isBusy(); }, 300000);
    }

    // Restore Original Values... on the selected rows, confirmed; true once the run has ended.
    bool restoreSelection() {
        _w.window->validateActions();
        QAction* restore = _w.window->action(QStringLiteral("restoreOriginalValues"));
        if (!restore || !restore->isEnabled()) return false;
        restore->trigger();
        if (!answer(findBox(QStringLiteral("restoreValuesAlert")), text("RestoreValues_Yes"))) return false;
        return QTest::qWaitFor([this] { return !_w.controller->isRestoring(); }, 120000);
    }

    // Save Report... with the file name typed into its dialog and Save clicked.
    bool saveReportAs(const QString& file) {
        _w.window->validateActions();
        QAction* save = _w.window->action(QStringLiteral("saveReport"));
        if (!save || !save->isEnabled()) return false;
        save->trigger();
        QPointer<QFileDialog> dialog;
        (void)QTest::qWaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->objectName() == QLatin1String("saveReportDialog"))
                    dialog = d;
            return dialog != nullptr;
        }, 5000);
        if (!dialog) return false;
        shoot(dialog, "save-report-dialog");
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!name || !buttons || !buttons->button(QDialogButtonBox::Save)) return false;
        // The user goes to the folder, types the name and clicks Save.
        dialog->setDirectory(QFileInfo(file).path());
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, QFileInfo(file).fileName());
        QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
        const bool saved = QTest::qWaitFor([&] { return QFile::exists(file) && !dialog; }, 5000);
        if (!saved) {
            if (QMessageBox* failed = findBox(QString())) qWarning("%s", qPrintable(failed->text() + QLatin1Char(' ') + failed->informativeText()));
        }
        return saved;
    }

    QList<QJsonObject> jsonLines(const QString& file) {
        QFile in(file);
        QList<QJsonObject> rows;
        if (!in.open(QIODevice::ReadOnly)) return rows;
        for (const QByteArray& line : in.readAll().split('\n'))
            if (!line.isEmpty()) rows << QJsonDocument::fromJson(line).object();
        return rows;
    }

    std::shared_ptr<SonelloTrackStatus> statusOfFile(const QString& name) {
        for (const auto& [id, track] : _w.controller->model()->library()->tracks)
            if (QFileInfo(QString::fromStdString(track->filePath(false, false, false).string())).fileName() == name)
                return _w.controller->model()->statusLibrary()->statusForTrack(track, false);
        return nullptr;
    }

    QString keyOfFile(const QString& name) {
        for (const auto& [id, track] : _w.controller->model()->library()->tracks)
            if (QFileInfo(QString::fromStdString(track->filePath(false, false, false).string())).fileName() == name)
                return QString::fromStdString(SonelloLibrary::keyForPersistentID(id).stdString());
        return QString();
    }

    static double changeOf(const std::vector<int>& values) { return SonelloRunReport::changeOfValues(values.data()); }

private slots:
    void initTestCase() {
        installLoop();
        QVERIFY(_dir.isValid());
        QVERIFY2(QFile::exists(cliPath()), "build the sonello-cli target first");
        _shots = QString::fromLocal8Bit(qgetenv("SONELLO_SCREENSHOT_DIR"));
        _folder = _dir.path() + QStringLiteral("/library");
        _state = _dir.path() + QStringLiteral("/state");
        _library = makeDemoLibrary(_dir.path(), _folder);
        QVERIFY(!_library.isEmpty());
        for (const QString& name : audioFiles(_folder)) {
            if (name.startsWith(QLatin1String("01 "))) _mp3 = name;
            if (name.startsWith(QLatin1String("05 "))) _m4a = name;
            if (name.startsWith(QLatin1String("09 "))) _aiff = name;
        }
        QVERIFY(_mp3.endsWith(QLatin1String(".mp3")) && _m4a.endsWith(QLatin1String(".m4a")) && _aiff.endsWith(QLatin1String(".aiff")));
        QVERIFY(python(kTagScript, {path(_mp3), path(_m4a), path(_aiff)}).has_value());
        _firstSeen = mutagenValues();
        QCOMPARE(static_cast<int>(_firstSeen.size()), 14);
        QCOMPARE(_firstSeen[_m4a].size(), size_t(10));
        QCOMPARE(_firstSeen[_mp3].size(), size_t(10));

        QVERIFY(_w.open(_library, _state));
        QVERIFY(_w.waitUntilLoaded());
        _w.controller->model()->preferences()->setStartButtonMode(0);
        // Nothing selected and no run yet: neither command is offered.
        _w.window->validateActions();
        QVERIFY(!_w.window->action(QStringLiteral("restoreOriginalValues"))->isEnabled());
        QVERIFY(!_w.window->action(QStringLiteral("saveReport"))->isEnabled());
    }

    void aProcessingRunIsReportedAsCsv() {
        clickGroupRow(0);
        QVERIFY(processAllWithStart());
        const auto after = mutagenValues();
        for (const auto& [name, values] : after) QVERIFY2(values.size() == 10 && values != _firstSeen[name], qPrintable(name));

        const QString report = _dir.path() + QStringLiteral("/run.csv");
        QVERIFY(saveReportAs(report));
        QFile in(report);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("path,persistent_id,gain_db,peak,change_before_db,change_after_db,action,reason"));
        QCOMPARE(lines.size(), 15);
        std::set<QString> seen;
        for (int i = 1; i < lines.size(); ++i) {
            // No field of the demo library needs quoting.
            const QStringList f = lines[i].split(QLatin1Char(','));
            QCOMPARE(f.size(), 8);
            const QString name = QFileInfo(f[0]).fileName();
            seen.insert(name);
            QCOMPARE(f[6], QStringLiteral("adjusted"));
            // The figures are the records' and the files'.
            auto status = statusOfFile(name);
            QVERIFY(status);
            double gain = 0, peak = 0;
            QVERIFY(status->analyzingResult(gain, peak));
            QCOMPARE(f[2].toDouble(), std::round(gain * 10000) / 10000);
            QCOMPARE(f[5].toDouble(), std::round(changeOf(after.at(name)) * 10000) / 10000);
            // What another tool wrote is what the track had before.
            if (name == _mp3 || name == _m4a) {
                QCOMPARE(f[4].toDouble(), std::round(changeOf(_firstSeen[name]) * 10000) / 10000);
            }
        }
        QCOMPARE(static_cast<int>(seen.size()), 14);
    }

    void restoreOriginalValuesOfTheSelectedRows() {
        const auto processed = mutagenValues();
        clickGroupRow(0);
        const int mp3Row = rowOfFile(_mp3), aiffRow = rowOfFile(_aiff);
        QVERIFY(mp3Row >= 0 && aiffRow >= 0 && mp3Row != aiffRow);
        selectRows({mp3Row, aiffRow});
        const std::set<QString> covered = selectedFiles();
        QVERIFY(covered.count(_mp3) && covered.count(_aiff) && !covered.count(_m4a));
        QVERIFY(covered.size() < 14);

        // Asked first; Cancel leaves everything as it is.
        _w.window->validateActions();
        QVERIFY(_w.window->action(QStringLiteral("restoreOriginalValues"))->isEnabled());
        _w.window->action(QStringLiteral("restoreOriginalValues"))->trigger();
        QMessageBox* box = findBox(QStringLiteral("restoreValuesAlert"));
        QVERIFY(box);
        QCOMPARE(box->text(), text("RestoreValues_Title"));
        shoot(box, "restore-confirmation");
        QVERIFY(answer(box, text("RestoreValues_No")));
        QTest::qWait(100);
        QVERIFY(!_w.controller->isRestoring());
        QVERIFY(mutagenValues() == processed);

        QVERIFY(restoreSelection());
        const auto restored = mutagenValues();
        for (const auto& [name, values] : restored) {
            // Given back what the file had first (no tag where it had none); the rest stay adjusted.
            if (covered.count(name)) {
                QVERIFY2(values == _firstSeen[name], qPrintable(name));
            } else {
                QVERIFY2(values == processed.at(name), qPrintable(name));
            }
        }
        // The rows show analysed tracks, not adjusted ones; the records keep
        // the measurement and hold what the files hold now.
        for (const QString& name : covered) {
            auto status = statusOfFile(name);
            QVERIFY(status);
            QCOMPARE(static_cast<int>(status->state()), static_cast<int>(SonelloStatus::StateNone));
            QVERIFY(status->hasAnalyzingResult());
            int values[10] = {};
            QCOMPARE(status->iTunNORMTagValues(values), !_firstSeen[name].empty());
            if (!_firstSeen[name].empty()) {
                QVERIFY(std::vector<int>(values, values + 10) == _firstSeen[name]);
            }
        }
        // The state file, written at the end of the run, says the same.
        std::map<QString, QStringList> saved;
        for (const QString& line : python(kStateScript, {_state}).value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            saved[line.section(QLatin1Char('\t'), 0, 0)] = line.split(QLatin1Char('\t'));
        for (const QString& name : covered) {
            const QStringList record = saved[keyOfFile(name)];
            QCOMPARE(record.size(), 3);
            QCOMPARE(valuesOfText(record[1] == QLatin1String("-") ? QString() : record[1]), _firstSeen[name]);
        }
        _w.window->validateActions();
        QVERIFY(!_w.window->startStopButton()->isAnimating());

        shoot(_w.window, "after-restore");
        // The report of the restore, as JSON lines.
        const QString report = _dir.path() + QStringLiteral("/restore.jsonl");
        QVERIFY(saveReportAs(report));
        const QList<QJsonObject> rows = jsonLines(report);
        QCOMPARE(static_cast<size_t>(rows.size()), covered.size());
        for (const QJsonObject& row : rows) {
            const QString name = QFileInfo(row.value(QStringLiteral("path")).toString()).fileName();
            QVERIFY2(covered.count(name), qPrintable(name));
            QCOMPARE(row.value(QStringLiteral("action")).toString(), QStringLiteral("restored"));
            QCOMPARE(row.value(QStringLiteral("change_before_db")).toDouble(),
                     std::round(changeOf(processed.at(name)) * 10000) / 10000);
            if (_firstSeen[name].empty()) {
                QVERIFY(row.value(QStringLiteral("change_after_db")).isNull());
            } else {
                QCOMPARE(row.value(QStringLiteral("change_after_db")).toDouble(),
                         std::round(changeOf(_firstSeen[name]) * 10000) / 10000);
            }
            QVERIFY(row.value(QStringLiteral("gain_db")).isDouble());
        }
    }

    void aFileAnotherProgramChangedIsRestoredOnlyWhenTheUserInsists() {
        clickGroupRow(0);
        QVERIFY(processAllWithStart());
        QVERIFY(mutagenValues()[_m4a] != _firstSeen[_m4a]);
        QVERIFY(python(kRetagScript, {path(_m4a)}).has_value());
        const std::vector<int> theirs = mutagenValues()[_m4a];
        QCOMPARE(theirs.front(), 0x777);

        clickGroupRow(0);
        selectRows({rowOfFile(_m4a)});
        QVERIFY(restoreSelection());
        // Left alone, and the alert says so and offers to go on.
        QCOMPARE(mutagenValues()[_m4a], theirs);
        QMessageBox* problems = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (problems = findBox(QStringLiteral("restoreProblemsAlert"))) != nullptr; }, 5000));
        QVERIFY(problems->informativeText().contains(text("Restore_FileChanged")) ||
                problems->informativeText().contains(text("Restore_ValuesChanged")));
        shoot(problems, "restore-problems");
        QVERIFY(answer(problems, text("RestoreValues_Force")));
        QVERIFY(QTest::qWaitFor([this] { return !_w.controller->isRestoring(); }, 120000));
        QCOMPARE(mutagenValues()[_m4a], _firstSeen[_m4a]);
        QVERIFY(!findBox(QStringLiteral("restoreProblemsAlert")));
    }

    void keptFileTimesThroughARunAndARestore() {
        // Ticked in the preferences window with the mouse.
        _w.window->validateActions();
        _w.window->action(QStringLiteral("showPreferences"))->trigger();
        PreferencesWindow* preferences = PreferencesWindow::instance();
        QVERIFY(preferences);
        QVERIFY(QTest::qWaitForWindowExposed(preferences));
        auto* box = preferences->findChild<QCheckBox*>(QStringLiteral("keepFileTimes"));
        QVERIFY(box && !box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(_w.controller->model()->preferences()->keepFileTimes());
        shoot(preferences, "preferences");
        preferences->close();
        QTest::qWait(0);

        // The m4a file's album was restored last: this run writes its files again.
        clickGroupRow(0);
        const int row = rowOfFile(_m4a);
        selectRows({row});
        const std::set<QString> album = selectedFiles();
        const auto before = mutagenValues();
        // Taken after the last read here. Only the modification time is
        // compared: the status checks that follow a run read the files, and
        // a read after a write sets the access time (the command line's test
        // checks the access time, with no reader beside the run).
        std::map<QString, QString> times;
        for (const QString& name : album) times[name] = statTimes(path(name)).section(QLatin1Char('|'), 0, 0);
        QVERIFY(processAllWithStart());
        for (const QString& name : album) QCOMPARE(statTimes(path(name)).section(QLatin1Char('|'), 0, 0), times[name]);
        const auto adjusted = mutagenValues();
        for (const QString& name : album) QVERIFY2(adjusted.at(name) != before.at(name), qPrintable(name));
        // The record still sees the file as this program left it: restored
        // without being asked to insist.
        clickGroupRow(0);
        selectRows({rowOfFile(_m4a)});
        QVERIFY(restoreSelection());
        QTest::qWait(100);
        QVERIFY(!findBox(QStringLiteral("restoreProblemsAlert")));
        const auto restored = mutagenValues();
        for (const QString& name : album) {
            QVERIFY2(restored.at(name) == _firstSeen[name], qPrintable(name));
            QCOMPARE(statTimes(path(name)).section(QLatin1Char('|'), 0, 0), times[name]);
        }
    }

    void cleanupTestCase() {
        if (_w.controller) _w.controller->applicationWillTerminate();
    }
};

QTEST_MAIN(MainWindowRestoreTest)
#include "MainWindowRestoreTest.moc"
