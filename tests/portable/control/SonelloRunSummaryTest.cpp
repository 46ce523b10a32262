// What the end-of-run summary tells about each track, from the records (or
// comments) before and after a run: a processing run, a manual adjustment and
// a comment removal, each with its failures and with a stopped run.
#include "portable/control/SonelloRunSummary.h"

#include "keloCore/Date.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloTrackStatus.h"
#include "../support/FakePlayerControl.h"
#include "ControllerTestSupport.h"

#include <gtest/gtest.h>

using namespace controllertest;
using Kind = SonelloRunSummary::Kind;
using Outcome = SonelloRunSummary::Outcome;

namespace {

class RunSummaryTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        startWithLibrary(6, 6);
    }
    std::shared_ptr<SonelloTrackStatus> status(int i) {
        return controller->model()->statusLibrary()->statusForTrack(track(i), true);
    }
    std::vector<std::shared_ptr<iTunesTrack>> tracks(int count) {
        std::vector<std::shared_ptr<iTunesTrack>> out;
        for (int i = 1; i <= count; ++i) out.push_back(track(i));
        return out;
    }
    static void setValues(const std::shared_ptr<SonelloTrackStatus>& s, int first) {
        int values[10] = {first, first, first, first, 0, 0, 100, 100, 0, 0};
        s->setiTunNORMTagValues(values, kelo::Date::now());
    }
    static std::vector<Outcome> outcomes(const SonelloRunSummary& summary) {
        std::vector<Outcome> out;
        for (const auto& e : summary.entries()) out.push_back(e.outcome);
        return out;
    }
};

TEST_F(RunSummaryTest, ProcessingTellsAdjustedUnchangedFailedAndSkipped) {
    // Before: tracks 2 and 3 carry values already, track 4 is analysed.
    setValues(status(2), 1000);
    setValues(status(3), 1000);
    status(4)->setAnalyzingResult(-3.0, 20000.0, kelo::Date::now());
    auto summary = SonelloRunSummary::begin(Kind::Processing, controller->model(), tracks(6));

    // The run: 1 new values, 2 other values, 3 the same values again, 4 kept
    // (analysed before, nothing written), 5 a decode error, 6 a silent file
    // (an error stored while the state stays "no tag").
    for (int i : {1, 2, 3}) status(i)->setAnalyzingResult(-2.0, 20000.0, kelo::Date::now());
    setValues(status(1), 1200);
    setValues(status(2), 1300);
    setValues(status(3), 1000);
    status(5)->setState(SonelloStatus::StateError);
    status(5)->setError(SonelloStatus::ErrorDecode);
    status(6)->setState(SonelloStatus::StateNoTag);
    status(6)->setError(SonelloStatus::ErrorSilent);
    summary->finish(2, false);

    EXPECT_EQ(outcomes(*summary), (std::vector<Outcome>{Outcome::Adjusted, Outcome::Adjusted, Outcome::Unchanged,
                                                        Outcome::Unchanged, Outcome::Failed, Outcome::Failed}));
    EXPECT_EQ(summary->trackCount(), 6u);
    EXPECT_EQ(summary->count(Outcome::Adjusted), 2);
    EXPECT_EQ(summary->count(Outcome::Unchanged), 2);
    EXPECT_EQ(summary->count(Outcome::Failed), 2);
    // Four tracks have a result; two were decoded by this run.
    EXPECT_EQ(summary->analyzed(), 2);
    EXPECT_EQ(summary->skipped(), 2);
    EXPECT_FALSE(summary->succeeded());

    const auto& decodeFailure = summary->entries()[4];
    EXPECT_EQ(decodeFailure.track, track(5));
    EXPECT_TRUE(decodeFailure.fromRecord);
    EXPECT_EQ(decodeFailure.error, SonelloStatus::ErrorDecode);
    EXPECT_EQ(decodeFailure.reason.stdString(), status(5)->localizedErrorString().stdString());
    EXPECT_FALSE(decodeFailure.reason.stdString().empty());
    EXPECT_EQ(summary->entries()[5].error, SonelloStatus::ErrorSilent);
}

