// SONELLO_THREADED_TEST: each test starts the controller, which loads on its own thread.
#include "portable/presentation/SonelloDragAndDrop.h"

#include "keloCore/Array.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "../control/ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

using namespace controllertest;
using Payload = SonelloDragAndDrop::Payload;

namespace {

// The number of tracks in the test library; the setup loop and arrangement() both walk IDs 1
// through kTracks.
constexpr int kTracks = 6;

// Six tracks whose files exist in the test's folder; groups: 0 the default
// group (tracks 1-4), 1 "A" (tracks 5 and 6), 2 "B" (empty). The default
// group is selected.
class DragAndDropTest : public ControllerTest {
protected:
    // Rebuilds the library file, links, groups and drag-and-drop object from scratch. The table
    // test calls it again before each case, so every case starts from kStart.
    void SetUp() override {
        ControllerTest::SetUp();
        fs::create_directories(folder / "audio");
        kelo::MutableDictionary tracks(0);
        kelo::MutableArray items(0);
        for (int i = 1; i <= kTracks; ++i) {
            const fs::path file = audio(i);
            // The content is not audio; the cases only use each file's existence and path.
            std::ofstream(file) << "not really audio";
            kelo::MutableDictionary t(0);
            t.add(kelo::String("Track ID"), kelo::Number(int32_t(i)));
            // The persistent ID is written with the same hex() that the payloads use, so "own
            // rows" payloads name these tracks.
            t.add(kelo::String("Persistent ID"), kelo::String(hex(i)));
            t.add(kelo::String("Name"), kelo::String("Song " + std::to_string(i)));
            t.add(kelo::String("Album"), kelo::String("Album " + std::to_string(i)));
            t.add(kelo::String("Kind"), kelo::String("MPEG audio file"));
            t.add(kelo::String("Track Type"), kelo::String("File"));
            // File drops are matched against these locations by resolved path: the "links
            // resolved" case takes link-to-2.mp3 as track 2 but not elsewhere/3.mp3.
            t.add(kelo::String("Location"), kelo::String("file://" + file.string()));
            tracks.add(kelo::String(std::to_string(i)), t);
            kelo::MutableDictionary item(0);
            item.add(kelo::String("Track ID"), kelo::Number(int32_t(i)));
            items.add(item);
        }
        // The library ID "1A2B" is what player-track payloads must carry; the "1a2b" case is
        // accepted too, so the comparison ignores case.
        modeltest::writeLibraryFile(libraryPath, tracks, items, "12.9.5.5", "1A2B");
        // A link to a track's file, and a file of a track's name elsewhere.
        fs::create_symlink(audio(2), folder / "link-to-2.mp3");
        // A linked folder, so linked-folder/6.mp3 reaches audio/6.mp3 through a directory link
        // rather than a file link.
        fs::create_directory_symlink(folder / "audio", folder / "linked-folder");
        fs::create_directories(folder / "elsewhere");
        // It has track 3's file name but is a different file, so a drop of it must be counted as
        // ignored, not taken as track 3.
        std::ofstream(folder / "elsewhere" / "3.mp3") << "same name, other file";
        // The groups are added only after loading, because they are built on the loaded model's
        // groups.
        load();
        auto groups = controller->model()->groups();
        for (const char* title : {"A", "B"}) {
            auto group = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
            group->setTitle(kelo::String(title));
            // Each group is appended at the end, so "A" lands on row 1 and "B" on row 2, behind
            // the default group on row 0.
            groups->insertGroupAtIndex(group, groups->groupCount(), false);
        }
        groups->groupAtIndex(1)->addTrack(track(5));
        groups->groupAtIndex(1)->addTrack(track(6));
        // Recomputes the default group after tracks 5 and 6 moved into "A", leaving it with tracks
        // 1 to 4.
        groups->_privateUpdateDefaultGroup();
        // Drops onto the tracks table go to the selected group, which is the default group here.
        controller->setSelectedGroup(groups->groupAtIndex(0), true);
        // Whatever the arranging changed is written, so a pending save after
        // a drop is the drop's.
        loop->advance(SonelloModel::saveDelaySeconds + 1);
        ASSERT_FALSE(controller->model()->hasPendingSave());
        // Made after the controller has loaded and the groups are arranged, and replaced on every
        // SetUp.
        dnd = std::make_unique<SonelloDragAndDrop>(controller);
    }
    // Starts the controller, waits for its loading thread and then advances the loop past the
    // post-loading delay. It runs in SetUp and again after each case's save, to read the state
    // file back.
    void load() {
        start();
        ASSERT_TRUE(waitForLoading());
        ASSERT_EQ(controller->loadingResult(), SonelloController::iTunesInitializationOK);
        loop->advance(SonelloController::continueAfterLoadingSeconds);
    }
    fs::path audio(int i) const { return folder / "audio" / (std::to_string(i) + ".mp3"); }
    // The hex text of modeltest::trackPersistentID(i), shared by the library file and the payloads
    // so that both name the same track.
    static std::string hex(int i) { return kelo::String::hexString(uint64_t(modeltest::trackPersistentID(i)), true, true).stdString(); }

