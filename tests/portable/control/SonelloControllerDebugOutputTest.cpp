// SONELLO_THREADED_TEST: the controller loads its library on its own thread.
#include "portable/control/SonelloController.h"

#include "keloCore/Date.h"
#include "keloCore/String.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace controllertest;

namespace {

using Items = std::vector<std::shared_ptr<SonelloListItem>>;

// The debug blocks written to the log, in order: "Track <persistentID>" or "Album".
std::vector<std::string> blocks(const std::string& log) {
    std::vector<std::string> out;
    size_t at = 0;
    // Each block header starts with "####### "; after a header is read, the search resumes 8
    // characters on, past this marker, so the same header is never found twice.
    while ((at = log.find("####### ", at)) != std::string::npos) {
        // 20 is the length of "####### Album Debug ", so only a header with exactly that text
        // counts as an album block.
        if (log.compare(at, 20, "####### Album Debug ") == 0) {
            out.push_back("Album");
        } else {
            // Any other header is taken as a track block. Its ID is the text between
            // "persistentID: " (14 characters) and the next " /". For example, "persistentID: 42
            // /" yields "Track 42".
            const size_t id = log.find("persistentID: ", at);
            const size_t end = log.find(" /", id);
            out.push_back("Track " + log.substr(id + 14, end - id - 14));
        }
        at += 8;
    }
    return out;
}

class DebugOutputTest : public ControllerTest {};

// Library of 21 tracks: "Album 0" and "Album 1" with ten tracks each, then
// "Album 2" with track 21 alone.
TEST_F(DebugOutputTest, EachSelectedRowAsTrackOrAlbum) {
    startWithLibrary(21, 10);
    auto group = controller->selectedGroup();
    ASSERT_TRUE(group);
    // With album mode set and the items reloaded, the group's albums are built before albums() is
    // read below.
    group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
    controller->tracksTableController()->reloadItems(true, false);
    auto albums = group->albums();
    ASSERT_EQ(albums.size(), 3u);
    auto track = [&](int i) {
        return controller->model()->library()->trackForPersistentID(modeltest::trackPersistentID(i));
    };
    // Gives track 21 an analysis result of -2.0, so its debug block must show that value printed
    // with six decimals.
    controller->model()->statusLibrary()->statusForTrack(track(21), true)->setAnalyzingResult(-2.0, 1000.0,
                                                                                              kelo::Date(1.0));

    // A multiple-track album row, one of its tracks, the single-track album row.
    controller->tracksTableController()->setSelectedItems(
        Items{SonelloListItem::itemForAlbum(albums[1]), SonelloListItem::itemForTrack(track(3)),
              SonelloListItem::itemForAlbum(albums[2])},
        false);
    // The flush before reading makes sure output still buffered from debugOutput() is part of the
    // captured text.
    testing::internal::CaptureStdout();
    controller->debugOutput();
    std::fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    // The multiple-track album row writes one "Album" block. The single-track album row is written
    // as the block of its only track, 21, not as an album.
    EXPECT_EQ(blocks(log), (std::vector<std::string>{"Album", "Track " + std::to_string(modeltest::trackPersistentID(3)),
                                                     "Track " + std::to_string(modeltest::trackPersistentID(21))}));
    EXPECT_NE(log.find("]   gain analysis result: -2.000000\n"), std::string::npos) << log;

    // Nothing selected, nothing written.
    controller->tracksTableController()->setSelectedItems(Items{}, false);
    testing::internal::CaptureStdout();
    controller->debugOutput();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("#######"), std::string::npos);
}

}  // namespace
