/*
 * Tests loading an iTunes-style XML library with iTunesLibraryImpl::create, and lookups on the
 * result. The fixture writes each library text into a fresh temporary folder and loads it from
 * there. The helpers build that text in layers: track and audioFile make track dictionaries,
 * playlist and kind make playlist dictionaries, and library wraps them, through plist, with a
 * version and a library ID. The tests cover which tracks are loaded, how file URLs become paths,
 * version packing, load errors, lookup by file path, and how tracks refer back to their library.
 */
#include "portable/library/iTunesLibrary.h"

#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesLibraryImpl.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloModel.h"
#include "portable/platformwrapper/MemoryMappable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A folder of its own for each test, removed afterwards.
class LibraryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sonello-libtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }
    // Written as binary so the UTF-8 bytes and newlines reach the file unchanged.
    fs::path write(const std::string& text, const std::string& name = "iTunes Library.xml") {
        fs::path p = _dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::shared_ptr<iTunesLibraryImpl> load(const std::string& text) { return iTunesLibraryImpl::create(write(text)); }

    fs::path _dir;
};

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

// A track's numeric ID, its persistent ID as hex text (empty gives an empty string value), and
// extra raw XML keys.
struct T {
    int id;
    std::string pid;
    std::string extra;  // more keys of the track, as XML
};

// The outer key repeats the Track ID, as playlists refer to tracks by that number.
std::string track(const T& t) {
    return "<key>" + std::to_string(t.id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(t.id) +
           "</integer><key>Persistent ID</key><string>" + t.pid + "</string>" + t.extra + "</dict>\n";
}

// A local file track. Track Type "File" plus a Location is what makes a track eligible in these
// tests.
std::string audioFile(const std::string& name, const std::string& location) {
    return "<key>Name</key><string>" + name + "</string><key>Track Type</key><string>File</string>"
           "<key>Location</key><string>" + location + "</string>";
}

// A playlist; `flags` holds extra keys such as Master or Folder.
std::string playlist(const std::string& flags, const std::vector<int>& ids) {
    // Each item refers to a track by its numeric Track ID, not by its persistent ID.
    std::string s = "<dict>" + flags + "<key>Playlist Items</key><array>";
    for (int id : ids) s += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
    return s + "</array></dict>\n";
}
// The playlist kind that decides whether a playlist's tracks are loaded; kinds 4, 5, 6, 10, 17 and
// 19 load them in these tests.
std::string kind(int k) { return "<key>Distinguished Kind</key><integer>" + std::to_string(k) + "</integer>"; }

// The defaults pack to 0x0C0905 and give the library persistent ID 0x0123456789ABCDEF.
std::string library(const std::string& tracks, const std::string& playlists,
                    const std::string& version = "12.9.5.5", const std::string& libraryID = "0123456789ABCDEF") {
    return plist("<key>Major Version</key><integer>1</integer><key>Application Version</key><string>" + version +
                 "</string><key>Library Persistent ID</key><string>" + libraryID + "</string>"
                 "<key>Tracks</key><dict>\n" + tracks + "</dict><key>Playlists</key><array>\n" + playlists + "</array>");
}

// Parses hex as unsigned and then casts, so "8000000000000001" becomes a negative ID.
int64_t pid(const char* hex) { return static_cast<int64_t>(std::strtoull(hex, nullptr, 16)); }

}  // namespace

