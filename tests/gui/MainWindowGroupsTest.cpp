// Groups as the user handles them in the window: a group added with the
// button and named in place, tracks moved into it from the menu, its
// options changed in the panel (the albums regroup as sonello-cli lists
// them), a manual album set with the slider, and the group deleted.
#include "GuiTestSupport.h"

#include "gui/GroupOptionsPanel.h"
#include "gui/GroupsModel.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/presentation/SonelloAdjustmentCell.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/processing/SonelloManualAdjustmentJobManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QStandardItemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>

using namespace guitest;

// The private slots share one window and run in the order they are declared, so each test starts
// from what the one before left behind: group 1 is added and named, then gets four tracks, is
// regrouped, has a manual adjustment applied and is finally deleted.
class MainWindowGroupsTest : public QObject {
    Q_OBJECT
    PrivateSessionBus _bus;
    // Holds the demo library, its state folder and the state copies that cliKeys makes; the
    // QTemporaryDir removes it when the test object goes away.
    QTemporaryDir _dir;
    // Filled by openOnDemoLibrary in initTestCase; _state is the folder that cliKeys copies the
    // saved plists from.
    QString _folder, _library, _state;
    Window _w;

    // Clicks the middle of the row, so the selection goes through the view's mouse handling as a
    // user's click does.
    void clickGroupRow(int row) {
        QListView* groups = _w.window->groupsView();
        const QRect rect = groups->visualRect(groups->model()->index(row, 0));
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Reads the group from the controller's model, not from the view, so the checks see what the
    // model holds.
    std::shared_ptr<SonelloGroup> group(int index) { return _w.controller->model()->groups()->groupAtIndex(index); }

    // Each top-level row's album key, in window order, in the same form as the second column that
    // cliKeys reads from the command line.
    QStringList windowKeys() {
        QStringList keys;
        TracksModel* model = _w.window->tracksModel();
        for (int r = 0; r < model->rowCount(); ++r)
            keys << QString::fromStdString(model->albumAtRow(r)->persistentIDsKey().stdString());
        return keys;
    }

    // The albums `sonello-cli albums` lists for the group, from the saved state.
    QStringList cliKeys(int groupIndex) {
        // Without writing the library to disk first, the command line would read older groups than
        // the window shows.
        _w.controller->model()->synchronizeLibraryToDisk();
        // A copy of the saved state: the state folder belongs to the window while it runs.
        const QString copy = _dir.path() + QStringLiteral("/state-copy");
        // Emptied and recreated on each call, because QFile::copy fails when the target file
        // already exists and would leave plists from an earlier call in place.
        QDir(copy).removeRecursively();
        QDir().mkpath(copy);
        for (const QString& name : QDir(_state).entryList({QStringLiteral("*.plist")}, QDir::Files))
            QFile::copy(_state + QLatin1Char('/') + name, copy + QLatin1Char('/') + name);
        const CliResult listed = cli(_dir.path(), {QStringLiteral("albums"), QStringLiteral("--library"), _library,
                                                   QStringLiteral("--state-dir"), copy, QStringLiteral("--group"),
                                                   QString::number(groupIndex)});
        QStringList keys;
        for (const QString& line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList columns = line.split(QLatin1Char('\t'));
            // Lines marked "track" are tracks under an album, not top-level rows, and lines with a
            // single column carry no key. Column 1 is the key that windowKeys builds too.
            if (columns.size() > 1 && columns[0] != QLatin1String("track")) keys << columns[1];
        }
        return keys;
    }

    // Chooses a menu entry with the keyboard, as a user does on a closed pop-up.
    void chooseInPopUp(QComboBox* box, int data) {
        QVERIFY(box->isEnabled());
        const int target = box->findData(data);
        QVERIFY(target >= 0);
        box->setFocus();
        // Each arrow key moves the selection by one entry; going from index 0 to a target of 2
        // takes two Down presses. The check after each key fails the test if a key leaves the
        // index where it was, instead of looping forever.
        while (box->currentIndex() != target) {
            const int before = box->currentIndex();
            QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
            QVERIFY(box->currentIndex() != before);
        }
    }

private slots:
    // Leaves the default group selected, so the first test starts from it.
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QVERIFY(openOnDemoLibrary(_w, _dir.path(), _folder, _library, _state));
        clickGroupRow(0);
    }

