// The state and adjustment sort criteria of tracks and albums, which read
// the status records of the current model.

#include "ModelFixtures.h"
#include "keloCore/Date.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SortOptions.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using modelfixtures::CurrentModelGuard;
using modelfixtures::TestModel;
using modelfixtures::TrackRow;

constexpr int32_t kState = iTunesTrackSortCriteriumState;
constexpr int32_t kAdjustment = iTunesTrackSortCriteriumAdjustment;

// Sound Check values for which every player applies `dB`.
void valuesForChange(double dB, int* values) {
    for (int i = 0; i < SonelloTrackStatus::valueCount; ++i) values[i] = 0;
    values[0] = values[1] = iTunNORMTag::dBChangeToNormValue(dB, 1000.0);
    values[2] = values[3] = iTunNORMTag::dBChangeToNormValue(dB, 2500.0);
    values[6] = values[7] = 1000;  // far from clipping
}

// How a test item's record looks; no record at all when `record` is false.
struct RecordSetup {
    bool record = true;
    SonelloStatus::State state = SonelloStatus::StateNone;
    int32_t error = 0;
    int32_t fileError = 0;
    bool commentRemoved = false;
    double progress = -1.0;  // >= 0: being processed, this far
    double dB = NAN;         // stored Sound Check values for this change
};

void applySetup(const std::shared_ptr<SonelloLibrary>& records, const kelo::String& key, const RecordSetup& setup) {
    if (!setup.record) return;
    auto status = records->statusForKey(key, true);
    status->setState(setup.state);
    status->setError(setup.error);
    status->setFileError(setup.fileError);
    status->setCommentRemoved(setup.commentRemoved);
    if (setup.progress >= 0.0) {
        status->addProcessingInstances(1);
        status->addExpectedProgress(100.0);
        status->didMakeProgress(100.0 * setup.progress);
    }
    if (!std::isnan(setup.dB)) {
        int values[SonelloTrackStatus::valueCount];
        valuesForChange(setup.dB, values);
        std::static_pointer_cast<SonelloTrackStatus>(status)->setiTunNORMTagValues(values, kelo::Date(1000.0));
    }
}

RecordSetup success(double dB = NAN, bool commentRemoved = false) {
    RecordSetup s;
    s.state = SonelloStatus::StateSuccess;
    s.dB = dB;
    s.commentRemoved = commentRemoved;
    return s;
}

RecordSetup failed(int32_t error, int32_t fileError = 0) {
    RecordSetup s;
    s.state = SonelloStatus::StateError;
    s.error = error;
    s.fileError = fileError;
    return s;
}

class StatusSortCriteria : public testing::Test {
protected:
    StatusSortCriteria() : model(std::make_shared<TestModel>()), current(model) { model->makeRecords(); }

    std::shared_ptr<iTunesTrack> track(const std::string& name, const RecordSetup& setup) {
        auto t = model->add(nextID++, TrackRow{name, "Album " + name});
        applySetup(model->records, SonelloLibrary::keyForPersistentID(t->persistentID()), setup);
        return t;
    }

    std::shared_ptr<TestModel> model;
    CurrentModelGuard current;
    int64_t nextID = 0x5000;
};

