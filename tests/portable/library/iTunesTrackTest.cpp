/*
 * Tests how a library track reads its fields from a dictionary of library-file keys: numbers are
 * narrowed to each field's width, absent or mistyped values fall back to defaults, the persistent
 * ID is parsed from hexadecimal text, and the location URL becomes a file path. The file-path
 * tests pair ScriptedTrack with ScriptedControl, so the player's answers come from a script and
 * both answers and refreshes are counted. TempDir supplies real files on disk, and captured
 * collects what the lookup logs to stdout. Later tests cover search matching, sort comparisons,
 * the group eligibility rule and how often reads ask the registered model-lock provider.
 */
#include "portable/library/iTunesTrack.h"

#include "keloCore/Boolean.h"
#include "keloCore/Number.h"
#include "keloCore/URL.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesTrackImpl.h"
#include "portable/model/SonelloGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

using kelo::Boolean;
using kelo::CFObject;
using kelo::Dictionary;
using kelo::Number;
using kelo::String;

// Builds a track from the given library entries through the factory, so the track is owned by a
// shared_ptr.
std::shared_ptr<iTunesTrack> track(std::initializer_list<Dictionary::Entry> entries) {
    return iTunesTrack::create(Dictionary(entries), nullptr);
}

// A player control that answers getFilePath from a script and counts calls.
class ScriptedControl : public iTunesControl {
public:
    // Answers are handed out front to back, one per getFilePath call. A false answer leaves the
    // out-path untouched.
    std::deque<std::pair<bool, std::filesystem::path>> filePathAnswers;
    // These counts let tests prove when the file lookup consulted the player and when it
    // refreshed.
    int getFilePathCalls = 0, refreshCalls = 0;

    bool getFilePath(const std::shared_ptr<iTunesTrack>&, std::filesystem::path& out) override {
        ++getFilePathCalls;
        // Once the script runs out, every further call fails but is still counted.
        if (filePathAnswers.empty()) return false;
        auto [ok, path] = filePathAnswers.front();
        filePathAnswers.pop_front();
        if (ok) out = path;
        return ok;
    }
    // Refresh only counts and succeeds; the next scripted answer decides what the player reports
    // afterwards.
    bool refresh(const std::shared_ptr<iTunesTrack>&) override { return ++refreshCalls, true; }
    // The remaining requests are not used by the path tests and simply fail.
    bool play(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool revealTrack(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool revealFile(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool getComments(const std::shared_ptr<iTunesTrack>&, String&) override { return false; }
    bool setComments(const std::shared_ptr<iTunesTrack>&, const String&) override { return false; }
    bool getManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t&) override { return false; }
    bool setManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t) override { return false; }
};

class ScriptedTrack : public iTunesTrackImpl {
public:
    using iTunesTrackImpl::iTunesTrackImpl;
    // Returns the track's own scripted control, so filePath's player fallback reads the script
    // instead of a real player.
    iTunesControl& control() override { return scripted; }
    ScriptedControl scripted;
};

std::shared_ptr<ScriptedTrack> scriptedTrack(const String& location) {
    // A null location builds a dictionary with no Location key at all, which is not the same as an
    // empty location string.
    Dictionary d = location.isNull() ? Dictionary({{String("Name"), String("x")}})
                                     : Dictionary({{String("Location"), location}});
    // make_shared gives the track a shared owner, which the player requests made by filePath need.
    return std::make_shared<ScriptedTrack>(d, nullptr);
}

class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the X's in place, so the template must be a writable array rather than
        // a string literal.
        char templ[] = "/tmp/sonello-track-XXXXXX";
        path = mkdtemp(templ);
    }
    // Removes the directory together with every file the test created in it.
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path file(const std::string& name) const {
        std::filesystem::path p = path / name;
        // Writes one byte so that the entry really exists on disk.
        std::ofstream(p) << "x";
        return p;
    }
    std::filesystem::path path;
};

// Converts a path into the file URL form that a library location uses.
String fileURL(const std::filesystem::path& p) { return kelo::URL::fileURL(p).string(); }