TEST_F(LibraryFileTest, LocationsAndTextsOfRealFiles) {
    // NFD "é" (e + U+0301, percent-escaped as the player writes it) in the
    // path, NFC in the name, a character outside
    // the Basic Multilingual Plane, and "&#38;" inside a location.
    const std::string nfdCafe = "Cafe\xCC\x81";
    const std::string nfcCafe = "Caf\xC3\xA9";
    std::string tracks =
        track({1, "00000000000000A1", audioFile(nfcCafe, "file://localhost/home/u/Music/Cafe%CC%81/01%20Song.mp3")}) +
        track({2, "00000000000000A2", audioFile("Triple", "file:///home/u/Music/Tom%20&#38;%20Jerry/a.m4a")}) +
        track({3, "00000000000000A3", audioFile("Win", "file://localhost/C:/Users/u/Music/b.mp3")}) +
        track({4, "00000000000000A4", audioFile("Clef \xF0\x9D\x84\x9E", "file://localhost/m/%F0%9D%84%9E.mp3") +
                                          "<key>Kind</key><string>MPEG-Audiodatei</string>"});
    // Tracks are loaded only through audio playlists, so the kind-4 playlist lists all four.
    auto lib = load(library(tracks, playlist(kind(4), {1, 2, 3, 4})));
    ASSERT_EQ(lib->tracks.size(), 4u);

    auto t1 = lib->trackForPersistentID(pid("A1"));
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->name().stdString(), nfcCafe);
    // The percent escapes are decoded to raw bytes and left in NFD, not normalised like the name.
    EXPECT_EQ(t1->filePath(false, false, false), fs::path("/home/u/Music/" + nfdCafe + "/01 Song.mp3"));
    EXPECT_EQ(lib->trackForPersistentID(pid("A2"))->filePath(false, false, false),
              fs::path("/home/u/Music/Tom & Jerry/a.m4a"));
    // A Windows location keeps its drive letter as the first component.
    EXPECT_EQ(lib->trackForPersistentID(pid("A3"))->filePath(false, false, false), fs::path("/C:/Users/u/Music/b.mp3"));
    auto t4 = lib->trackForPersistentID(pid("A4"));
    EXPECT_EQ(t4->name().view(), u"Clef \U0001D11E");
    EXPECT_EQ(t4->filePath(false, false, false), fs::path("/m/\xF0\x9D\x84\x9E.mp3"));
    EXPECT_EQ(t4->kind().stdString(), "MPEG-Audiodatei");
    // A localised kind doesn't matter for eligibility.
    EXPECT_EQ(lib->eligibleTrackCount(), 4);
    // Checks that the library's own hex ID is parsed too.
    EXPECT_EQ(lib->persistentID(), static_cast<int64_t>(0x0123456789ABCDEFULL));
    // An ID that no track has returns an empty pointer, not an exception.
    EXPECT_FALSE(lib->trackForPersistentID(12345));
}

// Of the ten tracks only 13, 15 and 19 are loaded. 10, 11, 12, 17 and 18 are reached only through
// skipped playlists, 16 has no persistent ID, and 14 repeats 15's ID after it.
TEST_F(LibraryFileTest, OnlyAudioPlaylistsInOrderFirstOccurrenceWins) {
    std::string tracks =
        track({10, "0000000000000010", audioFile("in master only", "file:///a/10.mp3")}) +
        track({11, "0000000000000011", audioFile("in a folder only", "file:///a/11.mp3")}) +
        track({12, "0000000000000012", audioFile("kind 2 only", "file:///a/12.mp3")}) +
        track({13, "0000000000000013", audioFile("twice", "file:///a/13.mp3")}) +
        // Two entries with one persistent ID: 15 is reached first (kind-5 playlist before kind-4's second item).
        track({14, "0000000000000099", audioFile("second", "file:///a/14.mp3")}) +
        track({15, "0000000000000099", audioFile("first", "file:///a/15.mp3")}) +
        track({16, "", audioFile("no persistent id", "file:///a/16.mp3")}) +
        track({17, "0000000000000017", audioFile("master with kind", "file:///a/17.mp3")}) +
        track({18, "0000000000000018", audioFile("no kind", "file:///a/18.mp3")}) +
        track({19, "8000000000000001", audioFile("negative id", "file:///a/19.mp3")});
    std::string playlists =
        playlist("<key>Master</key><true/>", {10, 11, 12, 13}) +
        playlist("<key>Master</key><false/>" + kind(4), {17}) +  // any Master flag skips it
        playlist("<key>Folder</key><false/>" + kind(4), {11}) +  // any Folder flag skips it
        playlist(kind(2), {12}) +
        playlist("", {18}) +
        playlist("<key>Distinguished Kind</key><string>4</string>", {18}) +
        playlist(kind(5), {15, 13, 999}) +  // 999 is not in Tracks
        playlist(kind(4), {13, 14, 16, 19}) +
        "<string>not a playlist</string>" +
        "<dict><key>Distinguished Kind</key><integer>19</integer><key>Playlist Items</key><string>x</string></dict>" +
        playlist(kind(58), {}) ;
    // The stray string, the playlist whose items are a string and the empty kind-58 playlist must
    // all be passed over without failing the load.
    auto lib = load(library(tracks, playlists));

    std::vector<int64_t> ids;
    // The tracks map iterates in key order, so this shows how the IDs are ordered.
    for (const auto& [id, t] : lib->tracks) ids.push_back(id);
    // Ordered by the signed value.
    EXPECT_EQ(ids, (std::vector<int64_t>{static_cast<int64_t>(0x8000000000000001ULL), 0x13, 0x99}));
    EXPECT_EQ(lib->trackForPersistentID(0x99)->name().stdString(), "first");
    EXPECT_EQ(lib->eligibleTrackCount(), 3);
    // 14 is reported as a duplicate; 13, in two playlists, is one track and is not.
    EXPECT_EQ(lib->duplicatePersistentIDCount(), 1);
}

