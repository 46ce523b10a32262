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

// Sort criterion codes for the status and adjustment columns, used by every comparison below.
constexpr int32_t kState = iTunesTrackSortCriteriumState;
constexpr int32_t kAdjustment = iTunesTrackSortCriteriumAdjustment;

// Sound Check values for which every player applies `dB`.
void valuesForChange(double dB, int* values) {
    // Unused slots stay zero, so only pairs 0/1, 2/3 and 6/7 differ between the setups.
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
    // -1.0 means no processing instance; 0.0 means started with no progress yet.
    double progress = -1.0;  // >= 0: being processed, this far
    // NaN means no Sound Check values are stored.
    double dB = NAN;         // stored Sound Check values for this change
};

// Creates or fetches the record for `key` (asked with true) and writes every field, so applying a
// setup again fully replaces the earlier one.
void applySetup(const std::shared_ptr<SonelloLibrary>& records, const kelo::String& key, const RecordSetup& setup) {
    if (!setup.record) return;
    auto status = records->statusForKey(key, true);
    status->setState(setup.state);
    status->setError(setup.error);
    status->setFileError(setup.fileError);
    status->setCommentRemoved(setup.commentRemoved);
    if (setup.progress >= 0.0) {
        // One processing instance expecting 100 units, advanced by 100 × progress; progress 0.5
        // therefore means 50 of 100 units done.
        status->addProcessingInstances(1);
        status->addExpectedProgress(100.0);
        status->didMakeProgress(100.0 * setup.progress);
    }
    if (!std::isnan(setup.dB)) {
        int values[SonelloTrackStatus::valueCount];
        valuesForChange(setup.dB, values);
        // In this file the cast is reached only for track keys, since album setups never set dB;
        // the values are dated 1000.0.
        std::static_pointer_cast<SonelloTrackStatus>(status)->setiTunNORMTagValues(values, kelo::Date(1000.0));
    }
}

// A successful record, optionally with stored values for `dB` and with the comment marked as
// removed.
RecordSetup success(double dB = NAN, bool commentRemoved = false) {
    RecordSetup s;
    s.state = SonelloStatus::StateSuccess;
    s.dB = dB;
    s.commentRemoved = commentRemoved;
    return s;
}

// A failed record carrying the given error and file error.
RecordSetup failed(int32_t error, int32_t fileError = 0) {
    RecordSetup s;
    s.state = SonelloStatus::StateError;
    s.error = error;
    s.fileError = fileError;
    return s;
}

class StatusSortCriteria : public testing::Test {
protected:
    // `model` is declared before `current`, so it is built first and the guard receives a live
    // model; the records store is made before any track is added.
    StatusSortCriteria() : model(std::make_shared<TestModel>()), current(model) { model->makeRecords(); }

    // Adds a track under the next unused ID, with album "Album <name>", then applies `setup` to
    // the record keyed by its persistent ID.
    std::shared_ptr<iTunesTrack> track(const std::string& name, const RecordSetup& setup) {
        auto t = model->add(nextID++, TrackRow{name, "Album " + name});
        applySetup(model->records, SonelloLibrary::keyForPersistentID(t->persistentID()), setup);
        return t;
    }

