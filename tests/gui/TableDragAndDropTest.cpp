// SONELLO_THREADED_TEST: the controller loads the library on its own thread.
// What the window's models hand to TableDragAndDrop: Qt's drop positions,
// our MIME data, and the alert that counts dropped files the library lacks.
#include "gui/DragAndDropMime.h"
#include "gui/TableDragAndDrop.h"

#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "../portable/control/ControllerTestSupport.h"

#include <QMimeData>
#include <QStandardItemModel>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <fstream>

using namespace controllertest;

namespace {

// Builds a library of three file tracks whose audio files exist on disk, loads it through the
// controller, then adds groups A and B after the default group at index 0.
class TableDragAndDropTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        fs::create_directories(folder / "audio");
        kelo::MutableDictionary tracks(0);
        kelo::MutableArray items(0);
        for (int i = 1; i <= 3; ++i) {
            std::ofstream(audio(i)) << "x";
            kelo::MutableDictionary t(0);
            t.add(kelo::String("Track ID"), kelo::Number(int32_t(i)));
            t.add(kelo::String("Persistent ID"),
                  kelo::String::hexString(uint64_t(modeltest::trackPersistentID(i)), true, true));
            t.add(kelo::String("Name"), kelo::String("Song " + std::to_string(i)));
            t.add(kelo::String("Kind"), kelo::String("MPEG audio file"));
            t.add(kelo::String("Track Type"), kelo::String("File"));
            t.add(kelo::String("Location"), kelo::String("file://" + audio(i).string()));
            tracks.add(kelo::String(std::to_string(i)), t);
            kelo::MutableDictionary item(0);
            item.add(kelo::String("Track ID"), kelo::Number(int32_t(i)));
            items.add(item);
        }
        modeltest::writeLibraryFile(libraryPath, tracks, items, "12.9.5.5", "1A2B");
        start();
        ASSERT_TRUE(waitForLoading());
        // Moves the controller's clock past its wait after loading.
        loop->advance(SonelloController::continueAfterLoadingSeconds);
        auto groups = controller->model()->groups();
        for (const char* title : {"A", "B"}) {
            auto group = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
            group->setTitle(kelo::String(title));
            groups->insertGroupAtIndex(group, groups->groupCount(), false);
        }
        // The default group is selected, so drops onto the tracks table go into it.
        controller->setSelectedGroup(groups->groupAtIndex(0), true);
        // One row per group (three here), each a valid index to pass as a drop parent.
        rows.setRowCount(int(groups->groupCount()));
        rows.setColumnCount(1);
    }
    fs::path audio(int i) const { return folder / "audio" / (std::to_string(i) + ".mp3"); }
    // Concatenates group titles from index 1, leaving out the default group, so "AB" means A then
    // B.
    std::string order() {
        auto groups = controller->model()->groups();
        std::string out;
        for (int64_t r = 1; r < groups->groupCount(); ++r) out += groups->groupAtIndex(r)->title().stdString();
        return out;
    }
    std::shared_ptr<SonelloGroup> groupOf(int i) {
        return controller->model()->groups()->findGroupForTrack(modeltest::trackPersistentID(i));
    }
    // The caller owns the returned MIME data; a null pointer means nothing draggable.
    std::unique_ptr<QMimeData> groupDrag(int row) {
        return std::unique_ptr<QMimeData>(TableDragAndDrop::groupsMimeData(controller, {rows.index(row, 0)}));
    }

    QStandardItemModel rows;  // stands in for the groups list's indexes
};

TEST_F(TableDragAndDropTest, GroupsGoWhereQtSaysTheDropIs) {
    // The default group alone yields no drag data.
    EXPECT_EQ(TableDragAndDrop::groupsMimeData(controller, {rows.index(0, 0)}), nullptr);  // the default group alone
    // Onto row 1 (a valid parent): above it.
    auto drag = groupDrag(2);
    ASSERT_TRUE(drag);
    // A group cannot be dropped onto the default group's row.
    EXPECT_FALSE(TableDragAndDrop::canDropOnGroups(controller, drag.get(), -1, rows.index(0, 0), 3));
    // Dropping group B (row 2) onto row 1 as parent puts it above A.
    ASSERT_TRUE(TableDragAndDrop::canDropOnGroups(controller, drag.get(), -1, rows.index(1, 0), 3));
    EXPECT_TRUE(TableDragAndDrop::dropOnGroups(controller, drag.get(), -1, rows.index(1, 0), 3));
    EXPECT_EQ(order(), "BA");
    // On the empty area below the rows: after the last.
    drag = groupDrag(1);
    // An invalid parent with row -1 means the empty area below the rows, so B (now row 1) goes
    // last.
    EXPECT_TRUE(TableDragAndDrop::dropOnGroups(controller, drag.get(), -1, QModelIndex(), 3));
    EXPECT_EQ(order(), "AB");
    // Between rows 0 and 1 (row 1, no parent).
    drag = groupDrag(2);
    // Row 1 with no parent is the gap between rows 0 and 1, so B (row 2) goes first among the user
    // groups.
    EXPECT_TRUE(TableDragAndDrop::dropOnGroups(controller, drag.get(), 1, QModelIndex(), 3));
    EXPECT_EQ(order(), "BA");
}

