// sonello-cli library, run as a program.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

using namespace clitest;

namespace {

// Builds a minimal property-list library around the given version, track dictionaries and playlist
// items, all spliced in unescaped. The same items go into both playlists, so every listed track is
// in each. An empty version gives an empty Application Version string, not a missing key.
std::string libraryFile(const std::string& version, const std::string& tracks, const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
           "<key>Application Version</key><string>" + version + "</string>"
           "<key>Library Persistent ID</key><string>00C0FFEE12345678</string>"
           "<key>Tracks</key><dict>" + tracks + "</dict><key>Playlists</key><array>"
           "<dict><key>Master</key><true/><key>Playlist Items</key><array>" + items + "</array></dict>"
           "<dict><key>Distinguished Kind</key><integer>4</integer><key>Playlist Items</key><array>" + items +
           "</array></dict></array></dict></plist>\n";
}

std::string track(int id, const std::string& pid, const std::string& name, const std::string& artist,
                  const std::string& album, int trackNumber, const std::string& extra = "") {
    return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
           "</integer><key>Persistent ID</key><string>" + pid + "</string><key>Name</key><string>" + name +
           "</string><key>Artist</key><string>" + artist + "</string><key>Album</key><string>" + album +
           "</string><key>Disc Number</key><integer>1</integer><key>Track Number</key><integer>" +
           std::to_string(trackNumber) + "</integer><key>Track Type</key><string>File</string>"
           "<key>Location</key><string>file://localhost/music/" + std::to_string(id) + ".mp3</string>" + extra + "</dict>";
}
// One Playlist Items entry, which refers to a track only by its ID.
std::string item(int id) { return "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>"; }

class LibraryCommandTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        _library = _dir / "library.xml";
        // The titles fall while the artists rise (Zebra/Alpha … Clip/Delta), so each sort key
        // gives a different order. The third name holds the character reference &#38;, which must
        // come out as "&". The fourth track is a video.
        writeFile(_library, libraryFile("12.9.5.5",
                                        track(1, "00000000000000B1", "Zebra", "Alpha", "Second Album", 1) +
                                            track(2, "00000000000000B2", "Yak", "Beta", "First Album", 2) +
                                            track(3, "00000000000000B3", "Xenops &#38; Co", "Gamma", "First Album", 1) +
                                            track(4, "00000000000000B4", "Clip", "Delta", "Videos", 1,
                                                  "<key>Has Video</key><true/>"),
                                        item(1) + item(2) + item(3) + item(4)));
    }
    // The library command.
    RunResult cli(const std::string& args) { return CliTest::cli("library " + args); }
    // Takes the fifth column, the title, of the rows with exactly six columns (ID, artist, album,
    // disc/track, title, path). Rows of any other width are skipped, so a listing without track
    // rows gives an empty vector.
    std::vector<std::string> names(const std::string& listing) {
        std::vector<std::string> out;
        for (const auto& cols : tabRows(listing))
            if (cols.size() == 6) out.push_back(cols[4]);
        return out;
    }

    fs::path _library;
};

}  // namespace