    std::shared_ptr<TestModel> model;
    CurrentModelGuard current;
    // Start of the track IDs; each added track takes the next one.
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
    // For the state criterion the result is the exact difference of the two sort codes; half (35)
    // against started (71), for example, gives -36. A track without a record sorts as 9999.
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
            // Adjustment results are compared only by sign.
            EXPECT_EQ((result > 0) - (result < 0), c.expected);
        }
        const int reversed = t[c.b]->compare(*t[c.a], c.criterium);
        // Swapping the operands must flip the sign, which also checks that equal pairs give 0 both
        // ways.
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
    // Nine setups; since 5 and 9 share no factor, `(i * 5) % 9` cycles through all nine, so the 90
    // tracks hold ten of each.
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
            // Each call makes its criterion the primary, so applying the list back to front leaves
            // them in the listed order, which the assertion confirms.
            for (auto it = criteria.rbegin(); it != criteria.rend(); ++it) options->setPrimaryCriterium(*it);
            ASSERT_EQ(options->criteria(), criteria);
            options->setDescending(descending);

            std::vector<std::shared_ptr<iTunesTrack>> expected = tracks;
            // Reference order: a plain stable sort using the comparison object the library sorts
            // with.
            std::stable_sort(expected.begin(), expected.end(), CompareFilterAndSortable(options));
            // Each neighbour pair in the comparison's own order, as a check of
            // the reference itself.
            for (size_t i = 1; i < expected.size(); ++i)
                EXPECT_LT(expected[i - 1]->compare(*expected[i], *options), 0);

            // The sort merges the runs its input has: inputs without runs,
            // in order, reversed, and in order but for a few items moved
            // (alone or in blocks, forward and back) or interleaved runs.
            std::vector<std::pair<std::string, std::vector<std::shared_ptr<iTunesTrack>>>> inputs;
            inputs.emplace_back("as made", tracks);
            inputs.emplace_back("in order", expected);
            inputs.emplace_back("reversed", std::vector<std::shared_ptr<iTunesTrack>>(expected.rbegin(), expected.rend()));
            // Copies the reference, cuts `count` items at `from` and inserts them at `to`, clamped
            // to the shortened size. For moved(0, 1, 90) the size after the cut is 89, so the
            // first item lands last.
            auto moved = [&](size_t from, size_t count, size_t to) {
                auto v = expected;
                std::vector<std::shared_ptr<iTunesTrack>> block(v.begin() + from, v.begin() + from + count);
                v.erase(v.begin() + from, v.begin() + from + count);
                v.insert(v.begin() + std::min(to, v.size()), block.begin(), block.end());
                return v;
            };
            inputs.emplace_back("first to last", moved(0, 1, 90));
            inputs.emplace_back("last to first", moved(89, 1, 0));
            inputs.emplace_back("block of 7 back", moved(3, 7, 60));
            inputs.emplace_back("block of 20 forward", moved(50, 20, 10));
            // One item moved far, one far swap and one swap of neighbours, giving several short
            // disorders in one input.
            auto several = moved(10, 1, 70);
            std::swap(several[5], several[40]);
            std::swap(several[80], several[81]);
            inputs.emplace_back("several", several);
            std::vector<std::shared_ptr<iTunesTrack>> interleaved;
            for (size_t i = 0; i < expected.size(); i += 2) interleaved.push_back(expected[i]);
            for (size_t i = 1; i < expected.size(); i += 2) interleaved.push_back(expected[i]);
            inputs.emplace_back("odd then even", interleaved);
            for (auto& [name, input] : inputs) {
                SCOPED_TRACE(name);
                const bool wasInOrder = input == expected;
                // sortVector sorts in place and returns true exactly when its input was already in
                // the reference order.
                EXPECT_EQ(FilterAndSortable::sortVector(input, options), wasInOrder);
                EXPECT_TRUE(input == expected);
            }
        }
    }
}

TEST_F(StatusSortCriteria, WithoutCurrentModelAllTracksAreEqual) {
    auto a = track("a", failed(SonelloStatus::ErrorDecode));
    auto b = track("b", success(1.0));
    ASSERT_LT(a->compare(*b, kState), 0);
    // With no current model the status records can't be reached, so the status criteria make every
    // pair equal. The model is restored afterwards for the rest of the test.
    SonelloModelBase::setCurrentModel(nullptr);
    EXPECT_EQ(a->compare(*b, kState), 0);
    EXPECT_EQ(a->compare(*b, kAdjustment), 0);
    SonelloModelBase::setCurrentModel(model);
}

// Albums of two tracks each, named by their album; the records are set on
// the album keys and the Sound Check values on the tracks.
TEST_F(StatusSortCriteria, AlbumsCompareByTheirRecordsAndSortSo) {
    auto groups = std::shared_ptr<SonelloGroups>();
    // A group with a null group collection, in album mode so its tracks are gathered into albums.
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
            // The name uses `id` after the increment, and the last field varies with the ID so
            // tracks within an album differ.
            auto t = modelfixtures::makeTrack(id++, TrackRow{"t" + std::to_string(id), setup.album, 1, "", false,
                                                             "Ann", "", false, int(id % 10)});
            // Each track's record is a success with its own change; NaN changes store no values.
            RecordSetup trackRecord = success(dB);
            applySetup(model->records, SonelloLibrary::keyForPersistentID(t->persistentID()), trackRecord);
            group->addTrack(t);
        }
    }
    // Builds the albums from the added tracks; their keys exist only after this, so album records
    // are applied afterwards.
    group->_privateUpdateAlbums();
    std::map<std::string, std::shared_ptr<SonelloAlbum>> albums;
    for (const auto& album : group->albums()) {
        ASSERT_EQ(album->trackCount(), 2u);
        albums[album->album().stdString()] = album;
    }
    ASSERT_EQ(albums.size(), 5u);
    for (const AlbumSetup& setup : setups)
        applySetup(model->records, albums[setup.album]->persistentIDsKey(), setup.record);

    // Failed with ErrorSilent, its sort code is 78 against success at 90, giving -12; a missing
    // album record counts as 9999.
    EXPECT_EQ(albums["Silent"]->compare(*albums["Agreed"], kState), 78 - 90);
    EXPECT_EQ(albums["Agreed"]->compare(*albums["Unknown"], kState), 90 - 9999);
    EXPECT_EQ(albums["Agreed"]->compare(*albums["Louder"], kState), 0);
    // Equal by state, but by adjustment the -3 dB album sorts before the +1 dB one.
    EXPECT_LT(albums["Agreed"]->compare(*albums["Louder"], kAdjustment), 0);
    EXPECT_LT(albums["Louder"]->compare(*albums["Apart"], kAdjustment), 0);
    // An album whose tracks disagree sorts after those with an agreed change and before one
    // without a record.
    EXPECT_GT(albums["Apart"]->compare(*albums["Agreed"], kAdjustment), 0);
    EXPECT_LT(albums["Apart"]->compare(*albums["Unknown"], kAdjustment), 0);

    // The displayed albums follow the criterion, reversed when descending.
    auto options = std::make_shared<SortOptions>(kAdjustment);
    group->setSortOptions(options);
    group->_privateUpdateAlbums();
    // Joins the displayed album names, each followed by a space.
    auto order = [&] {
        std::string out;
        for (const auto& album : group->displayedAlbums()) out += album->album().stdString() + " ";
        return out;
    };
    EXPECT_EQ(order(), "Silent Agreed Louder Apart Unknown ");
    options->setDescending(true);
    // The order changes only after the group is told the options changed and its albums are
    // rebuilt.
    group->sortOptionsWereChanged();
    group->_privateUpdateAlbums();
    EXPECT_EQ(order(), "Unknown Apart Louder Agreed Silent ");
}

}  // namespace

