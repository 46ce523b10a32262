// Drag and drop in the window as a user does it: the drag's data taken from
// the views' own selection, as Qt's drag does, and the drop delivered to
// the views as the desktop delivers it (enter, move, drop), then the groups
// checked in the model and in the saved state.
#include "GuiTestSupport.h"

#include "gui/DragAndDropMime.h"
#include "gui/StartStopButton.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"

#include <QDragEnterEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace guitest;

class MainWindowDragAndDropTest : public QObject {
    Q_OBJECT
    PrivateSessionBus _bus;
    QTemporaryDir _dir;
    QString _folder, _library, _state;
    Window _w;

    std::shared_ptr<SonelloGroups> groups() { return _w.controller->model()->groups(); }
    QString titleAt(int64_t row) { return QString::fromStdString(groups()->groupAtIndex(row)->title().stdString()); }

    QRect groupRect(int row) {
        QListView* view = _w.window->groupsView();
        return view->visualRect(view->model()->index(row, 0));
    }
    void clickGroupRow(int row) {
        QTest::mouseClick(_w.window->groupsView()->viewport(), Qt::LeftButton, {}, groupRect(row).center());
    }

    // What a drag out of the view carries: the model's data for its selection.
    static std::unique_ptr<QMimeData> dragOutOf(QAbstractItemView* view) {
        return std::unique_ptr<QMimeData>(view->model()->mimeData(view->selectionModel()->selectedIndexes()));
    }

    // The desktop's events of a drop at `pos` on the view; whether the view took it.
    static bool drop(QAbstractItemView* view, const QPoint& pos, const QMimeData* data) {
        QWidget* target = view->viewport();
        QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        if (!move.isAccepted()) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(target, &leave);
            return false;
        }
        QDropEvent dropped(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    }

    std::shared_ptr<SonelloGroup> groupOfFile(const QString& name) {
        const auto track = _w.controller->model()->library()->findTrackForFilePath(
            std::filesystem::path((_folder + QLatin1Char('/') + name).toStdString()));
        return track ? groups()->findGroupForTrack(track->persistentID()) : nullptr;
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QVERIFY(openOnDemoLibrary(_w, _dir.path(), _folder, _library, _state));
        // Two groups of the user's, "First" and "Second".
        for (const char* title : {"First", "Second"}) {
            QTest::mouseClick(_w.window->addGroupButton(), Qt::LeftButton);
            // The editor opened on the new row (the last one's may not be gone yet).
            QLineEdit* editor = nullptr;
            QVERIFY(QTest::qWaitFor([&] {
                for (QLineEdit* e : _w.window->groupsView()->viewport()->findChildren<QLineEdit*>())
                    if (e->isVisible()) editor = e;
                return editor != nullptr;
            }, 5000));
            editor->selectAll();
            QTest::keyClicks(editor, QString::fromLatin1(title));
            QTest::keyClick(editor, Qt::Key_Return);
            // The view commits the edit from its queue.
            QTRY_COMPARE(titleAt(groups()->groupCount() - 1), QString::fromLatin1(title));
        }
        QCOMPARE(groups()->groupCount(), int64_t(3));
        QCOMPARE(titleAt(1), QStringLiteral("First"));
        QCOMPARE(titleAt(2), QStringLiteral("Second"));
    }

    void rowsDraggedOntoAGroupMoveThere() {
        clickGroupRow(0);
        TracksView* tracks = _w.window->tracksView();
        QVERIFY(tracks->model()->rowCount() > 0);
        // The first album's row, clicked as the user does.
        const QModelIndex first = tracks->model()->index(0, TracksModel::TitleColumn);
        QTest::mouseClick(tracks->viewport(), Qt::LeftButton, {}, tracks->visualRect(first).center());
        const auto album = _w.window->tracksModel()->albumAtRow(0);
        QVERIFY(album);
        const auto moved = album->tracks();
        QVERIFY(!moved.empty());

        std::unique_ptr<QMimeData> data = dragOutOf(tracks);
        QVERIFY(data);
        // Only copying is offered: a file manager must never move the files.
        QCOMPARE(tracks->model()->supportedDragActions(), Qt::DropActions(Qt::CopyAction));
        QVERIFY(data->hasUrls());
        QCOMPARE(data->urls().size(), static_cast<qsizetype>(moved.size()));

        // Onto the default group itself: nothing to move, and the drop is refused.
        QVERIFY(!drop(_w.window->groupsView(), groupRect(0).center(), data.get()));
        QVERIFY(drop(_w.window->groupsView(), groupRect(2).center(), data.get()));
        for (const auto& track : moved) QCOMPARE(groups()->findGroupForTrack(track->persistentID()), groups()->groupAtIndex(2));
        // The table of the default group no longer shows them.
        const auto& shown = _w.window->tracksModel()->albums();
        QVERIFY(std::find(shown.begin(), shown.end(), album) == shown.end());
    }