std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    // Flushes first so that output still buffered in stdout is included in the capture.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(iTunesTrack, EveryFieldReadsItsKeyWithItsWidth) {
    kelo::Date modified(100.0), added(200.0), played(300.0);
    auto t = track({
        {String("Persistent ID"), String("0000000000001A2B")},
        {String("Name"), String("Name")},
        {String("Artist"), String("Artist")},
        {String("Album Artist"), String("Album Artist")},
        {String("Album"), String("Album")},
        {String("Grouping"), String("Grouping")},
        {String("Composer"), String("Composer")},
        {String("Genre"), String("Genre")},
        {String("Year"), Number(int64_t(70000))},  // 70000 - 65536
        {String("Location"), String("file:///a/b.mp3")},
        {String("Compilation"), Boolean(true)},
        {String("Part Of Gapless Album"), Boolean(true)},
        {String("Disabled"), Boolean(true)},
        {String("Disc Number"), Number(int64_t(2))},
        {String("Disc Count"), Number(int64_t(65539))},
        {String("Track Number"), Number(int64_t(70000))},  // 32-bit: kept
        {String("Track Count"), Number(int64_t(40000))},
        {String("Play Count"), Number(int64_t(0x100000005))},  // 32-bit: low bits
        {String("Skip Count"), Number(int64_t(-3))},
        {String("Rating"), Number(int64_t(100))},
        {String("Comments"), String("Comments")},
        {String("Total Time"), Number(int64_t(3000000000))},
        {String("Sample Rate"), Number(int64_t(44100))},
        {String("Bit Rate"), Number(int64_t(320))},
        {String("Size"), Number(int64_t(5000000000))},
        {String("Kind"), String("MPEG-Audiodatei")},
        {String("Track Type"), String("File")},
        {String("Podcast"), Boolean(true)},
        {String("Has Video"), Boolean(true)},
        {String("Movie"), Boolean(true)},
        {String("TV Show"), Boolean(true)},
        {String("Music Video"), Boolean(true)},
        {String("Protected"), Boolean(true)},
        {String("Unplayed"), Boolean(true)},
        {String("Explicit"), Boolean(true)},
        {String("Date Modified"), modified},
        {String("Date Added"), added},
        {String("Play Date UTC"), played},
    });
    // 0x1A2B is 6699, and the ID text is returned exactly as it was written.
    EXPECT_TRUE(t->hasValidPersistentID());
    EXPECT_EQ(t->persistentID(), 6699);
    EXPECT_EQ(t->persistentIDString().stdString(), "0000000000001A2B");
    const std::pair<std::function<String()>, const char*> strings[] = {
        {[&] { return t->name(); }, "Name"},         {[&] { return t->artist(); }, "Artist"},
        {[&] { return t->albumArtist(); }, "Album Artist"}, {[&] { return t->album(); }, "Album"},
        {[&] { return t->grouping(); }, "Grouping"}, {[&] { return t->composer(); }, "Composer"},
        {[&] { return t->genre(); }, "Genre"},       {[&] { return t->comments(); }, "Comments"},
        {[&] { return t->kind(); }, "MPEG-Audiodatei"}, {[&] { return t->trackType(); }, "File"},
        {[&] { return t->location(); }, "file:///a/b.mp3"},
    };
    // Each string getter is called twice; the second call must return the same value from the kept
    // copy.
    for (const auto& [get, expected] : strings) {
        EXPECT_EQ(get().stdString(), expected);
        EXPECT_EQ(get().stdString(), expected);  // the kept value
    }
    // The expected values show each field's width. Year 70000 reads as 70000 − 65536 = 4464, and
    // disc count 65539 reads as 3. Track count 40000 leaves the signed 16-bit range and reads as
    // −25536. Total time 3000000000 leaves the signed 32-bit range and reads as −1294967296. Play
    // count keeps only its low 32 bits (5), while size stays 64-bit.
    const std::pair<std::function<int64_t()>, int64_t> numbers[] = {
        {[&] { return t->year(); }, 70000 - 65536},
        {[&] { return t->discNumber(); }, 2},
        {[&] { return t->discCount(); }, 3},
        {[&] { return t->trackNumber(); }, 70000},
        {[&] { return t->trackCount(); }, 40000 - 65536},
        {[&] { return t->playCount(); }, 5},
        {[&] { return t->skipCount(); }, -3},
        {[&] { return t->rating(); }, 100},
        {[&] { return t->totalTime(); }, int64_t(3000000000) - (int64_t(1) << 32)},
        {[&] { return t->sampleRate(); }, -21436},
        {[&] { return t->bitRate(); }, 320},
        {[&] { return t->size(); }, 5000000000},
    };
    for (size_t i = 0; i < std::size(numbers); ++i) {
        EXPECT_EQ(numbers[i].first(), numbers[i].second) << "number " << i;
        EXPECT_EQ(numbers[i].first(), numbers[i].second) << "number " << i;
    }
    // Every flag is stored as true, so each boolean getter must read its own key.
    for (bool b : {t->compilation(), t->partOfGaplessAlbum(), t->disabled(), t->podcast(), t->hasVideo(), t->movie(),
                   t->tvShow(), t->musicVideo(), t->isProtected(), t->unplayed(), t->isExplicit()})
        EXPECT_TRUE(b);
    // Each date carries a distinct absolute time, which proves that every date key reaches its own
    // getter.
    EXPECT_EQ(t->dateModified().absoluteTime(), 100.0);
    EXPECT_EQ(t->dateAdded().absoluteTime(), 200.0);
    EXPECT_EQ(t->datePlayed().absoluteTime(), 300.0);
}