    // Where each track is ("1:Library 2:Library ... 6:A") and the groups' order.
    std::string arrangement() {
        auto groups = controller->model()->groups();
        std::string out;
        for (int i = 1; i <= kTracks; ++i) {
            auto g = groups->findGroupForTrack(modeltest::trackPersistentID(i));
            out += std::to_string(i) + ":" + (g ? (g->isDefaultGroup() ? std::string("-") : g->title().stdString()) : "?") + " ";
        }
        out += "|";
        // Starts at row 1, because row 0 is always the default group and is left out of the order.
        for (int64_t r = 1; r < groups->groupCount(); ++r) out += " " + groups->groupAtIndex(r)->title().stdString();
        return out;
    }
    std::string uuidOf(int64_t row) { return controller->model()->groups()->groupAtIndex(row)->uuid().stdString(); }
    // Builds the player-track shape: a library ID plus a "Tracks" dictionary keyed "1", "2", and
    // so on, each holding one persistent ID.
    kelo::Dictionary playerTracks(const char* libraryID, std::vector<std::string> ids) {
        kelo::MutableDictionary tracks(0);
        int n = 0;
        for (const auto& id : ids) {
            kelo::MutableDictionary t(0);
            t.add(kelo::String("Persistent ID"), kelo::String(id));
            tracks.add(kelo::String(std::to_string(++n)), t);
        }
        kelo::MutableDictionary d(0);
        d.add(kelo::String("Library Persistent ID"), kelo::String(libraryID));
        d.add(kelo::String("Tracks"), tracks);
        return d;
    }