namespace {

// What the tracks table should show: every album's tracks that match the
// text, sorted by the comparison itself, then the albums sorted likewise;
// album order needs no sort when ascending.
std::vector<std::pair<SonelloAlbum*, std::vector<iTunesTrack*>>> freshFilterAndSort(
    const std::shared_ptr<SonelloGroup>& group, const kelo::String& text, const std::shared_ptr<SortOptions>& options) {
    int32_t primary = 0;
    // Sorting is needed when a primary criterion other than album is set, or when descending.
    // Otherwise the group's own album order is already correct.
    const bool sort = options && ((options->primaryCriterium(primary) && primary != iTunesTrackSortCriteriumAlbum) ||
                                  options->descending());
    std::vector<std::shared_ptr<SonelloAlbum>> albums;
    std::map<SonelloAlbum*, std::vector<std::shared_ptr<iTunesTrack>>> tracks;
    for (const auto& album : group->albums()) {
        std::vector<std::shared_ptr<iTunesTrack>> shown;
        for (const auto& track : album->tracks())
            if (track->matchesSearchString(text)) shown.push_back(track);
        // Albums with no matching track are left out altogether.
        if (shown.empty()) continue;
        // Tracks are sorted within their album before the albums themselves are sorted.
        if (sort) std::stable_sort(shown.begin(), shown.end(), CompareFilterAndSortable(options));
        tracks[album.get()] = shown;
        albums.push_back(album);
    }
    if (sort) std::stable_sort(albums.begin(), albums.end(), CompareFilterAndSortable(options));
    std::vector<std::pair<SonelloAlbum*, std::vector<iTunesTrack*>>> out;
    for (const auto& album : albums) {
        out.emplace_back(album.get(), std::vector<iTunesTrack*>());
        for (const auto& track : tracks[album.get()]) out.back().second.push_back(track.get());
    }
    return out;
}

// Reads what the group currently displays, in the same album-and-tracks shape as the reference, so
// the two compare with ==.
std::vector<std::pair<SonelloAlbum*, std::vector<iTunesTrack*>>> displayed(const std::shared_ptr<SonelloGroup>& group) {
    std::vector<std::pair<SonelloAlbum*, std::vector<iTunesTrack*>>> out;
    for (const auto& album : group->displayedAlbums()) {
        out.emplace_back(album.get(), std::vector<iTunesTrack*>());
        for (const auto& track : album->displayedTracks()) out.back().second.push_back(track.get());
    }
    return out;
}

}  // namespace