TEST(iTunesTrack, SixteenBitFieldsWrapLikeTheStoredResults) {
    struct Case {
        int64_t stored;
        int32_t read;
    } cases[] = {{44100, -21436}, {48000, -17536}, {22050, 22050}, {32767, 32767}, {32768, -32768},
                 {65536, 0},      {96000, 30464},  {-1, -1},        {88200, 22664}};
    // Each stored value is read through five fields that all keep 16 signed bits: 44100 − 65536 =
    // −21436, 96000 − 65536 = 30464, 32768 becomes −32768 and 65536 becomes 0. Values already
    // within range, including −1, pass unchanged.
    for (const auto& c : cases) {
        auto t = track({{String("Sample Rate"), Number(c.stored)}, {String("Bit Rate"), Number(c.stored)},
                        {String("Year"), Number(c.stored)}, {String("Disc Number"), Number(c.stored)},
                        {String("Rating"), Number(c.stored)}});
        EXPECT_EQ(t->sampleRate(), c.read) << c.stored;
        EXPECT_EQ(t->bitRate(), c.read) << c.stored;
        EXPECT_EQ(t->year(), c.read) << c.stored;
        EXPECT_EQ(t->discNumber(), c.read) << c.stored;
        EXPECT_EQ(t->rating(), c.read) << c.stored;
    }
    // A real stored as the rate reads as its integer part.
    EXPECT_EQ(track({{String("Sample Rate"), Number(44100.9)}})->sampleRate(), -21436);
}

TEST(iTunesTrack, MissingAndMistypedValuesGiveDefaults) {
    auto empty = track({});
    // No value's type is converted. A number where text is expected, text where a number, flag or
    // date is expected, and a number 1 where a flag is expected all give the default.
    auto mistyped = track({
        {String("Persistent ID"), Number(int64_t(12))},
        {String("Name"), Number(int64_t(1))},
        {String("Album"), Boolean(true)},
        {String("Sample Rate"), String("44100")},
        {String("Compilation"), Number(int64_t(1))},
        {String("Has Video"), String("true")},
        {String("Date Added"), String("2020-01-01T00:00:00Z")},
        {String("Size"), String("12")},
    });
    for (const auto& t : {empty, mistyped}) {
        // The missing track and the mistyped track must both give no valid persistent ID, null
        // text, zero numbers, false flags and a null date.
        EXPECT_FALSE(t->hasValidPersistentID());
        EXPECT_EQ(t->persistentID(), 0);
        EXPECT_TRUE(t->persistentIDString().isNull());
        EXPECT_TRUE(t->name().isNull());
        EXPECT_TRUE(t->album().isNull());
        EXPECT_TRUE(t->comments().isNull());
        EXPECT_TRUE(t->location().isNull());
        EXPECT_EQ(t->sampleRate(), 0);
        EXPECT_EQ(t->size(), 0);
        EXPECT_FALSE(t->compilation());
        EXPECT_FALSE(t->hasVideo());
        EXPECT_TRUE(t->dateAdded().isNull());
    }
    // Empty is not absent.
    auto emptyName = track({{String("Name"), String("")}, {String("Persistent ID"), String("")}});
    EXPECT_FALSE(emptyName->name().isNull());
    EXPECT_EQ(emptyName->name().length(), 0);
    // An empty ID string is present, but it is still not a valid persistent ID.
    EXPECT_FALSE(emptyName->hasValidPersistentID());
}