    void addAndNameAGroupInPlace() {
        // The default group's title can't be edited.
        QListView* groups = _w.window->groupsView();
        QTest::mouseDClick(groups->viewport(), Qt::LeftButton, {}, groups->visualRect(groups->model()->index(0, 0)).center());
        // Passes when no editor exists, and also when an editor exists but is hidden.
        QVERIFY(!groups->viewport()->findChild<QLineEdit*>() || !groups->viewport()->findChild<QLineEdit*>()->isVisible());
        QVERIFY(!_w.window->deleteGroupButton()->isEnabled());

        // The new group becomes index 1, is selected at once, and its title opens for editing, as
        // the following checks require.
        QTest::mouseClick(_w.window->addGroupButton(), Qt::LeftButton);
        QCOMPARE(_w.controller->model()->groups()->groupCount(), int64_t(2));
        QCOMPARE(_w.controller->selectedGroup(), group(1));
        QLineEdit* editor = groups->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor && editor->isVisible());
        // Selects the prefilled title so that the typed text replaces it.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("Quiet Ones"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits the edit from its queue.
        QTRY_COMPARE(QString::fromStdString(group(1)->title().stdString()), QStringLiteral("Quiet Ones"));
        QCOMPARE(_w.window->groupsModel()->index(1).data().toString(), QStringLiteral("Quiet Ones"));
        QVERIFY(_w.window->deleteGroupButton()->isEnabled());
        // An empty title is not taken.
        groups->edit(groups->model()->index(1, 0));
        editor = groups->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->clear();
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(QString::fromStdString(group(1)->title().stdString()), QStringLiteral("Quiet Ones"));
    }

    void moveAnAlbumIntoTheGroupFromTheMenu() {
        clickGroupRow(0);
        TracksView* view = _w.window->tracksView();
        TracksModel* model = _w.window->tracksModel();
        // The rows of the album "Soft Hours", picked with Ctrl-clicks.
        int picked = 0;
        // Ctrl-clicks add each row to the selection instead of replacing it; the Artist cell is
        // just a place inside the row.
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->index(r, TracksModel::AlbumColumn).data().toString() != QLatin1String("Soft Hours")) continue;
            const QRect rect = view->visualRect(model->index(r, TracksModel::ArtistColumn));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
            ++picked;
        }
        QCOMPARE(picked, 4);
        QCOMPARE(static_cast<int>(_w.controller->selectedItemsOfSelectedGroup().size()), 4);
        QMenu* move = _w.window->moveIntoGroupMenu();
        // Emitting aboutToShow has the window build the menu's actions, named moveIntoGroup
        // followed by the group index. The entry for the group already shown stays disabled.
        emit move->aboutToShow();
        QAction* intoSelf = _w.window->findChild<QAction*>(QStringLiteral("moveIntoGroup0"));
        QAction* intoQuiet = _w.window->findChild<QAction*>(QStringLiteral("moveIntoGroup1"));
        QVERIFY(intoSelf && intoQuiet);
        QVERIFY(!intoSelf->isEnabled());
        QVERIFY(intoQuiet->isEnabled());
        intoQuiet->trigger();
        QCOMPARE(static_cast<int>(group(1)->tracks().size()), 4);
        // The default group shows one row per track (14 rows when all tracks are back in it, as
        // deleteTheGroup checks), so moving 4 tracks leaves 14 - 4 = 10 rows.
        QCOMPARE(model->rowCount(), 10);
        QCOMPARE(windowKeys(), cliKeys(0));
    }

    void optionsRegroupTheAlbums() {
        clickGroupRow(1);
        // Before the mode changes, each of the four moved tracks is a row of its own.
        QCOMPARE(windowKeys().size(), 4);
        GroupOptionsPanel* panel = _w.window->optionsPanel();
        chooseInPopUp(panel->albumModeMenu(), SonelloOptions::AlbumModeAlbums);
        QCOMPARE(static_cast<int>(group(1)->options()->albumMode()), static_cast<int>(SonelloOptions::AlbumModeAlbums));
        // One album of four tracks now, as the command line lists it.
        QCOMPARE(windowKeys().size(), 1);
        QCOMPARE(windowKeys(), cliKeys(1));
        // The rowCount of the first row's index counts that album's children, which are the four
        // tracks.
        QCOMPARE(_w.window->tracksModel()->rowCount(_w.window->tracksModel()->index(0, 0)), 4);

        // Compilations are no question while albums of single tracks are off.
        QVERIFY(panel->compilationsCheckBox()->isEnabled());
        // The whole group as one album is not offered to the default group.
        clickGroupRow(0);
        // qobject_cast gives null when the pop-up's model is not a QStandardItemModel; the items
        // check catches that before item() is used.
        auto* items = qobject_cast<QStandardItemModel*>(panel->albumModeMenu()->model());
        QVERIFY(items && !items->item(panel->albumModeMenu()->findData(SonelloOptions::AlbumModeManual))->isEnabled());
        clickGroupRow(1);
        QVERIFY(items->item(panel->albumModeMenu()->findData(SonelloOptions::AlbumModeManual))->isEnabled());
    }

    void dragTheSliderOfAManualAlbum() {
        clickGroupRow(1);
        GroupOptionsPanel* panel = _w.window->optionsPanel();
        chooseInPopUp(panel->operationModeMenu(), SonelloOptions::OperationModeManual);
        QCOMPARE(static_cast<int>(group(1)->options()->operationMode()), static_cast<int>(SonelloOptions::OperationModeManual));
        // The loudness slider is an automatic group's.
        QVERIFY(!panel->loudnessSlider()->isEnabled());

        TracksView* view = _w.window->tracksView();
        TracksModel* model = _w.window->tracksModel();
        // Row 0 is the single album of four tracks left by optionsRegroupTheAlbums.
        const QModelIndex albumCell = model->index(0, TracksModel::AdjustmentColumn);
        const std::shared_ptr<SonelloListItem> item = model->itemForIndex(albumCell);
        QVERIFY(SonelloAdjustmentCell::forItem(*_w.controller, item).enabled);
        const QRect cell = view->visualRect(albumCell);
        const QRect track = TracksView::sliderTrackRect(cell);
        QList<double> sent;
        QList<bool> finals;
        // Records every value the view sends and whether it is the final one.
        view->onSliderValueSent = [&](double value, bool isFinal) {
            sent << value;
            finals << isFinal;
        };
        // The press lands at half the track's width, the drag goes to three quarters and the
        // release at five eighths. For a track 200 px wide starting at x = 10, that gives x = 110,
        // 160 and 135.
        const QPoint start(track.left() + track.width() / 2, cell.center().y());
        const QPoint middle(track.left() + track.width() * 3 / 4, cell.center().y());
        const QPoint end(track.left() + track.width() * 5 / 8, cell.center().y());
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(view->viewport(), middle);
        // A pause while dragging sends the shown value as a preview.
        QVERIFY(QTest::qWaitFor([&] { return !sent.isEmpty(); }, 2000));
        QCOMPARE(finals.first(), false);
        QCOMPARE(sent.first(), TracksView::valueAtX(cell, middle.x()));
        QTest::mouseMove(view->viewport(), end);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, end);
        const double released = TracksView::valueAtX(cell, end.x());
        QCOMPARE(finals.last(), true);
        QCOMPARE(sent.last(), released);
        // The preview and the released value must be at least 0.5 apart, so that a file left at
        // the preview would miss the 0.051 tolerance used below.
        QVERIFY(std::fabs(released - sent.first()) >= 0.5);
        // The row is the selected one.
        QCOMPARE(_w.controller->selectedItemsOfSelectedGroup().size(), size_t(1));
        // manualAdjustment() stays set while the job runs; the wait allows up to a minute for
        // every file to be written.
        QVERIFY(QTest::qWaitFor([this] { return !_w.controller->manualAdjustment(); }, 60000));

        // Every file ends at the released value, not at a preview's.
        const int version = _w.controller->model()->library()->iTunesVersion();
        for (const auto& track : group(1)->tracks()) {
            const QString file = QString::fromStdString(track->filePath(false, false, false).string());
            const std::vector<int> values = soundCheckValues(file);
            QVERIFY2(!values.empty(), qPrintable(file));
            // The allowed difference is 0.051, which is smaller than the 0.5 gap between the
            // preview and the released value.
            QVERIFY2(std::fabs(iTunNORMTag::appliedDBChange(values.data(), version) - released) < 0.051, qPrintable(file));
        }
        // And the row shows it.
        QVERIFY(QTest::qWaitFor([&] {
            const SonelloAdjustmentCell shown = SonelloAdjustmentCell::forItem(*_w.controller, item);
            return shown.hasValue && std::fabs(shown.value - released) < 0.051;
        }, 10000));
        // The lambda captures sent and finals by reference, and they go out of scope when this
        // test returns.
        view->onSliderValueSent = nullptr;
    }

    void deleteTheGroup() {
        clickGroupRow(1);
        QTest::mouseClick(_w.window->deleteGroupButton(), Qt::LeftButton);
        // findBox finds the alert by its object name; answer presses the button that carries the
        // given localized text.
        QMessageBox* box = findBox(QStringLiteral("deleteGroupAlert"));
        QVERIFY(box);
        QVERIFY(box->informativeText().contains(QStringLiteral("Quiet Ones")));
        // No keeps the group.
        QVERIFY(answer(box, QString::fromStdString(kelo::String::localized("DeleteGroup_No").stdString())));
        QCOMPARE(_w.controller->model()->groups()->groupCount(), int64_t(2));
        // The delete key on the focused groups table asks the same.
        _w.window->groupsView()->setFocus();
        QTest::keyClick(_w.window->groupsView(), Qt::Key_Delete);
        box = findBox(QStringLiteral("deleteGroupAlert"));
        QVERIFY(box);
        QVERIFY(answer(box, QString::fromStdString(kelo::String::localized("DeleteGroup_Yes").stdString())));
        QCOMPARE(_w.controller->model()->groups()->groupCount(), int64_t(1));
        // The four tracks of the deleted group return, so 10 + 4 = 14.
        QCOMPARE(static_cast<int>(group(0)->tracks().size()), 14);
        // Saved: the command line sees one group with every track.
        clickGroupRow(0);
        // cliKeys writes the library to disk first, so this compares the window with the saved
        // state after the deletion.
        QCOMPARE(windowKeys(), cliKeys(0));
        QCOMPARE(cliKeys(0).size(), 14);
    }

    // The controller can be null when the window failed to open in initTestCase.
    void cleanupTestCase() {
        if (_w.controller) _w.controller->applicationWillTerminate();
    }
};

// QTEST_MAIN builds the application and runs the slots. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MainWindowGroupsTest)
#include "MainWindowGroupsTest.moc"
