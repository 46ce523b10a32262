/*
 * Tests how SonelloGroup turns its tracks into SonelloAlbum objects, and how those albums are
 * flagged, named, filtered and sorted. groupOf creates an empty group, applies a Settings value to
 * the group's options and adds tracks with IDs counting up from 0x100. describe renders the result
 * as "track names/flags" per album, and built combines the two after an explicit
 * _privateUpdateAlbums. The expected flag values are 1 for a compilation, 2 for grouping, 4 for
 * multiple CDs, 8 for gapless and 16 for manual. Further tests check that album objects survive
 * rebuilds, that readers rebuild on demand, which tracks may join a group, search and sort
 * results, and the group's backing dictionary.
 */
#include "portable/model/SonelloGroup.h"

#include "ModelFixtures.h"
#include "keloCore/Array.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloOptions.h"
#include "portable/presentation/SortOptions.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using modelfixtures::makeTrack;
using modelfixtures::TrackRow;

// A default Settings is album mode with multiple-CD albums on and the other two options off; the
// cases give only the leading fields they change.
struct Settings {
    int16_t mode = SonelloOptions::AlbumModeAlbums;
    bool multipleCD = true;
    bool compilationsNotAlbums = false;
    bool gaplessAlways = false;
};

std::shared_ptr<SonelloGroup> groupOf(const std::vector<TrackRow>& rows, const Settings& settings) {
    // An empty dictionary, no owning collection, and false for the last argument give a standalone
    // group for these tests.
    auto group = SonelloGroup::create(kelo::MutableDictionary(0), nullptr, false);
    auto options = group->options();
    options->setAlbumMode(settings.mode);
    options->setMultipleCDAlbums(settings.multipleCD);
    options->setCompilationsNotAlbums(settings.compilationsNotAlbums);
    options->setGaplessAlwaysAlbums(settings.gaplessAlways);
    // IDs start at 0x100, so the first track's persistent ID key is "100".
    int64_t id = 0x100;
    for (const TrackRow& row : rows) group->addTrack(makeTrack(id++, row));
    return group;
}

// The albums as "names of their tracks/flags", e.g. "ab/4 c/0".
std::string describe(const std::vector<std::shared_ptr<SonelloAlbum>>& albums) {
    std::string out;
    for (const auto& album : albums) {
        if (!out.empty()) out += ' ';
        // Track names are single letters in most cases, so the concatenation shows membership and
        // order at once, e.g. "ab".
        for (const auto& track : album->tracks()) out += track->name().stdString();
        out += '/' + std::to_string(album->flags());
    }
    return out;
}

std::string built(const std::vector<TrackRow>& rows, const Settings& settings) {
    auto group = groupOf(rows, settings);
    // Albums are rebuilt explicitly here; other tests show that readers also rebuild on demand.
    group->_privateUpdateAlbums();
    return describe(group->albums());
}

struct BuildCase {
    const char* what;
    Settings settings;
    std::vector<TrackRow> rows;  // name, album, disc, grouping, compilation, artist, album artist, gapless, number
    const char* expected;
};

// Short aliases for the four album modes keep the case table readable.
constexpr int16_t kTracks = SonelloOptions::AlbumModeTracks;
constexpr int16_t kGrouping = SonelloOptions::AlbumModeGrouping;
constexpr int16_t kAlbums = SonelloOptions::AlbumModeAlbums;
constexpr int16_t kManual = SonelloOptions::AlbumModeManual;