    std::unique_ptr<SonelloDragAndDrop> dnd;
};

// The arrangement SetUp produces; every refused case must leave it unchanged.
const std::string kStart = "1:- 2:- 3:- 4:- 5:A 6:A | A B";

TEST_F(DragAndDropTest, DropsAcceptedAndRefusedAsTheRulesSay) {
    enum Table { Tracks, Groups };
    struct Case {
        std::string what;
        std::function<Payload()> payload;
        Table table;
        int64_t row;
        bool onRow;
        bool accepted;
        std::string after;  // arrangement afterwards
        // How many dropped items the result reports as not taken. For example, "files none of
        // which the library holds" drops four paths, so it expects 4.
        int ignored = 0;
    };
    // Row is the target row, and onRow tells a drop on a row from one between rows. "A group below
    // the last row" uses row 3, one past "B", between rows, so "A" moves after "B".
    const std::vector<Case> cases{
        {"own rows onto another group", [&] { return Payload{std::vector<std::string>{hex(1), hex(2)}, {}, {}, {}}; },
         Groups, 2, true, true, "1:B 2:B 3:- 4:- 5:A 6:A | A B"},
        {"own rows between rows go onto the row", [&] { return Payload{std::vector<std::string>{hex(3)}, {}, {}, {}}; },
         Groups, 1, false, true, "1:- 2:- 3:A 4:- 5:A 6:A | A B"},
        {"own rows onto the selected group's row", [&] { return Payload{std::vector<std::string>{hex(1)}, {}, {}, {}}; },
         Groups, 0, true, false, kStart},
        {"own rows onto the tracks table (also carrying files)",
         [&] { return Payload{std::vector<std::string>{hex(5)}, std::vector<fs::path>{audio(5)}, {}, {}}; }, Tracks, 0,
         true, false, kStart},
        {"own rows past the last row", [&] { return Payload{std::vector<std::string>{hex(1)}, {}, {}, {}}; }, Groups, 3,
         true, false, kStart},
        {"own rows, empty list", [&] { return Payload{std::vector<std::string>{}, {}, {}, {}}; }, Groups, 2, true, false,
         kStart},
        {"own rows naming no track", [&] { return Payload{std::vector<std::string>{"FFFF", "not hex", ""}, {}, {}, {}}; },
         Groups, 2, true, false, kStart},
        {"files onto the tracks table: the selected group takes them, links resolved",
         [&] { return Payload{{}, std::vector<fs::path>{audio(5), folder / "link-to-2.mp3", folder / "elsewhere/3.mp3", folder / "linked-folder/6.mp3"}, {}, {}}; },
         Tracks, 0, true, true, "1:- 2:- 3:- 4:- 5:- 6:- | A B", 1},
        {"files onto a group", [&] { return Payload{{}, std::vector<fs::path>{audio(1), audio(6)}, {}, {}}; }, Groups, 2,
         true, true, "1:B 2:- 3:- 4:- 5:A 6:B | A B"},
        {"files none of which the library holds",
         [&] { return Payload{{}, std::vector<fs::path>{folder / "elsewhere/3.mp3", folder / "audio", "/", ""}, {}, {}}; },
         Tracks, 0, true, false, kStart, 4},
        {"files, empty list", [&] { return Payload{{}, std::vector<fs::path>{}, {}, {}}; }, Groups, 1, true, false, kStart},
        {"player tracks of this library onto a group", [&] { return Payload{{}, {}, playerTracks("1A2B", {hex(4)}), {}}; },
         Groups, 1, true, true, "1:- 2:- 3:- 4:A 5:A 6:A | A B"},
        {"player tracks onto the tracks table", [&] { return Payload{{}, {}, playerTracks("1a2b", {hex(6)}), {}}; }, Tracks, 0,
         true, true, "1:- 2:- 3:- 4:- 5:A 6:- | A B"},
        {"player tracks of another library", [&] { return Payload{{}, {}, playerTracks("9999", {hex(4)}), {}}; }, Groups, 1,
         true, false, kStart},
        {"player tracks without their library", [&] { return Payload{{}, {}, kelo::MutableDictionary(0), {}}; },
         Tracks, 0, true, false, kStart},
        {"a group above the default group", [&] { return Payload{{}, {}, {}, std::vector<std::string>{uuidOf(2)}}; }, Groups,
         0, false, false, kStart},
        {"a group dropped on row 1 goes above it", [&] { return Payload{{}, {}, {}, std::vector<std::string>{uuidOf(2)}}; },
         Groups, 1, true, true, "1:- 2:- 3:- 4:- 5:A 6:A | B A"},
        {"a group below the last row", [&] { return Payload{{}, {}, {}, std::vector<std::string>{uuidOf(1)}}; }, Groups, 3,
         false, true, "1:- 2:- 3:- 4:- 5:A 6:A | B A"},
        {"a group just above itself", [&] { return Payload{{}, {}, {}, std::vector<std::string>{uuidOf(1)}}; }, Groups, 1,
         false, true, kStart},
        {"the default group alone", [&] { return Payload{{}, {}, {}, std::vector<std::string>{uuidOf(0)}}; }, Groups, 2,
         false, false, kStart},
        {"groups onto the tracks table", [&] { return Payload{{}, {}, {}, std::vector<std::string>{uuidOf(1)}}; }, Tracks, 0,
         true, false, kStart},
        {"nothing we know", [&] { return Payload{}; }, Groups, 1, true, false, kStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh SetUp per case, so no case sees an earlier case's changes.
        SetUp();  // a fresh library and arrangement for every case
        ASSERT_EQ(arrangement(), kStart);
        // The payload is built only after SetUp, because uuidOf() and hex() read the model that
        // SetUp just rebuilt.
        const Payload payload = c.payload();
        bool valid = false;
        SonelloDragAndDrop::DropResult result;
        if (c.table == Tracks) {
            valid = dnd->validateDropOnTracksTable(payload);
            result = dnd->acceptDropOnTracksTable(payload);
        } else {
            // A validation counts as valid when it returns a value.
            valid = dnd->validateDropOnGroupsTable(payload, c.row, c.onRow).has_value();
            result = dnd->acceptDropOnGroupsTable(payload, c.row, c.onRow);
        }
        EXPECT_EQ(result.accepted, c.accepted);
        // Validity is checked only for accepted drops, so a refused drop may still validate.
        if (c.accepted) {
            EXPECT_TRUE(valid);
        }
        EXPECT_EQ(result.ignored, c.ignored);
        EXPECT_EQ(arrangement(), c.after);
        // SetUp flushed all earlier saves, so a pending save here comes only from this drop and
        // must exist exactly when it was accepted. "A group just above itself" is accepted with no
        // change and still expects one.
        EXPECT_EQ(controller->model()->hasPendingSave(), c.accepted);
        // What the drop changed is what the state file keeps, once the
        // pending save has run.
        loop->advance(SonelloModel::saveDelaySeconds + 1);
        // Loads again, so the arrangement is read back from the state file the save wrote.
        load();
        EXPECT_EQ(arrangement(), c.after) << "after reloading the state file";
    }
}

TEST_F(DragAndDropTest, DraggingRowsOffersTheirTracksAndFiles) {
    const auto rows = controller->rows();
    ASSERT_FALSE(rows.empty());
    // Drags the first and last rows, two tracks whose files SetUp created.
    auto drag = dnd->dragFromTracksTable({rows.front(), rows.back()});
    ASSERT_TRUE(drag.has_value());
    ASSERT_EQ(drag->persistentIDs.size(), 2u);
    EXPECT_EQ(drag->filePaths.size(), 2u);
    for (const auto& path : drag->filePaths) EXPECT_TRUE(fs::exists(path)) << path;
    // The table then shows what is dragged as selected.
    EXPECT_EQ(controller->calls.back(), "tracksTable_select 2");
    // An empty row list offers no drag at all.
    EXPECT_FALSE(dnd->dragFromTracksTable({}).has_value());

    // The default group alone offers nothing; others go in row order.
    EXPECT_TRUE(dnd->dragFromGroupsTable({0}).empty());
    // Rows 0, 7 and -1 are dropped: the default group and rows outside the table. The remaining
    // uuids come in row order, 1 then 2, whatever order the rows were given in.
    EXPECT_EQ(dnd->dragFromGroupsTable({2, 0, 1, 7, -1}), (std::vector<std::string>{uuidOf(1), uuidOf(2)}));
}

}  // namespace
