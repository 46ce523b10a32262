// The window driven as a user drives it: the demo library processed with
// the Start button, searched and sorted by the headers, a run stopped with
// Escape, and every menu command tried while a run goes on.
#include "GuiTestSupport.h"

#include "gui/GroupsModel.h"
#include <QToolButton>
#include "gui/ProgressDisplay.h"
#include "gui/StartStopButton.h"
#include "gui/TachoView.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "keloCore/String.h"
#include "portable/control/SonelloController.h"
#include "portable/control/TachoController.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>

using namespace guitest;

// Every notification the program sends arrives here.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    bool start() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    QStringList summaries;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&, const QStringList&,
                const QVariantMap&, int) {
        summaries.append(summary);
        return static_cast<uint>(summaries.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class MainWindowProcessTest : public QObject {
    Q_OBJECT

    PrivateSessionBus _bus;
    QTemporaryDir _dir;
    QString _folder, _reference;
    std::map<QString, std::vector<int>> _expected;
    FakeNotifications _notifications;
    bool _haveBus = false;
    Window _w;

    // The rows of the outline, top level and open children, in order.
    std::vector<QModelIndex> rows() {
        std::vector<QModelIndex> out;
        TracksModel* model = _w.window->tracksModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex top = model->index(r, 0);
            out.push_back(top);
            if (_w.window->tracksView()->isExpanded(top))
                for (int c = 0; c < model->rowCount(top); ++c) out.push_back(model->index(c, 0, top));
        }
        return out;
    }

    void clickGroupRow(int row) {
        QListView* groups = _w.window->groupsView();
        const QRect rect = groups->visualRect(groups->model()->index(row, 0));
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, rect.center());
    }

    void clickHeader(int column) {
        QHeaderView* header = _w.window->tracksView()->header();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    // The rows of `sonello-cli albums` by key: its columns.
    std::map<QString, QStringList> _cliRows;
    // The keys of `sonello-cli albums`, in the order it lists the rows.
    QStringList cliOrder(const QStringList& extra) {
        QStringList args{QStringLiteral("albums"), QStringLiteral("--library"), _reference + QStringLiteral("/Demo Library.xml"),
                         QStringLiteral("--state-dir"), _reference + QStringLiteral("/state")};
        args += extra;
        const CliResult listed = cli(_dir.path(), args);
        QStringList keys;
        for (const QString& line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList columns = line.split(QLatin1Char('\t'));
            // Tracks of a closed album are not rows of the outline.
            if (columns.size() > 1 && columns[0] != QLatin1String("track")) {
                keys << columns[1];
                _cliRows[columns[1]] = columns;
            }
        }
        return keys;
    }

    QStringList windowOrder() {
        QStringList keys;
        TracksModel* model = _w.window->tracksModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            auto album = model->albumAtRow(r);
            // Albums of one track are listed by their track's key.
            keys << toQStringKey(album);
        }
        return keys;
    }
    // The column a criterion sorts by, for each row in order: rows that tie
    // may come in either order, so the values, not the keys, are compared.
    QStringList valuesOf(const QStringList& keys, int criterion) {
        const int column[] = {6, 2, 3, 4, 5, 8};
        QStringList values;
        for (const QString& key : keys) values << _cliRows[key].value(column[criterion]);
        return values;
    }
    static QString toQStringKey(const std::shared_ptr<SonelloAlbum>& album) {
        return QString::fromStdString(album->persistentIDsKey().stdString());
    }

    bool startRunFromButton() {
        QTest::mouseClick(_w.window->startStopButton(), Qt::LeftButton);
        return QTest::qWaitFor([this] { return static_cast<bool>(_w.controller->albumProcessor()); }, 5000);
    }

    void forgetAllResults() {
        clickGroupRow(0);
        _w.window->tracksView()->setFocus();
        QTest::keyClick(_w.window->tracksView(), Qt::Key_A, Qt::ControlModifier);
        QVERIFY(_w.controller->areItemsSelected());
        QVERIFY(_w.window->action(QStringLiteral("clearAnalyzingResults"))->isEnabled());
        _w.window->action(QStringLiteral("clearAnalyzingResults"))->trigger();
        QMessageBox* box = findBox(QStringLiteral("forgetResultsAlert"));
        QVERIFY(box);
        QVERIFY(answer(box, QString::fromStdString(kelo::String::localized("ForgetResults_Yes").stdString())));
    }

private slots:
    void initTestCase() {
        installLoop();
        QVERIFY(_dir.isValid());
        QVERIFY2(QFile::exists(cliPath()), "build the sonello-cli target first");
        _folder = _dir.path() + QStringLiteral("/window");
        _reference = _dir.path() + QStringLiteral("/reference");
        QVERIFY(!makeDemoLibrary(_dir.path(), _folder).isEmpty());
        const QString referenceLibrary = makeDemoLibrary(_dir.path(), _reference);
        QVERIFY(!referenceLibrary.isEmpty());
        // What the command line writes for each file.
        const CliResult processed = cli(_dir.path(), {QStringLiteral("process"), QStringLiteral("--quiet"), QStringLiteral("--library"),
                                                      referenceLibrary, QStringLiteral("--state-dir"), _reference + QStringLiteral("/state")});
        QCOMPARE(processed.status, 0);
        for (const QString& name : audioFiles(_reference)) {
            _expected[name] = soundCheckValues(_reference + QLatin1Char('/') + name);
            QVERIFY2(!_expected[name].empty(), qPrintable(name));
        }
        QCOMPARE(static_cast<int>(_expected.size()), 14);
        _haveBus = _notifications.start();
        QVERIFY2(_haveBus || !_bus.running(), "the fake notification service could not start");

        QVERIFY(_w.open(_folder + QStringLiteral("/Demo Library.xml"), _folder + QStringLiteral("/state")));
        QVERIFY(_w.waitUntilLoaded());
        QCOMPARE(_w.window->windowTitle(), QStringLiteral("Sonello"));
        QVERIFY(_w.window->isVisible());
        QVERIFY(_w.window->startStopButton()->isEnabled());
    }

    void processTheDefaultGroupWithStart() {
        clickGroupRow(0);
        QCOMPARE(_w.controller->selectedGroup(), _w.controller->model()->groups()->groupAtIndex(0));
        QVERIFY(!_w.window->statusLine()->text().isEmpty());
        QVERIFY(_w.window->tracksModel()->rowCount() > 0);

        // The speedometer is watched while the run goes on.
        double fastest = 0;
        // How long the measured speed stayed up at one stretch: the needle
        // needs a moment to rise, which a loaded machine may not give a short run.
        QElapsedTimer upSince;
        qint64 longestUp = 0;
        QString busyLabel;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            fastest = std::max(fastest, _w.controller->tachoController()->displayedSpeed());
            const double target = _w.controller->tachoController()->targetSpeed();
            if (target > 1.0) {
                if (!upSince.isValid()) upSince.start();
                longestUp = std::max(longestUp, upSince.elapsed());
            } else {
                upSince.invalidate();
            }
            if (_w.window->tachoLabel()->isEnabled()) busyLabel = _w.window->tachoLabel()->text();
        });
        watch.start(20);

        // The first press asks what Start should do.
        QVERIFY(_w.controller->model()->preferences()->startButtonMode() < 0);
        QTest::mouseClick(_w.window->startStopButton(), Qt::LeftButton);
        QMessageBox* ask = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (ask = findBox(QStringLiteral("startConfigurableAlert"))) != nullptr; }, 5000));
        QVERIFY(answer(ask, QString::fromStdString(kelo::String::localized("StartConfigurable_Start").stdString())));
        QCOMPARE(static_cast<int>(_w.controller->model()->preferences()->startButtonMode()), 0);
        QVERIFY(QTest::qWaitFor([this] { return static_cast<bool>(_w.controller->albumProcessor()); }, 5000));
        QVERIFY(_w.window->startStopButton()->isAnimating());
        QCOMPARE(_w.window->startStopButton()->text(), QString::fromStdString(kelo::String::localized("StartStopButton_Stop").stdString()));
        QVERIFY(QTest::qWaitFor([this] { return !_w.controller->albumProcessor(); }, 300000));
        QVERIFY(!_w.window->startStopButton()->isAnimating());

        // Every file carries what the command line writes for it.
        for (const auto& [name, values] : _expected)
            QVERIFY2(soundCheckValues(_folder + QLatin1Char('/') + name) == values, qPrintable(name));
        // Every row shows the processed state.
        for (const QModelIndex& index : rows()) {
            auto status = _w.window->tracksModel()->statusForIndex(index);
            QVERIFY(status);
            QCOMPARE(static_cast<int>(status->state()), static_cast<int>(SonelloStatus::StateSuccess));
            QCOMPARE(QString::fromStdString(status->statusImageFileNameForGUI(false).stdString()), QStringLiteral("success"));
        }
        if (_haveBus) {
            QVERIFY(QTest::qWaitFor([this] { return !_notifications.summaries.isEmpty(); }, 5000));
            QCOMPARE(_notifications.summaries.last(),
                     QString::fromStdString(kelo::String::localized("Finished Processing Titles").stdString()));
        }
        // The needle went up, named the cores, and comes to rest.
        // (A machine too busy to measure a speed for a while during so short
        // a run leaves it at rest.)
        if (longestUp >= 1000) {
            QVERIFY2(fastest > 0.2, qPrintable(QString::number(fastest)));
            QVERIFY(!busyLabel.isEmpty());
        }
        QVERIFY(QTest::qWaitFor([this] { return !_w.controller->tachoController()->isMoving(); }, 30000));
        // The window icon's animation ended with the run.
        QVERIFY(!_w.window->progressDisplay()->isAnimatingIcon());

        const QByteArray shots = qgetenv("SONELLO_SCREENSHOT");
        _w.window->resize(1180, 720);
        _w.window->tracksView()->expandAll();
        QTest::qWait(50);
        const QString path = shots.isEmpty() ? binaryDir() + QStringLiteral("/screenshot.png") : QString::fromLocal8Bit(shots);
        QVERIFY(_w.window->grab().save(path));
        _w.window->tracksView()->collapseAll();
    }

    void searchAndSortByEachHeader() {
        // A second group to click away to: selecting a group again starts it
        // in album order without search, as the command line starts.
        QTest::mouseClick(_w.window->addGroupButton(), Qt::LeftButton);
        QCOMPARE(_w.controller->model()->groups()->groupCount(), int64_t(2));
        // The new group's title is being edited in place; the edit is left as it is.
        QLineEdit* editor = _w.window->groupsView()->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor && editor->isVisible());
        QTest::keyClick(editor, Qt::Key_Escape);
        clickGroupRow(0);
        QCOMPARE(windowOrder(), cliOrder({}));

        // Typed one key at a time.
        QTest::keyClicks(_w.window->searchField(), QStringLiteral("rain"));
        QCOMPARE(windowOrder(), cliOrder({QStringLiteral("--search"), QStringLiteral("rain")}));
        QVERIFY(windowOrder().size() < cliOrder({}).size());
        QVERIFY(!windowOrder().isEmpty());

        const char* names[] = {"state", "title", "artist", "album", "genre", "adjustment"};
        for (int column = 0; column < TracksModel::ColumnCount; ++column) {
            const QString name = QString::fromLatin1(names[column]);
            clickGroupRow(1);
            clickGroupRow(0);
            QVERIFY(_w.window->searchField()->text().isEmpty());
            clickHeader(column);
            QCOMPARE(_w.controller->selectedPrimarySortCriterium(), column);
            // Albums are the order a group starts in: its header turns the order round first.
            const bool turned = column == TracksModel::AlbumColumn;
            if (turned) clickHeader(column);
            QVERIFY(!_w.controller->sortingDescending());
            QStringList expected = cliOrder({QStringLiteral("--sort"), name});
            QCOMPARE(valuesOf(windowOrder(), column), valuesOf(expected, column));
            QCOMPARE(windowOrder().size(), expected.size());
            QCOMPARE(_w.window->tracksView()->header()->sortIndicatorSection(), column);
            // A second click on the same header turns the order round.
            clickHeader(column);
            QVERIFY(_w.controller->sortingDescending());
            expected = cliOrder({QStringLiteral("--sort"), name, QStringLiteral("--descending")});
            QCOMPARE(valuesOf(windowOrder(), column), valuesOf(expected, column));
            QCOMPARE(_w.window->tracksView()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        }
        // The sort menu carries the check mark on the primary criterion.
        _w.window->validateActions();
        QVERIFY(_w.window->action(QStringLiteral("sortByAdjustment"))->isChecked());
        QVERIFY(!_w.window->action(QStringLiteral("sortByTitle"))->isChecked());
        QVERIFY(_w.window->action(QStringLiteral("toggleSortDirection"))->isChecked());
    }

    void escapeStopsARun() {
        forgetAllResults();
        QVERIFY(startRunFromButton());
        const auto notified = _notifications.summaries.size();
        QTest::keyClick(_w.window->tracksView(), Qt::Key_Escape);
        // Stopped at once: the button is a start button again while the
        // workers finish the files they are at.
        QVERIFY(!_w.controller->albumProcessor());
        QVERIFY(!_w.window->startStopButton()->isAnimating());
        QVERIFY(QTest::qWaitFor([this] { return !_w.controller->isBusy(); }, 120000));
        QTest::qWait(200);
        // A stopped run is not reported as finished.
        QCOMPARE(_notifications.summaries.size(), notified);
        // Whatever the run got to, no file lost or damaged its values.
        for (const auto& [name, values] : _expected)
            QVERIFY2(soundCheckValues(_folder + QLatin1Char('/') + name) == values, qPrintable(name));
    }

    void everyMenuItemDuringARun() {
        forgetAllResults();
        const int64_t groups = _w.controller->model()->groups()->groupCount();
        QVERIFY(startRunFromButton());
        std::shared_ptr<SonelloAutomaticAdjustmentJobManager> run = _w.controller->albumProcessor();
        const auto notified = _notifications.summaries.size();
        // Each item the user could click now, as the menus offer it; the
        // start and stop items, which end the run, are the user's to choose
        // at the end.
        const QStringList stopping{QStringLiteral("startStop"), QStringLiteral("startAlbumProcessorOnAll"),
                                   QStringLiteral("quit"), QStringLiteral("actionShowHelp"), QStringLiteral("actionShowHomepage"),
                                   QStringLiteral("actionShowAboutDialog")};
        int tried = 0;
        for (QMenu* menu : _w.window->menuBar()->findChildren<QMenu*>()) {
            emit menu->aboutToShow();
            for (QAction* action : menu->actions()) {
                if (action->isSeparator() || action->menu() || stopping.contains(action->objectName()) || !action->isEnabled())
                    continue;
                action->trigger();
                ++tried;
                QVERIFY2(_w.controller->albumProcessor() == run || !_w.controller->albumProcessor(), qPrintable(action->objectName()));
                QVERIFY2(_w.controller->albumProcessor() || !_w.controller->isBusy(), qPrintable(action->objectName()));
                // A question that comes up is declined.
                while (QMessageBox* box = findBox(QString())) box->reject();
            }
        }
        QVERIFY(tried > 3);
        // The commands that change groups or results refuse while the run goes on.
        _w.window->deleteSelectedGroup();
        _w.window->addEmptyGroup();
        _w.window->moveSelectionIntoGroup(1);
        _w.window->startRemoveComments();
        QVERIFY(!findBox(QStringLiteral("deleteGroupAlert")));
        QVERIFY(!findBox(QStringLiteral("removeCommentsAlert")));
        QCOMPARE(_w.controller->model()->groups()->groupCount(), groups);
        QVERIFY(QTest::qWaitFor([this] { return !_w.controller->isBusy(); }, 300000));
        // The run went to its end.
        if (_haveBus) QVERIFY(QTest::qWaitFor([&] { return _notifications.summaries.size() == notified + 1; }, 5000));
        for (const auto& [name, values] : _expected)
            QVERIFY2(soundCheckValues(_folder + QLatin1Char('/') + name) == values, qPrintable(name));
        for (const QModelIndex& index : rows())
            QCOMPARE(static_cast<int>(_w.window->tracksModel()->statusForIndex(index)->state()),
                     static_cast<int>(SonelloStatus::StateSuccess));
    }

    void cleanupTestCase() {
        if (_w.controller) _w.controller->applicationWillTerminate();
    }
};

QTEST_MAIN(MainWindowProcessTest)
#include "MainWindowProcessTest.moc"