TEST(SonelloGroupAlbums, BuildingFollowsModesAndOptions) {
    // Each case states its expected layout; the comments on the lines that follow trace the less
    // obvious ones.
    const std::vector<BuildCase> cases = {
        {"two discs, multiple CDs on", {kAlbums},
         {{"b", "X", 2, "", false, "Ann", "", false, 1}, {"a", "X", 1, "", false, "Ann", "", false, 1}}, "ab/4"},
        {"two discs, multiple CDs off", {kAlbums, false},
         {{"a", "X", 1, "", false, "Ann", "", false, 1}, {"b", "X", 2, "", false, "Ann", "", false, 1}}, "a/0 b/0"},
        {"track numbers in numeric order", {kAlbums},
         {{"t", "X", 1, "", false, "Ann", "", false, 10}, {"s", "X", 1, "", false, "Ann", "", false, 2}}, "st/0"},
        {"album names differing in case", {kAlbums},
         {{"b", "abc", 0, "", false, "Ann"}, {"a", "Abc", 0, "", false, "Ann"}}, "a/0 b/0"},
        {"compilation then plain track", {kAlbums},
         {{"n", "X", 1, "", false, "Bob"}, {"c", "X", 1, "", true, "Ann"}}, "c/1 n/0"},
        {"plain disc 1 then compilation disc 2", {kAlbums},
         {{"c", "X", 2, "", true, "Ann"}, {"n", "X", 1, "", false, "Bob"}}, "n/4 c/1"},
        {"compilation tracks of several artists", {kAlbums},
         {{"a", "X", 1, "", true, "Ann", "", false, 1}, {"b", "X", 1, "", true, "Bob", "", false, 2}}, "ab/1"},
        {"compilations not albums", {kAlbums, true, true},
         {{"a", "X", 1, "", true, "Ann", "", false, 1}, {"b", "X", 1, "", true, "Bob", "", false, 2}}, "a/1 b/1"},
        {"different artists", {kAlbums},
         {{"a", "X", 1, "", false, "Ann", "", false, 1}, {"b", "X", 1, "", false, "Bob", "", false, 2}}, "a/0 b/0"},
        {"same album artist", {kAlbums},
         {{"a", "X", 1, "", false, "Ann", "Various", false, 1}, {"b", "X", 1, "", false, "Bob", "Various", false, 2}},
         "ab/0"},
        {"album artist against a plain artist", {kAlbums},
         {{"a", "X", 1, "", false, "Bob", "Ann", false, 1}, {"b", "X", 1, "", false, "Ann", "", false, 2}}, "ab/0"},
        {"no album names", {kAlbums},
         {{"a", "", 0, "", false, "Ann"}, {"b", "", 0, "", false, "Ann"}}, "a/0 b/0"},
        {"groupings split in grouping mode", {kGrouping},
         {{"c", "X", 1, "G2", false, "Ann", "", false, 3},
          {"a", "X", 1, "G1", false, "Ann", "", false, 1},
          {"b", "X", 1, "G1", false, "Ann", "", false, 2}},
         "ab/2 c/2"},
        {"groupings ignored in album mode", {kAlbums},
         {{"c", "X", 1, "G2", false, "Ann", "", false, 3},
          {"a", "X", 1, "G1", false, "Ann", "", false, 1},
          {"b", "X", 1, "G1", false, "Ann", "", false, 2}},
         "abc/0"},
        {"gapless album in album mode", {kAlbums},
         {{"a", "X", 1, "", false, "Ann", "", true, 1}, {"b", "X", 1, "", false, "Ann", "", true, 2}}, "ab/8"},
        {"track mode keeps album tracks alone", {kTracks},
         {{"a", "X", 1, "", false, "Ann", "", false, 1}, {"b", "X", 1, "", false, "Ann", "", false, 2}}, "a/0 b/0"},
        {"track mode, gapless albums combined", {kTracks, true, false, true},
         {{"a", "X", 1, "", false, "Ann", "", true, 1},
          {"b", "X", 1, "", false, "Ann", "", true, 2},
          {"s", "Y", 1, "", false, "Ann", "", false, 1},
          {"t", "Y", 1, "", false, "Ann", "", false, 2}},
         "ab/8 s/0 t/0"},
        {"track mode, gapless albums not combined", {kTracks},
         {{"a", "X", 1, "", false, "Ann", "", true, 1}, {"b", "X", 1, "", false, "Ann", "", true, 2}}, "a/8 b/0"},
        {"track mode, gapless on two discs without multiple CDs", {kTracks, false, false, true},
         {{"a", "X", 1, "", false, "Ann", "", true, 1}, {"b", "X", 2, "", false, "Ann", "", true, 1}}, "a/0 b/0"},
        {"track mode, gapless compilation", {kTracks, true, false, true},
         {{"a", "X", 1, "", true, "Ann", "", true, 1}, {"b", "X", 1, "", true, "Bob", "", true, 2}}, "ab/9"},
        {"manual mode makes one album", {kManual},
         {{"a", "X", 1, "", false, "Ann"}, {"b", "Y", 1, "", true, "Bob"}, {"c", "", 0, "", false, ""}}, "abc/16"},
        {"manual mode with one track", {kManual}, {{"a", "X", 1, "", false, "Ann"}}, "a/0"},
    };
    for (const BuildCase& c : cases) EXPECT_EQ(built(c.rows, c.settings), c.expected) << c.what;
}