TEST_F(TableDragAndDropTest, FilesFromAFileManagerAndTheCountOfThoseLeftOut) {
    std::ofstream(folder / "outside.mp3") << "x";
    QMimeData files;
    // Four URLs: a library track, a file outside the library, a folder, and a web address.
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(audio(2).string())),
                   QUrl::fromLocalFile(QString::fromStdString((folder / "outside.mp3").string())),
                   QUrl::fromLocalFile(QString::fromStdString(folder.string())), QUrl("https://example.org/3.mp3")});
    // Onto group A's row.
    ASSERT_TRUE(TableDragAndDrop::canDropOnGroups(controller, &files, -1, rows.index(1, 0), 3));
    // Only calls made after this mark are searched for the alert.
    const size_t mark = controller->calls.size();
    EXPECT_TRUE(TableDragAndDrop::dropOnGroups(controller, &files, -1, rows.index(1, 0), 3));
    EXPECT_EQ(groupOf(2)->title().stdString(), "A");
    EXPECT_TRUE(groupOf(1)->isDefaultGroup());
    // The web address is no file; the outside file and the folder are told.
    QTest::qWait(0);
    const auto calls = controller->callsSince(mark);
    const auto alert = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("displayAlert", 0) == 0; });
    ASSERT_NE(alert, calls.end());
    EXPECT_EQ(*alert, "displayAlert Some files are not in the music library | 2 of the dropped files are not in the music "
                      "library and were left out. | OK");

    // Back onto the tracks table: the selected (default) group takes it, and nothing is told.
    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(QString::fromStdString(audio(2).string()))});
    const size_t mark2 = controller->calls.size();
    EXPECT_TRUE(TableDragAndDrop::dropOnTracks(controller, &one));
    EXPECT_TRUE(groupOf(2)->isDefaultGroup());
    QTest::qWait(0);
    for (const auto& c : controller->callsSince(mark2)) EXPECT_NE(c.rfind("displayAlert", 0), 0u) << c;
}

TEST_F(TableDragAndDropTest, RowsDraggedOutCarryTheirFilesAndAreCopiedOnly) {
    const auto shown = controller->rows();
    ASSERT_EQ(shown.size(), 3u);
    // Dragging one shown row carries the tracks' own format and the URL of an existing audio file;
    // the only action offered is copying.
    std::unique_ptr<QMimeData> drag(TableDragAndDrop::tracksMimeData(controller, {shown[0]}));
    ASSERT_TRUE(drag);
    EXPECT_TRUE(drag->hasFormat(DragAndDropMime::tracksType));
    ASSERT_EQ(drag->urls().size(), 1);
    EXPECT_TRUE(fs::exists(drag->urls()[0].toLocalFile().toStdString()));
    EXPECT_EQ(TableDragAndDrop::actions(), Qt::DropActions(Qt::CopyAction));
    // Dropping them back onto the tracks table does nothing.
    EXPECT_FALSE(TableDragAndDrop::canDropOnTracks(controller, drag.get()));
    EXPECT_FALSE(TableDragAndDrop::dropOnTracks(controller, drag.get()));
    // Onto group B's row they move.
    EXPECT_TRUE(TableDragAndDrop::dropOnGroups(controller, drag.get(), -1, rows.index(2, 0), 3));
    EXPECT_EQ(controller->model()->groups()->indexOfGroupWithUUID(
                  controller->model()->groups()->findGroupForTrack(modeltest::trackPersistentID(1))->uuid()),
              2);
}

}  // namespace

#include "GuiTestMain.h"