TEST(iTunesTrack, PersistentIDIsSignedHexadecimal) {
    struct Case {
        const char* text;
        int64_t id;
    } cases[] = {{"0000000000001A2B", 6699}, {"1a2b", 6699}, {"FFFFFFFFFFFFFFFF", -1},
                 {"8000000000000000", INT64_MIN}, {"7FFFFFFFFFFFFFFF", INT64_MAX}};
    // The hex digits are read as a signed 64-bit value, so sixteen F's give −1 and 8 followed by
    // zeros gives INT64_MIN. Lowercase digits are accepted, and the text is returned as written
    // rather than reformatted.
    for (const auto& c : cases) {
        auto t = track({{String("Persistent ID"), String(c.text)}});
        EXPECT_TRUE(t->hasValidPersistentID());
        EXPECT_EQ(t->persistentID(), c.id) << c.text;
        EXPECT_EQ(t->persistentIDString().stdString(), c.text);
    }
}

TEST(iTunesTrack, FilePathFromLocationURLs) {
    struct Case {
        const char* location;
        const char* path;
    } cases[] = {
        {"file://localhost/Users/me/Music/My%20Song.mp3", "/Users/me/Music/My Song.mp3"},
        {"file:///home/me/Music/My%20Song.mp3", "/home/me/Music/My Song.mp3"},
        {"file://localhost/C:/Users/me/Music/Track.m4a", "/C:/Users/me/Music/Track.m4a"},
        // An ampersand that the library file wrote as &#38; reaches the track decoded.
        {"file://localhost/Music/Simon%20&%20Garfunkel/01.mp3", "/Music/Simon & Garfunkel/01.mp3"},
        {"file:///Music/Simon%20%26%20Garfunkel/01.mp3", "/Music/Simon & Garfunkel/01.mp3"},
        // Decomposed characters stay decomposed: the file system's own spelling.
        {"file:///Music/Beyonce%CC%81/Halo.mp3", "/Music/Beyonce\xCC\x81/Halo.mp3"},
        {"file:///Music/Beyonc%C3%A9/Halo.mp3", "/Music/Beyonc\xC3\xA9/Halo.mp3"},
        // Outside the Basic Multilingual Plane.
        {"file:///Music/%F0%9F%8E%B5/Tune.mp3", "/Music/\xF0\x9F\x8E\xB5/Tune.mp3"},
        // Not a local file URL, or no URL at all.
        {"http://example.com/stream.mp3", ""},
        {"file://server/share/a.mp3", ""},
        {"", ""},
    };
    // Percent escapes are decoded and the bytes are kept as they are, with no Unicode
    // normalization. A host of localhost, or no host, is accepted; any other host or another
    // scheme gives an empty path. A drive letter stays behind a leading slash.
    for (const auto& c : cases) {
        auto t = track({{String("Location"), String(c.location)}});
        EXPECT_EQ(t->filePath(false, false, false).string(), c.path) << c.location;
    }
    // With no Location key at all, the path is empty as well.
    EXPECT_EQ(track({})->filePath(false, false, false).string(), "");
}