TEST(SonelloGroupAlbums, NamesByFlags) {
    // Grouping (2) outranks compilation and multiple CDs, as 3 and 6 show; manual (16) outranks
    // everything, as 31 shows; gapless combines with the others, as in 10, 12 and 13.
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {0, "AlbumName_Album"},
        {1, "AlbumName_Compilation"},
        {2, "AlbumName_Grouping"},
        {3, "AlbumName_Grouping"},
        {4, "AlbumName_MultiCDAlbum"},
        {5, "AlbumName_MultiCDCompilation"},
        {6, "AlbumName_Grouping"},
        {8, "AlbumName_GaplessAlbum"},
        {9, "AlbumName_GaplessCompilation"},
        {10, "AlbumName_GaplessGrouping"},
        {12, "AlbumName_GaplessMultiCDAlbum"},
        {13, "AlbumName_GaplessMultiCDCompilation"},
        {16, "AlbumName_Manual"},
        {31, "AlbumName_Manual"},
    };
    for (const auto& [flags, key] : cases) EXPECT_STREQ(SonelloAlbum::nameKeyForFlags(flags), key) << flags;

    auto twoDiscs = groupOf({{"a", "X", 1, "", false, "Ann"}, {"b", "X", 2, "", false, "Ann"}}, {kAlbums});
    twoDiscs->_privateUpdateAlbums();
    ASSERT_EQ(twoDiscs->albums().size(), 1u);
    // A multi-disc album's GUI name is the localized string for its flag key.
    EXPECT_EQ(twoDiscs->albums()[0]->nameForGUI(), kelo::String::localized("AlbumName_MultiCDAlbum"));

    auto manual = groupOf({{"a", "X", 1, "", false, "Ann"}, {"b", "Y", 1, "", false, "Bob"}}, {kManual});
    manual->_privateUpdateAlbums();
    EXPECT_EQ(manual->albums()[0]->nameForGUI(), kelo::String::localized("AlbumName_Manual"));

    auto single = groupOf({{"Only Song", "X", 1, "", false, "Ann"}}, {kManual});
    single->_privateUpdateAlbums();
    // A single-track manual album is named after its track rather than by a flag key.
    EXPECT_EQ(single->albums()[0]->nameForGUI(), kelo::String("Only Song"));
}

TEST(SonelloGroupAlbums, CommonValues) {
    // Manual mode gathers all given rows into album 0, so each call yields one album holding every
    // row.
    auto album = [](std::vector<TrackRow> rows) {
        auto group = groupOf(rows, {kManual});
        group->_privateUpdateAlbums();
        return group->albums().at(0);
    };
    // The tenth row field is what genre() reports; a track with an empty artist does not stop
    // "Ann" from being the common artist.
    auto annAnn = album({{"a", "X", 0, "", false, "Ann", "", false, 0, "Rock"},
                         {"b", "X", 0, "", false, "", "", false, 0, ""},
                         {"c", "X", 0, "", false, "Ann", "", false, 0, "Pop"}});
    EXPECT_EQ(annAnn->artist(), kelo::String("Ann"));
    EXPECT_EQ(annAnn->album(), kelo::String("X"));
    // Differing genres give an empty string, which is distinct from null.
    EXPECT_EQ(annAnn->genre(), kelo::String(""));
    EXPECT_FALSE(annAnn->genre().isNull());

    auto annBob = album({{"a", "X", 0, "", false, "Ann"}, {"b", "Y", 0, "", false, "Bob"}});
    // Differing artists also give an empty string.
    EXPECT_EQ(annBob->artist(), kelo::String(""));
    // When no track sets a genre, the common genre is null.
    EXPECT_TRUE(annBob->genre().isNull());
}

