// The rules the window draws and acts by, checked through the controller as
// an adapter drives it: the adjustment cell of a row, play on one track,
// groups filled from the selection, the CSV export, and a declined licence.
#include "portable/presentation/SonelloAdjustmentCell.h"

#include "keloCore/Date.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloGroupsTableController.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "../control/ControllerTestSupport.h"

#include <fstream>
#include <sstream>

namespace {

using namespace controllertest;
using Items = std::vector<std::shared_ptr<SonelloListItem>>;

class WindowRulesTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        startWithLibrary(21, 10);
        group = controller->selectedGroup();
        ASSERT_TRUE(group);
        group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
        controller->tracksTableController()->reloadItems(true, false);
    }
    void select(const Items& items) { controller->tracksTableController()->setSelectedItems(items, false); }
    std::shared_ptr<SonelloTrackStatus> record(int i) {
        return controller->model()->statusLibrary()->statusForTrack(track(i), true);
    }
    std::shared_ptr<SonelloGroup> group;
};

TEST_F(WindowRulesTest, AdjustmentCellShowsWhyThereIsNothingOrTheSliderWithItsSuggestion) {
    const auto item = SonelloListItem::itemForTrack(track(1));
    // No record: a disabled slider without a value.
    SonelloAdjustmentCell cell = SonelloAdjustmentCell::forItem(*controller, item);
    EXPECT_EQ(cell.kind, SonelloAdjustmentCell::Slider);
    EXPECT_FALSE(cell.enabled);
    EXPECT_FALSE(cell.hasValue);
    EXPECT_FALSE(cell.hasIndicator);

    // A record without a result in an automatic group: "not analysed".
    record(1);
    cell = SonelloAdjustmentCell::forItem(*controller, item);
    EXPECT_EQ(cell.kind, SonelloAdjustmentCell::NotAnalyzedText);
    EXPECT_EQ(cell.text.stdString(), SonelloStatus::localizedNotAnalyzedString().stdString());

    // Analysed: the suggestion is target + group loudness + gain - 89, on the knob too.
    record(1)->setAnalyzingResult(-3.5, 20000, kelo::Date::now());
    group->options()->setAdditionalPerceivedLoudness(1.5);
    const double target = controller->model()->preferences()->perceivedLoudness();
    cell = SonelloAdjustmentCell::forItem(*controller, item);
    EXPECT_EQ(cell.kind, SonelloAdjustmentCell::Slider);
    ASSERT_TRUE(cell.hasIndicator);
    EXPECT_NEAR(cell.indicator, target + 1.5 - 3.5 - 89.0, 1e-9);
    EXPECT_FALSE(cell.hasValue);
    EXPECT_NEAR(cell.value, cell.indicator, 1e-9);
    EXPECT_FALSE(cell.enabled);

    // A failed file shows its error, orange; a tag error grey.
    record(1)->setState(SonelloStatus::StateError);
    record(1)->setError(SonelloStatus::ErrorDecode);
    cell = SonelloAdjustmentCell::forItem(*controller, item);
    EXPECT_EQ(cell.kind, SonelloAdjustmentCell::ErrorText);
    EXPECT_EQ(cell.text.stdString(), record(1)->localizedErrorString().stdString());
    record(1)->setError(SonelloStatus::ErrorTag);
    EXPECT_EQ(SonelloAdjustmentCell::forItem(*controller, item).kind, SonelloAdjustmentCell::TagErrorText);

    // In a manual group an album row's slider can be moved; the group's
    // loudness no longer counts.
    record(1)->setState(SonelloStatus::StateNone);
    record(1)->setError(SonelloStatus::ErrorNone);
    group->options()->setOperationMode(SonelloOptions::OperationModeManual);
    group->_privateUpdateAlbums();
    const auto album = group->albumForTrack(track(2)->persistentID());
    cell = SonelloAdjustmentCell::forItem(*controller, SonelloListItem::itemForAlbum(album));
    EXPECT_EQ(cell.kind, SonelloAdjustmentCell::Slider);
    EXPECT_TRUE(cell.enabled);
    cell = SonelloAdjustmentCell::forItem(*controller, item);
    ASSERT_TRUE(cell.hasIndicator);
    EXPECT_NEAR(cell.indicator, target - 3.5 - 89.0, 1e-9);
}