// Every track is loaded through an audio playlist, but only the plain file is eligible.
TEST_F(LibraryFileTest, EligibleCountsLeaveOutVideoAndStreams) {
    std::string tracks =
        track({1, "0000000000000001", audioFile("audio", "file:///a/1.mp3")}) +
        track({2, "0000000000000002", audioFile("video", "file:///a/2.m4v") + "<key>Has Video</key><true/>"}) +
        track({3, "0000000000000003", "<key>Name</key><string>remote</string><key>Track Type</key><string>Remote</string>"}) +
        track({4, "0000000000000004", "<key>Name</key><string>stream</string><key>Track Type</key><string>URL</string>"
                                      "<key>Location</key><string>http://radio.example/</string>"});
    // The other audio kinds of playlists count too.
    auto lib = load(library(tracks, playlist(kind(6), {1}) + playlist(kind(10), {2}) + playlist(kind(17), {3}) +
                                        playlist(kind(19), {4})));
    EXPECT_EQ(lib->tracks.size(), 4u);
    EXPECT_EQ(lib->eligibleTrackCount(), 1);
    // A track without a Location has an empty path rather than causing an error.
    EXPECT_TRUE(lib->trackForPersistentID(3)->filePath(false, false, false).empty());
}

// The order of the keys must not matter at any level.
TEST_F(LibraryFileTest, KeysInAnyOrder) {
    // Playlists before Tracks, the library's keys last, track keys shuffled.
    std::string text = plist(
        "<key>Playlists</key><array>" + playlist(kind(4), {7}) + "</array>"
        "<key>Tracks</key><dict><key>7</key><dict><key>Location</key><string>file:///x/7.mp3</string>"
        "<key>Track Type</key><string>File</string><key>Persistent ID</key><string>00000000000000FF</string>"
        "<key>Name</key><string>seven</string><key>Track ID</key><integer>7</integer></dict></dict>"
        "<key>Library Persistent ID</key><string>00000000000000AB</string>"
        "<key>Application Version</key><string>7.4.2</string>");
    auto lib = load(text);
    ASSERT_EQ(lib->tracks.size(), 1u);
    EXPECT_EQ(lib->trackForPersistentID(0xFF)->name().stdString(), "seven");
    EXPECT_EQ(lib->persistentID(), 0xAB);
    EXPECT_EQ(lib->iTunesVersionString().stdString(), "7.4.2");
    // "7.4.2" packs one byte per part: 0x07, 0x04, 0x02.
    EXPECT_EQ(lib->iTunesVersion(), 0x070402);
}