TEST(SonelloGroupAlbums, PersistentIDsKeyIsSortedSignedAndDistinct) {
    auto group = SonelloGroup::create(kelo::MutableDictionary(0), nullptr, false);
    group->options()->setAlbumMode(kManual);
    // The same track object is added twice below, and it appears only once in the key.
    auto minusOne = makeTrack(-1, {"m", "X"});
    group->addTrack(makeTrack(0x1F, {"a", "X"}));
    group->addTrack(minusOne);
    group->addTrack(makeTrack(0xA, {"b", "X"}));
    group->addTrack(minusOne);
    group->_privateUpdateAlbums();
    ASSERT_EQ(group->albums().size(), 1u);
    // The IDs are sorted as signed values, so -1 comes first; each ID is uppercase hex without
    // leading zeros, -1 is shown as its 64-bit two's-complement pattern, and the IDs are joined by
    // colons.
    EXPECT_EQ(group->albums()[0]->persistentIDsKey(), kelo::String("FFFFFFFFFFFFFFFF:A:1F"));

    auto single = groupOf({{"a", "X"}}, {kAlbums});
    single->_privateUpdateAlbums();
    // A single track's key is just its ID, here 0x100 from groupOf.
    EXPECT_EQ(single->albums()[0]->persistentIDsKey(), kelo::String("100"));
}

TEST(SonelloGroupAlbums, AlbumObjectsSurviveRebuilds) {
    auto group = groupOf({{"a", "X", 1, "", false, "Ann", "", false, 1},
                          {"b", "X", 1, "", false, "Ann", "", false, 2},
                          {"c", "Y", 1, "", false, "Ann", "", false, 1}},
                         {kAlbums});
    group->_privateUpdateAlbums();
    const auto before = group->albums();
    ASSERT_EQ(describe(before), "ab/0 c/0");

    group->setAlbumsDirty();
    group->_privateUpdateAlbums();
    // A rebuild with nothing changed returns the very same shared_ptr objects.
    EXPECT_EQ(group->albums(), before);

    // A new track of album X joins the existing object; the others stay.
    group->addTrack(makeTrack(0x900, {"d", "X", 1, "", false, "Ann", "", false, 3}));
    group->_privateUpdateAlbums();
    auto after = group->albums();
    ASSERT_EQ(describe(after), "abd/0 c/0");
    // The album that gains track d stays the same object, as does the untouched album of c.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(group->indexOfAlbum(before[1]), 1);
    // albumForTrack finds an album by persistent ID; 0x900 is the new track d.
    EXPECT_EQ(group->albumForTrack(0x900), before[0]);

    // Split in two by a mode change: one half keeps the object, the other is new.
    group->options()->setAlbumMode(kTracks);
    group->setAlbumsDirty();
    group->_privateUpdateAlbums();
    after = group->albums();
    ASSERT_EQ(describe(after), "a/0 b/0 d/0 c/0");
    // After the split, the album for a keeps the old object and b's album is new; c's album is
    // still the old object at index 3.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[0]);
    EXPECT_EQ(after[3], before[1]);
    // An album that does not belong to this group has index -1.
    EXPECT_EQ(group->indexOfAlbum(std::make_shared<SonelloAlbum>(group)), -1);
}

TEST(SonelloGroupAlbums, ReadersSeeTheAlbumsOfTheLastChange) {
    // No explicit rebuild anywhere: every reader of albums finds them current.
    auto group = groupOf({{"a", "X", 1, "", false, "Ann", "", false, 1}, {"c", "Y", 1, "", false, "Ann", "", false, 1}},
                         {kAlbums});
    // The albums are read without any call to _privateUpdateAlbums, so reading them triggers the
    // build.
    EXPECT_EQ(describe(group->albums()), "a/0 c/0");
    auto d = makeTrack(0x900, {"d", "X", 1, "", false, "Ann", "", false, 2});
    group->addTrack(d);
    // After addTrack, the lookup already sees d joined to album X.
    EXPECT_EQ(group->albumForTrack(0x900)->tracks().size(), 2u);
    EXPECT_EQ(group->indexOfAlbum(group->albumForTrack(0x900)), 0);
    group->removeTrack(d);
    // A removed track no longer maps to any album.
    EXPECT_EQ(group->albumForTrack(0x900), nullptr);
    group->options()->setAlbumMode(kManual);
    group->setAlbumsDirty();
    // After a mode change and setAlbumsDirty, displayedAlbums also rebuilds on demand.
    ASSERT_EQ(group->displayedAlbums().size(), 1u);
    EXPECT_EQ(group->displayedAlbums()[0]->tracks().size(), 2u);
}