TEST_F(WindowRulesTest, PlayAndRevealNeedExactlyOneTrackRow) {
    auto tracks = controller->tracksTableController();
    group->_privateUpdateAlbums();
    const auto album = group->albumForTrack(track(1)->persistentID());
    struct Case {
        const char* what;
        Items items;
        bool can;
    } cases[] = {
        {"nothing", {}, false},
        {"one track", {SonelloListItem::itemForTrack(track(1))}, true},
        {"two tracks", {SonelloListItem::itemForTrack(track(1)), SonelloListItem::itemForTrack(track(2))}, false},
        {"an album of ten", {SonelloListItem::itemForAlbum(album)}, false},
    };
    for (const Case& c : cases) {
        select(c.items);
        EXPECT_EQ(tracks->canPlay(), c.can) << c.what;
        EXPECT_EQ(tracks->canRevealInFinder(), c.can) << c.what;
        // The test library's player (12.9.5) can reveal.
        EXPECT_EQ(tracks->canRevealIniTunes(), c.can) << c.what;
    }
    select({});
    EXPECT_FALSE(tracks->play());
    EXPECT_FALSE(tracks->revealInFinder());
}

TEST_F(WindowRulesTest, GroupsFromTheSelectionAndMovesTakeWholeAlbums) {
    auto groups = controller->groupsTableController();
    group->_privateUpdateAlbums();
    const auto album = group->albumForTrack(track(1)->persistentID());
    const size_t albumSize = album->tracks().size();
    ASSERT_GT(albumSize, 1u);
    // A collapsed album row counts as its whole album, hidden tracks too.
    controller->setSearchString(kelo::String("nothing matches this"), false);
    select({SonelloListItem::itemForAlbum(album)});
    auto created = groups->addGroup(true);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->tracks().size(), albumSize);
    EXPECT_EQ(controller->selectedGroup(), created);
    EXPECT_EQ(controller->model()->groups()->groupCount(), 2);

    // Moved back from the menu: into itself nothing, into the default group all.
    created->_privateUpdateAlbums();
    select({SonelloListItem::itemForTrack(created->tracks().front())});
    EXPECT_FALSE(groups->moveSelectedItemsIntoGroup(1));
    EXPECT_FALSE(groups->moveSelectedItemsIntoGroup(7));
    EXPECT_TRUE(groups->canMoveIntoSomeGroup());
    EXPECT_TRUE(groups->moveSelectedItemsIntoGroup(0));
    EXPECT_EQ(created->tracks().size(), albumSize - 1);

    // The default group keeps its title; an empty title is ignored.
    EXPECT_FALSE(groups->renameGroup(controller->model()->groups()->groupAtIndex(0), kelo::String("Other")));
    EXPECT_FALSE(groups->renameGroup(created, kelo::String("")));
    EXPECT_TRUE(groups->renameGroup(created, kelo::String("Quiet")));
    EXPECT_EQ(created->title().stdString(), "Quiet");
}

TEST_F(WindowRulesTest, CsvExportWritesTheSelectionOrEverything) {
    const fs::path file = folder / "export.csv";
    select({});
    ASSERT_TRUE(controller->debugCSVExport(file));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    EXPECT_EQ(all.rfind("persistentID,", 0), 0u);
    // Header, the two albums of ten (an album of one track has no record of
    // its own) and the 21 tracks.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1 + 2 + 21);

    select({SonelloListItem::itemForTrack(track(1))});
    ASSERT_TRUE(controller->debugCSVExport(file));
    std::ifstream again(file);
    std::stringstream one;
    one << again.rdbuf();
    const std::string selected = one.str();
    EXPECT_EQ(std::count(selected.begin(), selected.end(), '\n'), 2);
    EXPECT_NE(selected.find(track(1)->persistentIDString().stdString()), std::string::npos);
    // A file that can't be written is reported.
    EXPECT_FALSE(controller->debugCSVExport(folder / "missing" / "export.csv"));
}

// An adapter whose user declines the licence agreement.
class DecliningController : public RecordingController {
public:
    void openMainWindow(bool showLicense, bool debugMenu) override {
        RecordingController::openMainWindow(showLicense, debugMenu);
        if (showLicense) setApplicationEnding();
    }
};

class LicenseTest : public ControllerTest {
protected:
    std::shared_ptr<RecordingController> makeController() override { return std::make_shared<DecliningController>(); }
};

TEST_F(LicenseTest, ADeclinedLicenceIsNotRecordedAndNothingLoads) {
    modeltest::writeLibraryFile(libraryPath, 3, "12.9.5.5", "1A2B", 3);
    SonelloPreferences::sharedInstance()->setAcceptedLicenseVersion(kelo::String(""));
    start();
    loop->advance(2.0);
    EXPECT_TRUE(controller->isApplicationEnding());
    EXPECT_EQ(controller->loadingResult(), -1);
    EXPECT_EQ(SonelloPreferences::sharedInstance()->acceptedLicenseVersion().stdString(), "");
}

}  // namespace