// Each of the first three parts takes one byte, and a fourth part is dropped. 300 keeps only its
// low byte, 300 - 256 = 44 = 0x2C, and "10.1" gets a zero third byte. Text that isn't a version
// packs to 0.
TEST_F(LibraryFileTest, VersionPacking) {
    struct Case {
        const char* text;
        int32_t packed;
    } cases[] = {
        {"12.9.5.5", 0x0C0905}, {"7.4.2", 0x070402}, {"6.0.4", 0x060004}, {"6.0.3", 0x060003},
        {"10.1", 0x0A0100},     {"300.2.1", 0x2C0201}, {"", 0},           {"beta", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(iTunesLibrary::packVersion(kelo::String(c.text)), c.packed) << c.text;
    EXPECT_EQ(iTunesLibrary::packVersion(kelo::String()), 0);
    // 6.0.3 is below the oldest version the model accepts, 6.0.4 is not.
    EXPECT_LT(iTunesLibrary::packVersion(kelo::String("6.0.3")), SonelloModel::minimumiTunesVersion);
    EXPECT_GE(iTunesLibrary::packVersion(kelo::String("6.0.4")), SonelloModel::minimumiTunesVersion);

    auto lib = load(library("", "", "12.9.5.5"));
    // Asked twice, to check the value stays the same.
    EXPECT_EQ(lib->iTunesVersion(), 0x0C0905);
    EXPECT_EQ(lib->iTunesVersion(), 0x0C0905);
    // Without the key the version is 0, and the library still loads.
    auto without = load(plist("<key>Tracks</key><dict/>"));
    EXPECT_EQ(without->iTunesVersion(), 0);
    EXPECT_EQ(without->persistentID(), 0);
}

// Loading needs both Tracks and a qualifying playlist; missing parts give an empty library, not an
// error.
TEST_F(LibraryFileTest, EmptyAndPartialLibraries) {
    // Only the master playlist and a folder: nothing is loaded.
    std::string tracks = track({1, "0000000000000001", audioFile("a", "file:///a/1.mp3")});
    auto lib = load(library(tracks, playlist("<key>Master</key><true/>", {1}) +
                                        playlist("<key>Folder</key><true/>" + kind(4), {1})));
    EXPECT_TRUE(lib->tracks.empty());
    EXPECT_EQ(lib->eligibleTrackCount(), 0);

    // No Playlists at all, and playlists without Tracks.
    EXPECT_TRUE(load(plist("<key>Tracks</key><dict>" + tracks + "</dict>"))->tracks.empty());
    EXPECT_TRUE(load(plist("<key>Playlists</key><array>" + playlist(kind(4), {1}) + "</array>"))->tracks.empty());
    EXPECT_TRUE(load(plist(""))->tracks.empty());
    // Taken from the first library loaded, which had content.
    EXPECT_GE(lib->loadingDuration, 0.0);
}

// A missing or empty file fails when it is opened or mapped, before any parsing, so those give
// different exceptions from bad XML.
TEST_F(LibraryFileTest, MissingEmptyAndInvalidFiles) {
    EXPECT_THROW(iTunesLibraryImpl::create(_dir / "nothing.xml"), MemoryMappable::FileOpenException);
    EXPECT_THROW(load(""), MemoryMappable::FileEmptyException);
    EXPECT_THROW(load("this is no property list"), SonelloModel::CantLoadiTunesXMLException);
    EXPECT_THROW(load(plist("<key>Tracks</key><dict>")), SonelloModel::CantLoadiTunesXMLException);  // cut short
    // lastLoadError is read after the call has thrown, so the reason outlives the failed create.
    EXPECT_FALSE(iTunesLibraryImpl::lastLoadError().empty());
    // Where the XML goes wrong is told by line and column.
    EXPECT_THROW(load(plist("<key>Name</key>\n  <string>a</strin>\n")), SonelloModel::CantLoadiTunesXMLException);
    EXPECT_EQ(iTunesLibraryImpl::lastLoadError().rfind("line 6, column ", 0), 0u) << iTunesLibraryImpl::lastLoadError();
    // A property list whose top level is not a dictionary.
    EXPECT_THROW(load("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"),
                 SonelloModel::CantLoadiTunesXMLException);
    EXPECT_EQ(iTunesLibraryImpl::lastLoadError(), "the top level is not a dictionary");
    load(library("", ""));
    // A successful load clears the error left by the failures before it.
    EXPECT_EQ(iTunesLibraryImpl::lastLoadError(), "") << "a success leaves no error";
}

// Three entries, but tracks 1 and 3 point to the same file.
TEST_F(LibraryFileTest, FindTrackForFilePath) {
    fs::create_directories(_dir / "music");
    std::ofstream(_dir / "music" / "Song.mp3") << "x";
    std::ofstream(_dir / "music" / "song.mp3") << "y";
    fs::create_directory_symlink(_dir / "music", _dir / "alias");
    const std::string base = "file://" + (_dir / "music").string();
    std::string tracks = track({1, "0000000000000001", audioFile("upper", base + "/Song.mp3")}) +
                         track({2, "0000000000000002", audioFile("lower", base + "/song.mp3")}) +
                         track({3, "0000000000000003", audioFile("same file later", base + "/Song.mp3")});
    auto lib = load(library(tracks, playlist(kind(4), {3, 2, 1})));

    auto found = lib->findTrackForFilePath(_dir / "music" / "Song.mp3");
    ASSERT_TRUE(found);
    // Both 1 and 3 match, and the lower persistent ID wins.
    EXPECT_EQ(found->persistentID(), 1);  // first in map order, not in playlist order
    EXPECT_EQ(lib->findTrackForFilePath(_dir / "music" / "song.mp3")->persistentID(), 2);
    // Through an alias of the folder.
    ASSERT_TRUE(lib->findTrackForFilePath(_dir / "alias" / "Song.mp3"));
    // The alias is a link to the folder, so the path is resolved before it is compared.
    EXPECT_EQ(lib->findTrackForFilePath(_dir / "alias" / "Song.mp3")->persistentID(), 1);
    // Only the letter case differs from both: no track.
    EXPECT_FALSE(lib->findTrackForFilePath(_dir / "music" / "SONG.mp3"));
    EXPECT_FALSE(lib->findTrackForFilePath(_dir / "elsewhere" / "Song.mp3"));
}

TEST_F(LibraryFileTest, TracksReferToTheirLibrary) {
    std::string tracks = track({1, "0000000000000001", audioFile("a", "file:///a/1.mp3")});
    auto lib = load(library(tracks, playlist(kind(4), {1})));
    auto t = lib->trackForPersistentID(1);
    ASSERT_TRUE(t);
    // A track holds only a weak pointer to its library.
    EXPECT_EQ(t->library().lock(), std::static_pointer_cast<iTunesLibrary>(lib));
    // The library doesn't live on through its tracks.
    std::weak_ptr<iTunesLibraryImpl> weak = lib;
    lib.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(LibraryFileTest, CreateUsesTheLocatedFile) {
    std::string tracks = track({1, "0000000000000001", audioFile("a", "file:///a/1.mp3")});
    fs::path p = write(library(tracks, playlist(kind(4), {1})), "chosen.xml");
    // Makes the no-argument create load this file. The path is cleared again right after, since
    // EXPECT_NO_THROW catches any exception, so the setting can't leak into other tests.
    PlatformSpecific::setExplicitLibraryPath(p);
    std::shared_ptr<iTunesLibrary> lib;
    EXPECT_NO_THROW(lib = iTunesLibrary::create());
    PlatformSpecific::setExplicitLibraryPath({});
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->tracks.size(), 1u);
}