TEST(SonelloGroupAlbums, EligibilityAndMembership) {
    auto group = SonelloGroup::create(kelo::MutableDictionary(0), nullptr, false);
    // Tracks are made with kinds "File", "URL", "Remote", no kind and the default kind; the first
    // also passes true, which the helper comment calls a video.
    auto video = makeTrack(1, {"v", "X"}, "File", true);
    auto stream = makeTrack(2, {"u", "X"}, "URL");
    auto remote = makeTrack(3, {"r", "X"}, "Remote");
    auto untyped = makeTrack(4, {"n", "X"}, nullptr);
    auto file = makeTrack(5, {"f", "X"});
    for (const auto& t : {video, stream, remote, untyped, file}) group->addTrack(t);
    // Only the default-kind track becomes a member, yet the dictionary records all five IDs in
    // insertion order.
    ASSERT_EQ(group->tracks().size(), 1u);
    EXPECT_EQ(group->tracks()[0], file);
    kelo::Array ids = group->dictionary().arrayForKey(kelo::String("Tracks"));
    ASSERT_EQ(ids.count(), 5);
    for (kelo::CFIndex i = 0; i < 5; ++i) EXPECT_EQ(ids.int64AtIndex(i), i + 1);

    group->removeTrack(file);
    EXPECT_TRUE(group->tracks().empty());
    // Removing a track also removes its ID from the stored list.
    EXPECT_EQ(group->dictionary().arrayForKey(kelo::String("Tracks")).count(), 4);
    group->removeAllTracks();
    EXPECT_EQ(group->dictionary().arrayForKey(kelo::String("Tracks")).count(), 0);
}

TEST(SonelloGroupAlbums, DisplayedAlbumsUnderSearchAndSort) {
    auto group = groupOf({{"Alpha", "X", 1, "", false, "Ann", "", false, 1},
                          {"Beta", "X", 1, "", false, "Ann", "", false, 2},
                          {"Gamma", "X", 1, "", false, "Ann", "", false, 3},
                          {"Delta", "Y", 1, "", false, "Zed", "", false, 1},
                          {"Epsilon", "Y", 1, "", false, "Zed", "", false, 2}},
                         {kAlbums});
    group->_privateUpdateAlbums();
    ASSERT_EQ(group->displayedAlbums().size(), 2u);

    // The lowercase filter matches "Beta", so the search ignores case.
    group->setSearchFilter(kelo::String("beta"));
    group->_privateUpdateAlbums();
    auto shown = group->displayedAlbums();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0]->displayedTracks().size(), 1u);
    EXPECT_EQ(shown[0]->displayedTracks()[0]->name(), kelo::String("Beta"));
    // The filter narrows displayedTracks only; tracks still holds all three members of the album.
    EXPECT_EQ(shown[0]->tracks().size(), 3u);

    group->setSearchFilter(kelo::String("nothing here"));
    group->_privateUpdateAlbums();
    EXPECT_TRUE(group->displayedAlbums().empty());

    // Every word must match; words may match different fields.
    group->setSearchFilter(kelo::String("zed psi"));
    group->_privateUpdateAlbums();
    ASSERT_EQ(group->displayedAlbums().size(), 1u);
    EXPECT_EQ(group->displayedAlbums()[0]->displayedTracks()[0]->name(), kelo::String("Epsilon"));

    // A null filter clears the search before the sort checks.
    group->setSearchFilter(kelo::String());
    // By artist, descending: Zed's album first, its tracks in artist order
    // (equal), broken by the order of the objects only.
    auto byArtist = std::make_shared<SortOptions>(iTunesTrackSortCriteriumArtist);
    byArtist->setDescending(true);
    group->setSortOptions(byArtist);
    group->_privateUpdateAlbums();
    shown = group->displayedAlbums();
    ASSERT_EQ(shown.size(), 2u);
    // Descending by artist puts Zed's album ahead of Ann's.
    EXPECT_EQ(shown[0]->artist(), kelo::String("Zed"));

    // By title, descending: the tracks of each album in reverse name order.
    auto byTitle = std::make_shared<SortOptions>(iTunesTrackSortCriteriumTitle);
    byTitle->setDescending(true);
    group->setSortOptions(byTitle);
    group->_privateUpdateAlbums();
    // The two albums have the same kind of name, so only each album's
    // tracks have a defined order.
    std::multiset<std::string> perAlbum;
    for (const auto& album : group->displayedAlbums()) {
        std::string names;
        for (const auto& track : album->displayedTracks()) names += track->name().stdString() + ",";
        perAlbum.insert(names);
    }
    EXPECT_EQ(perAlbum, (std::multiset<std::string>{"Gamma,Beta,Alpha,", "Epsilon,Delta,"}));

    // Album ascending: the built order, nothing sorted again.
    group->setSortOptions(std::make_shared<SortOptions>(iTunesTrackSortCriteriumAlbum));
    group->_privateUpdateAlbums();
    // Ascending by album is the built order, so the displayed list equals albums() and the tracks
    // keep their number order.
    EXPECT_EQ(group->displayedAlbums(), group->albums());
    EXPECT_EQ(group->displayedAlbums()[0]->displayedTracks()[0]->name(), kelo::String("Alpha"));

    // Changing the options in place needs sortOptionsWereChanged.
    group->sortOptions()->setDescending(true);
    group->_privateUpdateAlbums();
    EXPECT_EQ(group->displayedAlbums()[0]->album(), kelo::String("X"));
    group->sortOptionsWereChanged();
    group->_privateUpdateAlbums();
    EXPECT_EQ(group->displayedAlbums()[0]->album(), kelo::String("Y"));
}