TEST_F(RunSummaryTest, ProcessingWithoutFailuresSucceedsAndNeverCountsMoreAnalysedThanResults) {
    status(1)->setAnalyzingResult(-2.0, 20000.0, kelo::Date::now());
    auto summary = SonelloRunSummary::begin(Kind::Processing, controller->model(), tracks(2));
    summary->finish(5, false);
    EXPECT_TRUE(summary->succeeded());
    EXPECT_EQ(summary->analyzed(), 1);
    EXPECT_EQ(summary->skipped(), 0);
    EXPECT_EQ(summary->count(Outcome::Unchanged), 2);
}

TEST_F(RunSummaryTest, AStoppedProcessingRunLeavesTracksNotReached) {
    auto summary = SonelloRunSummary::begin(Kind::Processing, controller->model(), tracks(3));
    status(1)->setAnalyzingResult(-2.0, 20000.0, kelo::Date::now());
    setValues(status(1), 1200);
    status(1)->setState(SonelloStatus::StateSuccess);
    status(2)->setState(SonelloStatus::StateError);
    status(2)->setError(SonelloStatus::ErrorDecode);
    // Track 3 keeps the state the run started it with.
    summary->finish(1, true);
    EXPECT_EQ(outcomes(*summary), (std::vector<Outcome>{Outcome::Adjusted, Outcome::Failed, Outcome::NotDone}));
    // The same records without a stop: track 3 was processed and changed nothing.
    summary->finish(1, false);
    EXPECT_EQ(summary->entries()[2].outcome, Outcome::Unchanged);
}

TEST_F(RunSummaryTest, ManualAdjustmentFollowsTheStates) {
    auto summary = SonelloRunSummary::begin(Kind::ManualAdjustment, controller->model(), tracks(4));
    status(1)->setState(SonelloStatus::StateSuccess);
    status(2)->setState(SonelloStatus::StateError);
    status(2)->setError(SonelloStatus::ErrorFile);
    status(2)->setFileError(SonelloStatus::FileErrorSave);
    status(3)->setState(SonelloStatus::StateNoTag);
    // Track 4 was not reached: a stop.
    summary->finish(0, true);

    EXPECT_EQ(outcomes(*summary),
              (std::vector<Outcome>{Outcome::Adjusted, Outcome::Failed, Outcome::Failed, Outcome::NotDone}));
    EXPECT_EQ(summary->entries()[1].fileError, SonelloStatus::FileErrorSave);
    EXPECT_EQ(summary->entries()[2].reason.stdString(), "no Sound Check tag found after writing");
    EXPECT_FALSE(summary->entries()[2].fromRecord);
    EXPECT_FALSE(summary->succeeded());
}

TEST_F(RunSummaryTest, CommentRemovalComparesTheMarkers) {
    sonello_test::FakePlayerControl player;
    const kelo::String marked("Adjusted by Sonello 03/14/2021 09:26:53\nLive");
    for (int i = 1; i <= 4; ++i) player.setStoredComment(track(i)->persistentID(), marked);
    player.setStoredComment(track(5)->persistentID(), kelo::String("no marker here"));
    auto summary = SonelloRunSummary::begin(Kind::CommentRemoval, controller->model(), tracks(5));

    // Track 1 loses its marker; 2 to 4 keep it.
    player.setStoredComment(track(1)->persistentID(), kelo::String("Live"));
    summary->finish(0, false);
    EXPECT_EQ(outcomes(*summary), (std::vector<Outcome>{Outcome::MarkerRemoved, Outcome::Failed, Outcome::Failed,
                                                        Outcome::Failed, Outcome::NoMarker}));
    EXPECT_EQ(summary->entries()[1].reason.stdString(), "the comment could not be written (is the file writable?)");

    // Stopped: a marker still there was not reached, a comment that can't be
    // read is still a failure.
    player.setFailing(sonello_test::FakePlayerControl::Op::GetComments);
    auto unreadable = SonelloRunSummary::begin(Kind::CommentRemoval, controller->model(), {track(1)});
    unreadable->finish(0, true);
    EXPECT_EQ(unreadable->entries()[0].reason.stdString(), "the comment can't be read (is the file there?)");
    player.setFailing(sonello_test::FakePlayerControl::Op::GetComments, false);
    summary->finish(0, true);
    EXPECT_EQ(outcomes(*summary), (std::vector<Outcome>{Outcome::MarkerRemoved, Outcome::NotDone, Outcome::NotDone,
                                                        Outcome::NotDone, Outcome::NoMarker}));
    EXPECT_EQ(summary->count(Outcome::NotDone), 3);
}

}  // namespace