TEST_F(StatusSortCriteria, TracksCompareByTheirRecords) {
    RecordSetup none;
    none.record = false;
    RecordSetup notTag;
    notTag.state = SonelloStatus::StateNoTag;
    RecordSetup half;
    half.progress = 0.5;
    RecordSetup started;
    started.progress = 0.0;

    std::map<std::string, std::shared_ptr<iTunesTrack>> t;
    t["none"] = track("none", none);
    t["fresh"] = track("fresh", RecordSetup{});
    t["notFound"] = track("notFound", failed(SonelloStatus::ErrorFile, SonelloStatus::FileErrorNotFound));
    t["decode"] = track("decode", failed(SonelloStatus::ErrorDecode));
    t["noTag"] = track("noTag", notTag);
    t["removed"] = track("removed", success(-1.0, true));
    t["loud"] = track("loud", success(2.0));
    t["quiet"] = track("quiet", success(-4.0));
    t["noValues"] = track("noValues", success());
    t["half"] = track("half", half);
    t["started"] = track("started", started);

    struct Case {
        const char* a;
        const char* b;
        int32_t criterium;
        int expected;  // exact for the state criterion, the sign for the change
    };
    const Case cases[] = {
        // State: the difference of the sort codes, comment removal counted.
        {"half", "started", kState, 35 - 71},
        {"started", "fresh", kState, 71 - 72},
        {"fresh", "decode", kState, 72 - 76},
        {"decode", "notFound", kState, 76 - 82},
        {"notFound", "noTag", kState, 82 - 88},
        {"noTag", "removed", kState, 88 - 89},
        {"removed", "loud", kState, 89 - 90},
        {"loud", "quiet", kState, 0},
        {"loud", "none", kState, 90 - 9999},
        {"none", "none", kState, 0},
        // Adjustment: the codes without comment removal, then the change in use.
        {"noTag", "loud", kAdjustment, -1},
        {"removed", "loud", kAdjustment, -1},
        {"quiet", "removed", kAdjustment, -1},
        {"loud", "quiet", kAdjustment, 1},
        {"loud", "noValues", kAdjustment, -1},
        {"noValues", "none", kAdjustment, -1},
        {"half", "none", kAdjustment, -1},
        {"quiet", "quiet", kAdjustment, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " by " + std::to_string(c.criterium));
        const int result = t[c.a]->compare(*t[c.b], c.criterium);
        if (c.criterium == kState) {
            EXPECT_EQ(result, c.expected);
        } else {
            EXPECT_EQ((result > 0) - (result < 0), c.expected);
        }
        const int reversed = t[c.b]->compare(*t[c.a], c.criterium);
        EXPECT_EQ((reversed > 0) - (reversed < 0), -((c.expected > 0) - (c.expected < 0)));
    }
}

// A sort reads each item's record once, before it compares: the order it
// gives must be the one the comparison itself defines, for every mix of
// criteria (status ones first, behind a text one, twice) and both directions.
TEST_F(StatusSortCriteria, SortingGivesTheOrderOfTheComparison) {
    RecordSetup none;
    none.record = false;
    RecordSetup half;
    half.progress = 0.5;
    const RecordSetup setups[] = {none,
                                  RecordSetup{},
                                  failed(SonelloStatus::ErrorFile, SonelloStatus::FileErrorNotFound),
                                  failed(SonelloStatus::ErrorDecode),
                                  success(-1.0, true),
                                  success(2.0),
                                  success(-4.0),
                                  success(),
                                  half};
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    // Names repeat, so that the text criterion leaves ties for the next one.
    for (int i = 0; i < 90; ++i)
        tracks.push_back(track("t" + std::to_string(i % 7), setups[(i * 5) % std::size(setups)]));

    const std::vector<std::vector<int32_t>> orders = {{kState},
                                                      {kAdjustment},
                                                      {kAdjustment, iTunesTrackSortCriteriumTitle},
                                                      {iTunesTrackSortCriteriumTitle, kState},
                                                      {kState, kAdjustment, iTunesTrackSortCriteriumTitle}};
    for (const auto& criteria : orders) {
        for (bool descending : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(criteria) + (descending ? " descending" : ""));
            auto options = std::make_shared<SortOptions>();
            for (auto it = criteria.rbegin(); it != criteria.rend(); ++it) options->setPrimaryCriterium(*it);
            ASSERT_EQ(options->criteria(), criteria);
            options->setDescending(descending);

            std::vector<std::shared_ptr<iTunesTrack>> sorted = tracks;
            FilterAndSortable::sortVector(sorted, options);
            std::vector<std::shared_ptr<iTunesTrack>> expected = tracks;
            std::stable_sort(expected.begin(), expected.end(), CompareFilterAndSortable(options));
            EXPECT_TRUE(sorted == expected);
            // Each neighbour pair in the comparison's own order, as a check of
            // the reference itself.
            for (size_t i = 1; i < sorted.size(); ++i)
                EXPECT_LT(sorted[i - 1]->compare(*sorted[i], *options), 0);
        }
    }
}