TEST(SonelloGroupAlbums, SingleTrackAlbumsSortLikeTracks) {
    // Track mode makes three single-track albums, and the second track has an empty name.
    auto group = groupOf({{"b", "X", 0, "", false, "Ann"}, {"", "Y", 0, "", false, "Ann"}, {"a", "Z", 0, "", false, "Ann"}},
                         {kTracks});
    group->setSortOptions(std::make_shared<SortOptions>(iTunesTrackSortCriteriumTitle));
    group->_privateUpdateAlbums();
    std::string names;
    for (const auto& album : group->displayedAlbums()) names += album->tracks()[0]->name().stdString() + "|";
    // A track without a name comes last ascending ...
    EXPECT_EQ(names, "a|b||");
    group->sortOptions()->setDescending(true);
    // The in-place change to descending is announced so that the next rebuild sorts again.
    group->sortOptionsWereChanged();
    group->_privateUpdateAlbums();
    names.clear();
    for (const auto& album : group->displayedAlbums()) names += album->tracks()[0]->name().stdString() + "|";
    // ... and first descending.
    EXPECT_EQ(names, "|b|a|");
}

TEST(SonelloGroupAlbums, UUIDTitleAndOptionsLiveInTheDictionary) {
    kelo::MutableDictionary dictionary(0);
    auto group = SonelloGroup::create(dictionary, nullptr, false);
    const kelo::String uuid = group->uuid();
    // The UUID is created on first access as a 36-character string and stays the same afterwards.
    EXPECT_EQ(uuid.length(), 36);
    EXPECT_EQ(group->uuid(), uuid);
    // It is written to the "UUID" key of the dictionary the group was created with.
    EXPECT_EQ(dictionary.stringForKey(kelo::String("UUID")), uuid);
    // The title is null until it is set, and setting it writes the "Title" key.
    EXPECT_TRUE(group->title().isNull());
    group->setTitle(kelo::String("Party"));
    EXPECT_EQ(dictionary.stringForKey(kelo::String("Title")), kelo::String("Party"));
    group->options()->setOperationMode(SonelloOptions::OperationModeManual);
    // Options are kept in an "Options" sub-dictionary, where the manual operation mode is stored
    // as 1.
    EXPECT_EQ(dictionary.dictionaryForKey(kelo::String("Options")).int32ForKey(kelo::String("OperationMode"), -1), 1);
}

}  // namespace