TEST_F(LibraryCommandTest, Summary) {
    // The path is given explicitly, so the summary must name that as the way the file was found.
    RunResult r = cli("--library " + quote(_library.string()));
    EXPECT_EQ(r.status, 0) << lastError();
    EXPECT_NE(r.output.find("library file: " + _library.string()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("found through: explicit library path"), std::string::npos) << r.output;
    // The hexadecimal form holds the first three parts one byte each: 12, 9 and 5 give 0C, 09 and
    // 05.
    EXPECT_NE(r.output.find("player version: 12.9.5.5 (0x0C0905)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("library persistent ID: 00C0FFEE12345678"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tracks: 4\n"), std::string::npos) << r.output;
    // One fewer than the four tracks, matching the single track marked Has Video.
    EXPECT_NE(r.output.find("eligible tracks: 3\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("loading time: "), std::string::npos) << r.output;

    // The environment variable is the next place looked at.
    r = run("SONELLO_LIBRARY=" + quote(_library.string()) + " LANGUAGE=en LC_ALL=C.UTF-8 " + quote(cliPath().string()) + " library");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("found through: SONELLO_LIBRARY environment variable"), std::string::npos) << r.output;
}

TEST_F(LibraryCommandTest, TracksSortedAndSearched) {
    RunResult r = cli("--library " + quote(_library.string()) + " --tracks");
    ASSERT_EQ(r.status, 0) << lastError();
    // The album order: album, disc, then the artist before the track number.
    EXPECT_EQ(names(r.output), (std::vector<std::string>{"Yak", "Xenops & Co", "Zebra", "Clip"})) << r.output;
    // The whole row: the character reference is decoded and the location is shown as a plain path.
    EXPECT_NE(r.output.find("00000000000000B3\tGamma\tFirst Album\t1/1\tXenops & Co\t/music/3.mp3\n"), std::string::npos)
        << r.output;

    r = cli("--library " + quote(_library.string()) + " --tracks --sort title");
    EXPECT_EQ(names(r.output), (std::vector<std::string>{"Clip", "Xenops & Co", "Yak", "Zebra"})) << r.output;
    r = cli("--library " + quote(_library.string()) + " --tracks --sort artist --descending");
    // Descending artists are Gamma, Delta, Beta, Alpha, which gives this order of titles.
    EXPECT_EQ(names(r.output), (std::vector<std::string>{"Xenops & Co", "Clip", "Yak", "Zebra"})) << r.output;
    // Every word must match, in any of the searched fields, ignoring case.
    r = cli("--library " + quote(_library.string()) + " --tracks --search " + quote("first y"));
    // "first" matches the album of Yak and Xenops, and "y" matches only Yak among them, so Yak
    // alone is left.
    EXPECT_EQ(names(r.output), (std::vector<std::string>{"Yak"})) << r.output;
    r = cli("--library " + quote(_library.string()) + " --tracks --search nothing-like-this");
    EXPECT_EQ(r.status, 0);
    // A search with no match still succeeds and simply lists no track rows.
    EXPECT_TRUE(names(r.output).empty()) << r.output;
}

TEST_F(LibraryCommandTest, UnusableLibraries) {
    struct Case {
        std::string content;  // empty: no file at all
        const char* title;
    } cases[] = {
        {"", "The music library can't be read"},
        {"not a property list at all", "The music library can't be read"},
        {libraryFile("6.0.3", track(1, "00000000000000B1", "a", "b", "c", 1), item(1)), "The music player is too old"},
        {libraryFile("12.0", "", ""), "The music library is empty"},
        // No player wrote a file without a version: not "too old".
        {[] {
             // Writes an empty version first and then erases the whole key, so the file has no
             // Application Version key at all.
             std::string noVersion = libraryFile("", track(1, "00000000000000B1", "a", "b", "c", 1), item(1));
             const std::string key = "<key>Application Version</key><string></string>";
             return noVersion.erase(noVersion.find(key), key.size());
         }(),
         "The library file names no player version"},
    };
    for (const Case& c : cases) {
        fs::path p = _dir / "case.xml";
        // The same path is reused, so the previous case's file is removed first; otherwise the
        // empty-content case would still find a file.
        fs::remove(p);
        if (!c.content.empty()) writeFile(p, c.content);
        RunResult r = cli("--library " + quote(p.string()));
        EXPECT_EQ(r.status, 1) << c.title;
        EXPECT_NE(lastError().find(c.title), std::string::npos) << lastError();
        // Only the too-old case may mention "older than"; an unreadable, empty or unversioned file
        // must not be reported as old.
        if (std::string(c.title) != "The music player is too old") {
            EXPECT_EQ(lastError().find("older than"), std::string::npos) << lastError();
        }
    }
    // With 6.0.4 the library is accepted.
    writeFile(_dir / "ok.xml", libraryFile("6.0.4", track(1, "00000000000000B1", "a", "b", "c", 1), item(1)));
    // 6.0.4 is accepted while 6.0.3 is refused, which places the boundary between them.
    EXPECT_EQ(cli("--library " + quote((_dir / "ok.xml").string())).status, 0) << lastError();
    // No library anywhere: the default folder in the (empty) home is missing.
    RunResult r = cli("");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(lastError().find("iTunes Music Library.xml"), std::string::npos) << lastError();

    // Usage errors exit with 2, unlike unusable libraries with 1: --sort without --tracks, an
    // unknown sort key, an unknown option.
    EXPECT_EQ(cli("--sort title").status, 2);
    EXPECT_EQ(cli("--tracks --sort state").status, 2);
    EXPECT_EQ(cli("--bogus").status, 2);
}