    void aGroupDraggedAboveAnotherTakesItsPlace() {
        clickGroupRow(2);
        QListView* view = _w.window->groupsView();
        std::unique_ptr<QMimeData> data = dragOutOf(view);
        QVERIFY(data);
        QVERIFY(data->hasFormat(DragAndDropMime::groupsType));
        // Between the default group and "First": just inside the top edge of row 1.
        const QRect row1 = groupRect(1);
        QVERIFY(drop(view, QPoint(row1.center().x(), row1.top() + 1), data.get()));
        QCOMPARE(titleAt(1), QStringLiteral("Second"));
        QCOMPARE(titleAt(2), QStringLiteral("First"));
        QCOMPARE(view->model()->data(view->model()->index(1, 0)).toString(), QStringLiteral("Second"));
        // Nothing goes above the default group.
        clickGroupRow(1);
        data = dragOutOf(view);
        QVERIFY(data);
        QVERIFY(!drop(view, QPoint(groupRect(0).center().x(), groupRect(0).top() + 1), data.get()));
        QCOMPARE(titleAt(0), QString::fromStdString(groups()->groupAtIndex(0)->title().stdString()));
        QCOMPARE(titleAt(1), QStringLiteral("Second"));
    }

    void filesFromAFileManagerMoveIntoTheSelectedGroup() {
        const QStringList files = audioFiles(_folder);
        QVERIFY(files.size() >= 2);
        // A file still in the default group, and one that is not in the library.
        QString name;
        for (const QString& f : files)
            if (groupOfFile(f) == groups()->groupAtIndex(0)) { name = f; break; }
        QVERIFY(!name.isEmpty());
        const QString stranger = _dir.path() + QStringLiteral("/not-in-library.mp3");
        QFile::copy(_folder + QLatin1Char('/') + name, stranger);

        clickGroupRow(2);  // "First"
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(_folder + QLatin1Char('/') + name), QUrl::fromLocalFile(stranger)});
        TracksView* tracks = _w.window->tracksView();
        QVERIFY(drop(tracks, tracks->viewport()->rect().center(), &data));
        QCOMPARE(groupOfFile(name), groups()->groupAtIndex(2));
        // The file the library lacks is counted in an alert once the drop is over.
        QMessageBox* box = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (box = findBox(QString())) != nullptr; }, 5000));
        QVERIFY(box->text().contains(QLatin1Char('1')) || box->informativeText().contains(QLatin1Char('1')));
        box->accept();
    }

    void nothingIsDroppedWhileARunIsBusy() {
        clickGroupRow(0);
        QTest::mouseClick(_w.window->startStopButton(), Qt::LeftButton);
        // The first press asks what Start should do.
        QMessageBox* ask = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (ask = findBox(QStringLiteral("startConfigurableAlert"))) != nullptr; }, 5000));
        QVERIFY(answer(ask, QString::fromStdString(kelo::String::localized("StartConfigurable_Start").stdString())));
        QVERIFY(QTest::qWaitFor([this] { return _w.controller->isBusy(); }, 5000));
        QString name;
        for (const QString& f : audioFiles(_folder))
            if (groupOfFile(f) == groups()->groupAtIndex(0)) { name = f; break; }
        QVERIFY(!name.isEmpty());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(_folder + QLatin1Char('/') + name)});
        // The run ends only through the event loop, which nothing below turns.
        QVERIFY(_w.controller->isBusy());
        QVERIFY(!drop(_w.window->groupsView(), groupRect(1).center(), &data));
        QVERIFY(!drop(_w.window->tracksView(), _w.window->tracksView()->viewport()->rect().center(), &data));
        QCOMPARE(groupOfFile(name), groups()->groupAtIndex(0));
        QVERIFY(QTest::qWaitFor([this] { return !_w.controller->isBusy(); }, 300000));
    }

    void theGroupsAreSaved() {
        _w.controller->model()->synchronizeLibraryToDisk();
        // The command line reads the saved groups in the new order.
        const QString copy = _dir.path() + QStringLiteral("/state-copy");
        QDir().mkpath(copy);
        for (const QString& name : QDir(_state).entryList({QStringLiteral("*.plist")}, QDir::Files))
            QFile::copy(_state + QLatin1Char('/') + name, copy + QLatin1Char('/') + name);
        const CliResult listed = cli(_dir.path(), {QStringLiteral("groups"), QStringLiteral("--library"),
                                                   _library, QStringLiteral("--state-dir"), copy});
        QCOMPARE(listed.status, 0);
        const int second = listed.output.indexOf(QStringLiteral("Second")), first = listed.output.indexOf(QStringLiteral("First"));
        QVERIFY2(second >= 0 && first > second, qPrintable(listed.output));
    }

    void cleanupTestCase() {
        if (_w.controller) _w.controller->applicationWillTerminate();
    }
};

QTEST_MAIN(MainWindowDragAndDropTest)
#include "MainWindowDragAndDropTest.moc"
