// The process's player and its stand-in: tracks of the library file and the
// player-wide queries reach whichever player is installed.
// SONELLO_THREADED_TEST: the stand-in is called from several threads at once.
#include "portable/library/iTunesPlayer.h"

#include "keloCore/Dictionary.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesTrack.h"
#include "../support/FakePlayerControl.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using kelo::Dictionary;
using kelo::String;
using sonello_test::FakePlayerControl;
using Op = FakePlayerControl::Op;

std::shared_ptr<iTunesTrack> trackWithID(const char* id) {
    return iTunesTrack::create(Dictionary({{String("Persistent ID"), String(id)},
                                           {String("Location"), String("file:///nowhere/x.mp3")}}),
                               nullptr);
}

TEST(iTunesPlayer, StandInServesTracksAndStaticsWhileItLives) {
    iTunesPlayer* platform = &iTunesPlayer::platformPlayer();
    auto track = trackWithID("1A2B");
    {
        FakePlayerControl player;
        EXPECT_EQ(&iTunesPlayer::shared(), &player);
        EXPECT_EQ(&track->control(), static_cast<iTunesControl*>(&player));

        // The test's own setters and readers (stored comment, player state, current track) are not
        // recorded. Only calls made through the track and through the player-wide statics appear
        // in ops() below.
        player.setStoredComment(0x1A2B, String("before"));
        String comment;
        ASSERT_TRUE(track->iTunes_getComments(comment));
        EXPECT_EQ(comment.stdString(), "before");
        ASSERT_TRUE(track->iTunes_setComments(String("after")));
        EXPECT_EQ(player.storedComment(0x1A2B).stdString(), "after");

        player.setPlayerState(iTunesPlayer::StatePlaying);
        player.setCurrentTrack(track);
        EXPECT_EQ(iTunesTrack::currentTrackIniTunes(nullptr), track);
        EXPECT_EQ(iTunesTrack::playerStateOfiTunes(nullptr), iTunesPlayer::StatePlaying);
        EXPECT_TRUE(iTunesControl::togglePlayPause());
        EXPECT_EQ(iTunesTrack::playerStateOfiTunes(nullptr), iTunesPlayer::StatePaused);
        EXPECT_TRUE(iTunesControl::togglePlayPause());
        EXPECT_EQ(player.state(), iTunesPlayer::StatePlaying);

        // describe() is streamed only when the comparison fails, to show the whole request log.
        EXPECT_EQ(player.ops(), (std::vector<Op>{Op::GetComments, Op::SetComments, Op::CurrentTrack, Op::PlayerState,
                                                 Op::TogglePlayPause, Op::PlayerState, Op::TogglePlayPause}))
            << player.describe();
        auto toggles = player.requestsOf(Op::TogglePlayPause);
        ASSERT_EQ(toggles.size(), 2u);
        EXPECT_EQ(toggles[0].stateBefore, iTunesPlayer::StatePlaying);
        EXPECT_EQ(toggles[1].stateBefore, iTunesPlayer::StatePaused);
        EXPECT_EQ(player.requestsOf(Op::SetComments, 0x1A2B).at(0).text.stdString(), "after");
    }
    EXPECT_EQ(&iTunesPlayer::shared(), platform);
    EXPECT_NE(&track->control(), nullptr);
}

TEST(iTunesPlayer, FailingRequestsLeaveOutParametersAndStoreNothing) {
    FakePlayerControl player;
    auto track = trackWithID("5");
    player.setStoredComment(5, String("kept"));
    player.setStoredManualAdjustment(5, 40);
    // A failing op still records its request but returns false. Getters must then leave their
    // out-parameter as it was, and setters must leave the store untouched.
    player.setFailing(Op::SetComments);
    player.setFailing(Op::GetManualAdjustment);

    EXPECT_FALSE(track->iTunes_setComments(String("lost")));
    EXPECT_EQ(player.storedComment(5).stdString(), "kept");
    int32_t adjustment = -3;
    EXPECT_FALSE(track->iTunes_getManualAdjustment(adjustment));
    EXPECT_EQ(adjustment, -3);
    // Only the marked ops fail: setting the adjustment succeeds even though reading it fails.
    EXPECT_TRUE(track->iTunes_setManualAdjustment(10));
    EXPECT_EQ(player.storedManualAdjustment(5), 10);
    std::filesystem::path path("kept");
    EXPECT_FALSE(track->iTunes_getFilePath(path));  // no path stored
    EXPECT_EQ(path, std::filesystem::path("kept"));

    player.setFailing(Op::SetComments, false);
    // Unreachable makes every player query fail whatever state is stored: the state reads as
    // unknown, there is no current track, toggling fails without changing the state, and refresh
    // fails.
    player.setUnreachable();
    player.setPlayerState(iTunesPlayer::StatePlaying);
    player.setCurrentTrack(track);
    EXPECT_EQ(iTunesTrack::playerStateOfiTunes(nullptr), iTunesPlayer::StateUnknown);
    EXPECT_EQ(iTunesTrack::currentTrackIniTunes(nullptr), nullptr);
    EXPECT_FALSE(iTunesControl::togglePlayPause());
    EXPECT_EQ(player.state(), iTunesPlayer::StatePlaying);
    EXPECT_FALSE(track->iTunes_refresh());

    auto requests = player.requests();
    // There are eight requests: the four track calls above (set comments, get adjustment, set
    // adjustment, get file path) and the four made after the player became unreachable. Index 0 is
    // the failed comment write and index 2 is the adjustment write of 10.
    ASSERT_EQ(requests.size(), 8u) << player.describe();
    EXPECT_EQ(requests[0].text.stdString(), "lost");
    EXPECT_FALSE(requests[0].succeeded);
    EXPECT_TRUE(requests[2].succeeded);
    EXPECT_EQ(requests[2].number, 10);
}

// Jobs call the player from worker threads while a test changes it: every
// request is recorded once, and each comment lands under its own track.
TEST(iTunesPlayer, StandInTakesRequestsFromSeveralThreads) {
    FakePlayerControl player;
    // Each worker makes three requests per round, so 4 × 50 × 3 = 600 requests are expected. The
    // main thread's state and current-track changes are setup calls and add none.
    constexpr int threads = 4, rounds = 50;
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    // The IDs "1" to "4" read as hexadecimal 1 to 4, which are the numbers passed to requestsOf
    // and storedComment below.
    for (int t = 0; t < threads; ++t) tracks.push_back(trackWithID(std::to_string(t + 1).c_str()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, so each worker keeps its own track index while the loop variable
        // moves on.
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                tracks[t]->iTunes_setComments(String(std::to_string(i)));
                String back;
                tracks[t]->iTunes_getComments(back);
                iTunesTrack::playerStateOfiTunes(nullptr);
            }
        });
    }
    for (int i = 0; i < rounds; ++i) {
        player.setPlayerState(i % 2 ? iTunesPlayer::StatePlaying : iTunesPlayer::StatePaused);
        player.setCurrentTrack(tracks[i % threads]);
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(player.requests().size(), static_cast<size_t>(threads * rounds * 3));
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(player.requestsOf(Op::SetComments, t + 1).size(), static_cast<size_t>(rounds));
        // Each thread writes its own track's comments in order 0 to 49, so the last stored value
        // is "49" however the threads interleave.
        EXPECT_EQ(player.storedComment(t + 1).stdString(), std::to_string(rounds - 1));
    }
}

}  // namespace