// A search filters the order the table already has instead of sorting again.
// Whatever happens between keystrokes (the text grows, shrinks, changes or
// is cleared; the sort changes; records change as a run goes on), the table
// must show what a fresh filter and sort gives.
TEST_F(StatusSortCriteria, SearchingShowsWhatAFreshFilterAndSortGives) {
    auto group = SonelloGroup::create(kelo::MutableDictionary(0), std::shared_ptr<SonelloGroups>(), false);
    group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
    // Words that contain "rain" in several cases and positions, plus an accented word, so searches
    // narrow and widen unevenly.
    const char* words[] = {"Rain", "rainbow", "Train", "brain", "Sun", "Réunion", "moon", "RAINY day"};
    const char* genres[] = {"Rock", "Jazz", "Rainforest"};
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    int64_t id = 0x1000000000007000LL;
    for (int i = 0; i < 72; ++i) {
        // Single tracks and albums of up to five; names repeat across albums.
        const std::string album = i % 9 == 0 ? "" : "Album " + std::to_string(i / 5);
        const std::string name = std::string(words[(i * 7) % std::size(words)]) + " " + std::to_string(i % 4);
        auto t = modelfixtures::makeTrack(id++, TrackRow{name, album, 1, "", false, words[i % 3], "", false, i % 6,
                                                         genres[i % std::size(genres)]});
        group->addTrack(t);
        tracks.push_back(t);
    }
    const RecordSetup setups[] = {success(-3.0), success(1.5), success(1.5), success(), failed(SonelloStatus::ErrorDecode),
                                  RecordSetup{}};
    // `shift` rotates which setup each track gets. Albums of more than one track alternate between
    // success and a decode failure with the shift's parity.
    auto setRecords = [&](int shift) {
        for (size_t i = 0; i < tracks.size(); ++i) {
            const RecordSetup& setup = setups[(i + shift) % std::size(setups)];
            applySetup(model->records, SonelloLibrary::keyForPersistentID(tracks[i]->persistentID()), setup);
        }
        for (const auto& album : group->albums())
            if (album->trackCount() > 1)
                applySetup(model->records, album->persistentIDsKey(),
                           shift % 2 ? success() : failed(SonelloStatus::ErrorDecode));
    };
    setRecords(0);

    auto options = std::make_shared<SortOptions>(kAdjustment);
    group->setSortOptions(options);
    enum Kind { Text, Sort, Descending, NewOptions, Records };
    struct Step {
        Kind kind;
        const char* text = nullptr;  // Text: the search text (null: cleared)
        int32_t criterium = 0;       // Sort: the new primary criterion
        int shift = 0;               // Records: how the records move
    };
    const Step steps[] = {
        {Text, ""},           {Text, "r"},       {Text, "ra"},       {Text, "rai"},         {Text, "rain"},
        {Text, "rainb"},      {Text, "rain"},    {Text, "ra"},       {Text, nullptr},       {Text, "rain"},
        {Records, 0, 0, 1},   {Text, "rainy"},   {Text, "rain"},     {Text, nullptr},       {Text, "RAIN d"},
        {Sort, 0, kState},    {Text, "RAIN da"}, {Text, "rain"},     {Descending},          {Text, "rai"},
        {Text, "r"},          {Text, ""},        {Text, "r"},        {Records, 0, 0, 2},    {Text, "ra"},
        {Text, "r"},          {Text, nullptr},   {Records, 0, 0, 3}, {Text, "sun"},         {Text, "moon"},
        {Text, "réu"},        {Text, "e"},       {Text, "xyz"},      {Text, nullptr},       {NewOptions, 0, kAdjustment},
        {Text, "rock"},       {Text, "rain"},    {Sort, 0, iTunesTrackSortCriteriumAlbum}, {Text, "rai"},
        {Text, nullptr},      {Sort, 0, iTunesTrackSortCriteriumTitle}, {Text, "ra"}, {Text, "rain"}, {Descending},
        {Text, "rainb"},      {Text, nullptr},   {Sort, 0, kAdjustment}, {Records, 0, 0, 4}, {Text, "o"},
        {Text, nullptr},
    };
    kelo::String text;
    int index = 0;
    for (const Step& step : steps) {
        switch (step.kind) {
        case Text:
            // A null step clears the filter with a null String, which is distinct from the
            // empty-string steps.
            text = step.text ? kelo::String(step.text) : kelo::String();
            group->setSearchFilter(text);
            break;
        case Sort:
            options->setPrimaryCriterium(step.criterium);
            group->sortOptionsWereChanged();
            break;
        case Descending:
            options->setDescending(!options->descending());
            group->sortOptionsWereChanged();
            break;
        case NewOptions:
            // Replacing the options object, rather than editing it, goes through setSortOptions.
            options = std::make_shared<SortOptions>(step.criterium);
            group->setSortOptions(options);
            break;
        case Records:
            // Records change behind the table's back, as jobs do: nothing
            // tells the group, only the next search rebuilds.
            setRecords(step.shift);
            // Skips the check: the group isn't told of record changes, so the display is compared
            // only after the next step.
            continue;
        }
        SCOPED_TRACE("step " + std::to_string(index++) + ", text \"" + (text.isNull() ? "(null)" : text.stdString()) +
                     "\", criteria " + ::testing::PrintToString(options->criteria()) +
                     (options->descending() ? " descending" : ""));
        // The reference is built from the group's current albums, the text and the options at this
        // step.
        const auto expected = freshFilterAndSort(group, text, options);
        EXPECT_TRUE(displayed(group) == expected);
        // Makes sure a "rain" search matches something, so the comparison isn't trivially between
        // two empty tables.
        if (step.kind == Text && step.text && std::string(step.text) == "rain") {
            EXPECT_FALSE(expected.empty());
        }
    }
}