TEST_F(StatusSortCriteria, WithoutCurrentModelAllTracksAreEqual) {
    auto a = track("a", failed(SonelloStatus::ErrorDecode));
    auto b = track("b", success(1.0));
    ASSERT_LT(a->compare(*b, kState), 0);
    SonelloModelBase::setCurrentModel(nullptr);
    EXPECT_EQ(a->compare(*b, kState), 0);
    EXPECT_EQ(a->compare(*b, kAdjustment), 0);
    SonelloModelBase::setCurrentModel(model);
}

// Albums of two tracks each, named by their album; the records are set on
// the album keys and the Sound Check values on the tracks.
TEST_F(StatusSortCriteria, AlbumsCompareByTheirRecordsAndSortSo) {
    auto groups = std::shared_ptr<SonelloGroups>();
    auto group = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
    group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);

    struct AlbumSetup {
        const char* album;
        RecordSetup record;
        double trackChanges[2];
    };
    RecordSetup none;
    none.record = false;
    const AlbumSetup setups[] = {
        {"Agreed", success(), {-3.0, -3.0}},
        {"Louder", success(), {1.0, 1.0}},
        {"Apart", success(), {-2.0, 2.0}},  // no change they agree on
        {"Unknown", none, {NAN, NAN}},
        {"Silent", failed(SonelloStatus::ErrorSilent), {NAN, NAN}},
    };
    int64_t id = 0x1000000000009000LL;
    for (const AlbumSetup& setup : setups) {
        for (double dB : setup.trackChanges) {
            auto t = modelfixtures::makeTrack(id++, TrackRow{"t" + std::to_string(id), setup.album, 1, "", false,
                                                             "Ann", "", false, int(id % 10)});
            RecordSetup trackRecord = success(dB);
            applySetup(model->records, SonelloLibrary::keyForPersistentID(t->persistentID()), trackRecord);
            group->addTrack(t);
        }
    }
    group->_privateUpdateAlbums();
    std::map<std::string, std::shared_ptr<SonelloAlbum>> albums;
    for (const auto& album : group->albums()) {
        ASSERT_EQ(album->trackCount(), 2u);
        albums[album->album().stdString()] = album;
    }
    ASSERT_EQ(albums.size(), 5u);
    for (const AlbumSetup& setup : setups)
        applySetup(model->records, albums[setup.album]->persistentIDsKey(), setup.record);

    EXPECT_EQ(albums["Silent"]->compare(*albums["Agreed"], kState), 78 - 90);
    EXPECT_EQ(albums["Agreed"]->compare(*albums["Unknown"], kState), 90 - 9999);
    EXPECT_EQ(albums["Agreed"]->compare(*albums["Louder"], kState), 0);
    EXPECT_LT(albums["Agreed"]->compare(*albums["Louder"], kAdjustment), 0);
    EXPECT_LT(albums["Louder"]->compare(*albums["Apart"], kAdjustment), 0);
    EXPECT_GT(albums["Apart"]->compare(*albums["Agreed"], kAdjustment), 0);
    EXPECT_LT(albums["Apart"]->compare(*albums["Unknown"], kAdjustment), 0);

    // The displayed albums follow the criterion, reversed when descending.
    auto options = std::make_shared<SortOptions>(kAdjustment);
    group->setSortOptions(options);
    group->_privateUpdateAlbums();
    auto order = [&] {
        std::string out;
        for (const auto& album : group->displayedAlbums()) out += album->album().stdString() + " ";
        return out;
    };
    EXPECT_EQ(order(), "Silent Agreed Louder Apart Unknown ");
    options->setDescending(true);
    group->sortOptionsWereChanged();
    group->_privateUpdateAlbums();
    EXPECT_EQ(order(), "Unknown Apart Louder Agreed Silent ");
}

}  // namespace