TEST(iTunesTrack, PathWithoutCheckIsCachedWithoutTouchingTheFileSystem) {
    TempDir dir;
    auto t = scriptedTrack(fileURL(dir.path / "nothing here.mp3"));
    // With the first argument false, the path comes from the location alone. The player is not
    // asked even though the second argument is true, and the missing file goes unnoticed.
    EXPECT_EQ(t->filePath(false, true, true), dir.path / "nothing here.mp3");
    EXPECT_EQ(t->scripted.getFilePathCalls, 0);
    // The cached path counts as found; it is still missing when checked.
    std::string log = captured([&] { EXPECT_EQ(t->filePath(true, false, true), dir.path / "nothing here.mp3"); });
    EXPECT_NE(log.find("Could not find song file at expected file path >>" + (dir.path / "nothing here.mp3").string() + "<<"),
              std::string::npos) << log;
}

TEST(iTunesTrack, ExistingFileOrFolderIsFoundWithoutThePlayer) {
    TempDir dir;
    std::filesystem::path song = dir.file("Song.mp3");
    auto t = scriptedTrack(fileURL(song));
    // The file exists, so its path is returned at once: nothing is logged and the scripted player
    // is never asked.
    std::string log = captured([&] { EXPECT_EQ(t->filePath(true, true, true), song); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(t->scripted.getFilePathCalls, 0);
    // An entry of any kind counts, a folder too.
    auto folder = scriptedTrack(fileURL(dir.path));
    EXPECT_EQ(folder->filePath(true, true, true), dir.path);
    EXPECT_EQ(folder->scripted.getFilePathCalls, 0);
}

TEST(iTunesTrack, MovedFileReportedByThePlayerReplacesTheCachedPath) {
    TempDir dir;
    std::filesystem::path moved = dir.file("Moved.mp3");
    auto t = scriptedTrack(fileURL(dir.path / "Old.mp3"));
    EXPECT_EQ(t->filePath(false, false, false), dir.path / "Old.mp3");  // cached first
    t->scripted.filePathAnswers = {{true, moved}};
    // Old.mp3 is missing, so the player is asked once. Its answer exists, so no refresh is needed
    // and the cache takes the new path.
    EXPECT_EQ(t->filePath(true, true, true), moved);
    EXPECT_EQ(t->scripted.getFilePathCalls, 1);
    EXPECT_EQ(t->scripted.refreshCalls, 0);
    EXPECT_EQ(t->filePath(false, false, false), moved);
    // The cached moved path now exists, so a checked read returns it without asking the player
    // again.
    EXPECT_EQ(t->filePath(true, true, true), moved);
    EXPECT_EQ(t->scripted.getFilePathCalls, 1);
}

TEST(iTunesTrack, PlayerIsAskedAgainAfterARefresh) {
    TempDir dir;
    std::filesystem::path found = dir.file("Found.mp3");
    auto t = scriptedTrack(fileURL(dir.path / "Old.mp3"));
    t->scripted.filePathAnswers = {{true, dir.path / "Stale.mp3"}, {true, found}};
    // Old.mp3 is missing and the player's first answer, Stale.mp3, is missing too, so the track
    // refreshes once and asks again. The second answer exists and becomes the cached path.
    EXPECT_EQ(t->filePath(true, true, false), found);
    EXPECT_EQ(t->scripted.getFilePathCalls, 2);
    EXPECT_EQ(t->scripted.refreshCalls, 1);
    EXPECT_EQ(t->filePath(false, false, false), found);
}

TEST(iTunesTrack, MissingEverywhereLogsOnceAndCachesNothing) {
    TempDir dir;
    auto t = scriptedTrack(fileURL(dir.path / "Old.mp3"));
    t->scripted.filePathAnswers = {{true, dir.path / "Stale.mp3"}, {true, dir.path / "Gone.mp3"}};
    // All three candidates are missing: Old.mp3, then Stale.mp3, then Gone.mp3 after one refresh.
    // The last answer is returned and, with the third argument true, logged once.
    std::string log = captured([&] { EXPECT_EQ(t->filePath(true, true, true), dir.path / "Gone.mp3"); });
    EXPECT_TRUE(log.ends_with("] Sonello: Could not find song file at expected file path >>" + (dir.path / "Gone.mp3").string() + "<<\n")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(t->scripted.refreshCalls, 1);
    // The missing answer is not cached: an unchecked read still gives the path taken from the
    // location.
    EXPECT_EQ(t->filePath(false, false, false), dir.path / "Old.mp3");

    // A player that can't answer is asked once; without logMissing nothing is logged.
    auto quiet = scriptedTrack(fileURL(dir.path / "Old.mp3"));
    // A false answer ends the lookup with no refresh and no second question, and the location's
    // path is returned.
    quiet->scripted.filePathAnswers = {{false, {}}};
    log = captured([&] { EXPECT_EQ(quiet->filePath(true, true, false), dir.path / "Old.mp3"); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(quiet->scripted.getFilePathCalls, 1);
    EXPECT_EQ(quiet->scripted.refreshCalls, 0);
}

TEST(iTunesTrack, TrackWithoutLocationIsMissing) {
    auto t = scriptedTrack(String());
    // With no location, nothing can be checked or handed to the player; the empty path is returned
    // and logged as missing.
    std::string log = captured([&] { EXPECT_EQ(t->filePath(true, false, true), std::filesystem::path()); });
    EXPECT_TRUE(log.ends_with("] Sonello: Could not find song file at expected file path >><<\n")) << log;
    EXPECT_EQ(t->scripted.getFilePathCalls, 0);
}

TEST(iTunesTrack, PlayerRequestsNeedASharedOwner) {
    // Constructed directly rather than through a shared_ptr, so calls that hand the track to the
    // player throw std::bad_weak_ptr.
    ScriptedTrack onStack(Dictionary({{String("Location"), String("file:///nowhere/x.mp3")}}), nullptr);
    EXPECT_THROW(onStack.iTunes_refresh(), std::bad_weak_ptr);
    EXPECT_THROW(onStack.filePath(true, true, false), std::bad_weak_ptr);
    // An unchecked read uses only the location, so it works without a shared owner.
    EXPECT_EQ(onStack.filePath(false, false, false), std::filesystem::path("/nowhere/x.mp3"));
}

TEST(iTunesTrack, LinuxControlWithoutFileOrPlayerReportsFailure) {
    // No session bus, so no player answers whatever runs on this machine.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonello-test-bus", 1);
    auto t = track({{String("Location"), String("file:///nowhere/x.mp3")}});
    String comments("kept");
    int32_t adjustment = 7;
    std::filesystem::path p("kept");
    // Each getter that fails must leave its out-parameter exactly as it was.
    EXPECT_FALSE(t->iTunes_getComments(comments));
    EXPECT_EQ(comments.stdString(), "kept");
    EXPECT_FALSE(t->iTunes_getManualAdjustment(adjustment));
    EXPECT_EQ(adjustment, 7);
    EXPECT_FALSE(t->iTunes_getFilePath(p));
    EXPECT_EQ(p, std::filesystem::path("kept"));
    EXPECT_FALSE(t->iTunes_play());
    EXPECT_TRUE(t->iTunes_refresh());  // nothing to re-read: the comment lives in the file
    EXPECT_FALSE(iTunesControl::togglePlayPause());
    EXPECT_EQ(iTunesTrack::currentTrackIniTunes(nullptr), nullptr);
    EXPECT_EQ(iTunesTrack::playerStateOfiTunes(nullptr), -1);
}

TEST(iTunesTrack, SearchWordsLookInNameArtistsAlbumComposerAndGenre) {
    auto t = track({{String("Name"), String("Night Drive")},     {String("Artist"), String("Upbeat Trio")},
                    {String("Album Artist"), String("Various")}, {String("Album"), String("Highway")},
                    {String("Composer"), String("Müller")},      {String("Genre"), String("Synthwave")},
                    {String("Comments"), String("loudest")},     {String("Grouping"), String("Side A")}});
    struct Case {
        const char* word;
        bool matches;
    } cases[] = {{"beat", true},  {"DRIVE", true},  {"various", true}, {"highway", true}, {"MÜLLER", true},
                 {"wave", true},  {"loudest", false}, {"side", false},  {"mueller", false}};
    // A word matches as a case-insensitive substring of the name, artist, album artist, album,
    // composer or genre, including non-ASCII case (MÜLLER matches Müller). Comments and grouping
    // are not searched, and spellings are not transliterated, so mueller fails.
    for (const auto& c : cases) EXPECT_EQ(t->matchesSearchStringWord(String(c.word)), c.matches) << c.word;
    // Every word of the search string must match: night and trio both do, but loudest does not.
    EXPECT_TRUE(t->matchesSearchString(String("night trio")));
    EXPECT_FALSE(t->matchesSearchString(String("night loudest")));
    // A track with no fields matches nothing.
    EXPECT_FALSE(track({})->matchesSearchStringWord(String("a")));
}

TEST(iTunesTrack, AlbumOrderIsDiscGroupingCompilationAlbumArtistNumberName) {
    auto make = [](const char* album, int disc, const char* grouping, bool compilation, const char* albumArtist,
                   const char* artist, int number, const char* name) {
        std::vector<Dictionary::Entry> e = {{String("Album"), String(album)},
                                            {String("Disc Number"), Number(int64_t(disc))},
                                            {String("Compilation"), Boolean(compilation)},
                                            {String("Track Number"), Number(int64_t(number))},
                                            {String("Name"), String(name)},
                                            {String("Artist"), String(artist)}};
        // make sets only the keys it is given. A null grouping or album artist leaves that key
        // out, so the fallback to the artist can be tested.
        if (grouping) e.emplace_back(String("Grouping"), String(grouping));
        if (albumArtist) e.emplace_back(String("Album Artist"), String(albumArtist));
        return iTunesTrack::create(Dictionary(std::move(e)), nullptr);
    };
    struct Case {
        std::shared_ptr<iTunesTrack> a, b;
        int expected;
        const char* why;
    } cases[] = {
        {make("Abbey Road", 1, nullptr, false, nullptr, "X", 1, "A"), make("Help!", 1, nullptr, false, nullptr, "X", 1, "A"), -1, "album"},
        {make("Abbey Road", 2, nullptr, false, nullptr, "X", 1, "A"), make("Abbey Road", 1, nullptr, false, nullptr, "X", 9, "A"), 1, "disc"},
        {make("A", 1, "Part 1", false, nullptr, "X", 5, "A"), make("A", 1, "Part 2", false, nullptr, "X", 1, "A"), -1, "grouping"},
        {make("A", 1, nullptr, false, nullptr, "A", 1, "A"), make("A", 1, nullptr, true, nullptr, "Z", 9, "Z"), 1, "compilation first"},
        {make("A", 1, nullptr, false, "Beta", "X", 1, "A"), make("A", 1, nullptr, false, "Alpha", "Y", 1, "A"), 1, "album artist"},
        {make("A", 1, nullptr, false, nullptr, "Beta", 1, "A"), make("A", 1, nullptr, false, "Alpha", "Y", 1, "A"), 1, "artist stands in"},
        {make("A", 1, nullptr, true, "Beta", "X", 1, "A"), make("A", 1, nullptr, true, "Alpha", "Y", 2, "A"), -1, "compilations skip album artist"},
        {make("A", 1, nullptr, false, nullptr, "X", 2, "Z"), make("A", 1, nullptr, false, nullptr, "X", 10, "A"), -1, "track 2 before 10"},
        {make("A", 1, nullptr, false, nullptr, "X", 3, "Song b"), make("A", 1, nullptr, false, nullptr, "X", 3, "Song A"), 1, "name"},
    };
    // Each pair first differs in the key named by why, and compare must give the expected sign one
    // way and its negation the other. Disc 2 sorts after disc 1 even with a smaller track number,
    // and a compilation sorts before a non-compilation. The artist stands in for a missing album
    // artist. Two compilations skip the album artist and go on to the track number, where 2 comes
    // before 10.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a->compare(*c.b, iTunesTrackSortCriteriumAlbum), c.expected) << c.why;
        EXPECT_EQ(c.b->compare(*c.a, iTunesTrackSortCriteriumAlbum), -c.expected) << c.why;
    }
}

TEST(iTunesTrack, TitleArtistAndGenreCriteria) {
    auto a = track({{String("Name"), String("track 2")}, {String("Album Artist"), String("Zed")}, {String("Genre"), String("Rock")}});
    auto b = track({{String("Name"), String("Track 10")}, {String("Artist"), String("Abba")}, {String("Genre"), String("")}});
    // Title order ignores case and reads digit runs by value, so track 2 comes before Track 10; a
    // plain byte comparison would reverse them.
    EXPECT_EQ(a->compare(*b, iTunesTrackSortCriteriumTitle), -1);
    EXPECT_EQ(a->compare(*b, iTunesTrackSortCriteriumArtist), 1);  // Zed stands in for the missing artist
    EXPECT_EQ(a->compare(*b, iTunesTrackSortCriteriumGenre), -1);  // empty genre last
    // An unknown criterion ranks every pair as equal.
    EXPECT_EQ(a->compare(*b, 42), 0);

    std::vector<std::shared_ptr<iTunesTrack>> tracks = {track({}), b, a};
    auto byTitle = std::make_shared<SortOptions>(iTunesTrackSortCriteriumTitle);
    // Sorting ascending by title puts the nameless track after both named ones; sorting descending
    // then brings it to the front.
    FilterAndSortable::sortVector(tracks, byTitle);
    EXPECT_EQ(tracks[0], a);
    EXPECT_EQ(tracks[1], b);
    byTitle->setDescending(true);
    FilterAndSortable::sortVector(tracks, byTitle);
    EXPECT_TRUE(tracks[0]->name().isNull());
}

TEST(SonelloGroup, OnlyAudioFileTracksWithAPersistentIDAreEligible) {
    const String pid("Persistent ID"), type("Track Type");
    struct Case {
        std::shared_ptr<iTunesTrack> track;
        bool eligible;
        const char* why;
    } cases[] = {
        {track({{pid, String("1A")}, {type, String("File")}}), true, "file"},
        {track({{pid, String("1A")}, {type, String("URL")}}), false, "stream"},
        {track({{pid, String("1A")}, {type, String("Remote")}}), false, "remote"},
        {track({{pid, String("1A")}}), false, "no type"},
        {track({{pid, String("1A")}, {type, String("file")}}), true, "type compared literally"},
        {track({{pid, String("1A")}, {type, String("File")}, {String("Has Video"), Boolean(true)}}), false, "video"},
        {track({{type, String("File")}}), false, "no persistent ID"},
        {nullptr, false, "no track"},
    };
    // A track is eligible only with a persistent ID, a track type of File (the lowercase spelling
    // also passes) and no video. A stream, a remote track, a missing type or ID, and a null
    // pointer are all rejected.
    for (const auto& c : cases) EXPECT_EQ(SonelloGroup::isTrackEligible(c.track), c.eligible) << c.why;
}

namespace {
// Serves as the model lock, and the provider below counts how often a track asks for it.
std::recursive_mutex gTestModelLock;
int gLockRequests = 0;
// Registered below as the model-lock provider; each call counts as one lock request.
std::recursive_mutex* countingProvider() {
    ++gLockRequests;
    return &gTestModelLock;
}
}  // namespace

TEST(iTunesTrack, KeptFieldsTakeTheModelLockOnlyOnTheirFirstRead) {
    iTunesTrack::setModelLockProvider(countingProvider);
    auto t = track({{String("Name"), String("n")}, {String("Comments"), String("c")}});
    // Reset after the track is created so that only the reads below are counted.
    gLockRequests = 0;
    // name and album are kept fields: the first read of each asks for the lock once, and later
    // reads use the kept value without it.
    t->name();
    EXPECT_EQ(gLockRequests, 1);
    t->name();
    t->album();  // absent, but kept all the same
    t->album();
    EXPECT_EQ(gLockRequests, 2);
    t->composer();  // not kept: no lock
    t->sampleRate();
    EXPECT_EQ(gLockRequests, 2);
    // Two reads of comments raise the count from 2 to 4.
    t->comments();
    t->comments();  // comments take the lock every time
    EXPECT_EQ(gLockRequests, 4);
    t->filePath(false, false, false);  // the path cache too
    // The path cache asks for the lock at least once; only a lower bound is checked.
    EXPECT_GE(gLockRequests, 5);
    // Passing nullptr removes the provider, after which no model lock is reported.
    iTunesTrack::setModelLockProvider(nullptr);
    EXPECT_EQ(iTunesTrack::currentModelLock(), nullptr);
}
