// sonello-cli groups, albums and group, run as a program on small library
// files with the state in a temporary folder.
#include "ModelCommandFixture.h"

#include <algorithm>

using namespace modelcommand;

namespace {

// Appended raw into a track's dictionary to mark it as a video.
const std::string kVideo = "<key>Has Video</key><true/>";

class ModelCommandsTest : public ModelCommandTest {
protected:
    void SetUp() override {
        ModelCommandTest::SetUp();
        // Three numbered tracks of one album by one artist, one track alone on its album, and one
        // video.
        writeLibrary({
            {1, "00000000000000B1", "Opening", "Alpha", "Sky Album", "Rock", 1, ""},
            {2, "00000000000000B2", "Middle", "Alpha", "Sky Album", "Rock", 2, ""},
            {3, "00000000000000B3", "Closing", "Alpha", "Sky Album", "Rock", 3, ""},
            {4, "00000000000000B4", "Solo", "Beta", "Lone", "Jazz", 1, ""},
            {5, "00000000000000B5", "Clip", "Gamma", "Videos", "Film", 1, kVideo},
        });
    }
    // The given column of every row.
    std::vector<std::string> column(const std::string& listing, size_t index) {
        std::vector<std::string> out;
        // A row too short for the index gives "(missing)", so a malformed row shows up in the
        // comparison instead of causing an out-of-range access. The result has exactly one entry
        // per row.
        for (const auto& row : tabRows(listing)) out.push_back(row.size() > index ? row[index] : "(missing)");
        return out;
    }
    std::vector<std::string> groupsListing() {
        RunResult r = cli("groups");
        EXPECT_EQ(r.status, 0) << lastError();
        // The group titles, in the order the groups command lists them.
        return column(r.output, 2);
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(ModelCommandsTest, GroupsListsTheDefaultGroupWithOptionsAndCounts) {
    RunResult r = cli("groups");
    ASSERT_EQ(r.status, 0) << lastError();
    auto table = tabRows(r.output);
    ASSERT_EQ(table.size(), 1u) << r.output;
    // One row per group: index, UUID, title, track count, album count and options.
    ASSERT_EQ(table[0].size(), 6u) << r.output;
    EXPECT_EQ(table[0][0], "0");
    EXPECT_EQ(table[0][1].size(), 36u) << "a UUID: " << table[0][1];
    EXPECT_EQ(table[0][2], "Library");
    // The video is not an audio file of the library.
    EXPECT_EQ(table[0][3], "tracks=4");
    // Four albums because in the default album mode every track counts alone.
    EXPECT_EQ(table[0][4], "albums=4");
    EXPECT_EQ(table[0][5],
              "OperationMode=0 AlbumMode=0 AdditionalPerceivedLoudness=0.0 GaplessAlwaysAlbums=false "
              "CompilationsNotAlbums=false MultipleCDAlbums=true");
    // The UUID was saved: the next run shows the same one.
    RunResult again = cli("groups");
    // The UUID must have been stored in the state folder, since a second process reports the same
    // one.
    EXPECT_EQ(tabRows(again.output).at(0).at(1), table[0][1]);
    // Results only on standard output; the log went to the log file.
    EXPECT_EQ(r.output.find("Loading"), std::string::npos);
    const std::string log = readFile(_state / "sonello.log");
    // The log file lives in the state folder passed by cli().
    EXPECT_NE(log.find("Loading model from >>"), std::string::npos) << log;
}

TEST_F(ModelCommandsTest, AlbumsAsTheTracksTableShowsThem) {
    // Album mode "tracks": every track alone, in album order.
    RunResult r = cli("albums");
    ASSERT_EQ(r.status, 0) << lastError();
    // Album mode 0: every row is a single. "Lone" sorts before "Sky Album", so Solo comes first,
    // then the album's tracks by number. The video never appears.
    EXPECT_EQ(column(r.output, 0), (Names{"single", "single", "single", "single"})) << r.output;
    EXPECT_EQ(column(r.output, 2), (Names{"Solo", "Opening", "Middle", "Closing"})) << r.output;

    ASSERT_EQ(cli("group set 0 AlbumMode=2").status, 0) << lastError();
    r = cli("albums");
    ASSERT_EQ(r.status, 0) << lastError();
    auto table = tabRows(r.output);
    // One single, one album row and its three track rows: five rows.
    ASSERT_EQ(table.size(), 5u) << r.output;
    EXPECT_EQ(table[0], (Names{"single", "00000000000000B4", "Solo", "Beta", "Lone", "Jazz", "not analyzed", "-", "-"}));
    // The album row's ID column joins its tracks' short IDs with ":". The two result columns stay
    // "-" while nothing has been analysed.
    EXPECT_EQ(table[1], (Names{"album", "B1:B2:B3", "Album", "Alpha", "Sky Album", "Rock", "not analyzed", "-", "-"}));
    EXPECT_EQ(column(r.output, 0), (Names{"single", "album", "track", "track", "track"}));
    EXPECT_EQ(column(r.output, 2), (Names{"Solo", "Album", "Opening", "Middle", "Closing"}));

    // A search keeps the album with the matching track only.
    r = cli("albums --search middle");
    // The album row is kept for its one matching track. Solo and the other tracks are dropped.
    EXPECT_EQ(column(r.output, 2), (Names{"Album", "Middle"})) << r.output;
    r = cli("albums --search " + quote("no such words"));
    EXPECT_EQ(r.status, 0);
    // No match still succeeds, and the output is then completely empty.
    EXPECT_EQ(r.output, "");

    // Sorting, as a click on a column header.
    // Descending reverses the album order behind the genre, too.
    r = cli("albums --sort genre --descending");
    // Rock ranks above Jazz when descending, so the album comes first. Its tracks are reversed as
    // well: 3, 2, 1.
    EXPECT_EQ(column(r.output, 2), (Names{"Album", "Closing", "Middle", "Opening", "Solo"})) << r.output;
    ASSERT_EQ(cli("group set 0 AlbumMode=0").status, 0) << lastError();
    r = cli("albums --sort title");
    EXPECT_EQ(column(r.output, 2), (Names{"Closing", "Middle", "Opening", "Solo"})) << r.output;
    r = cli("albums --descending");
    // Descending without --sort reverses the album order: Sky Album's tracks 3, 2, 1 and then
    // Lone. Here this happens to equal the ascending title order.
    EXPECT_EQ(column(r.output, 2), (Names{"Closing", "Middle", "Opening", "Solo"})) << r.output;

    // An index with no group is a status-1 failure, not a usage error.
    EXPECT_EQ(cli("albums --group 1").status, 1);
    EXPECT_NE(lastError().find("there is no group 1"), std::string::npos) << lastError();
    // Each of these is a usage error with status 2: a column that can't be sorted, an index that
    // isn't a number, a missing value, an unknown option, a stray argument.
    for (const char* bad : {"--sort loudness", "--group x", "--group", "--bogus", "extra"})
        EXPECT_EQ(cli(std::string("albums ") + bad).status, 2) << bad;
}

TEST_F(ModelCommandsTest, AlbumsShowStoredResults) {
    // A state with an analysis result and Sound Check values for one track
    // and a decoding error for another.
    fs::create_directories(_state);
    // The records are keyed by the short IDs with their leading zeros dropped (B1, B4). B1 has a
    // gain, a peak and Sound Check data; B4 has only an error code.
    const std::string record =
        "<key>B1</key><dict><key>gain</key><real>-3.25</real><key>peak</key><real>20000</real>"
        "<key>analyzeDate</key><date>2026-01-02T03:04:05Z</date>"
        "<key>iTunNORMTag</key><data>AAAHywAAB8sAABN8AAATfAAAAAAAAAAAAAAD6AAAA+gAAAAAAAAAAA==</data>"
        "<key>iTunNORMTagDate</key><date>2026-01-02T03:04:05Z</date></dict>"
        "<key>B4</key><dict><key>error</key><integer>3</integer></dict>";
    // The state file is named after the library persistent ID without its leading zeros, and the
    // record goes under its Library key.
    writeFile(_state / "org.sonello.C0FFEE12345678.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Library</key><dict>" +
                  record + "</dict></dict></plist>\n");
    RunResult r = cli("albums");
    ASSERT_EQ(r.status, 0) << lastError();
    auto table = tabRows(r.output);
    ASSERT_EQ(table.size(), 4u) << r.output;
    EXPECT_EQ(table[0][2], "Solo");
    // Error code 3 is shown as its message rather than as a number.
    EXPECT_EQ(table[0][6], "error: The audio could not be decoded.");
    EXPECT_EQ(table[1][2], "Opening");
    EXPECT_EQ(table[1][6], "analyzed");
    EXPECT_EQ(table[1][7], "-3.25 dB");
    // The gain keeps two decimals, while the next column is shown to tenths.
    EXPECT_EQ(table[1][8], "-3.0 dB");
    EXPECT_EQ(table[2][6], "not analyzed");
    // The adjustment column sorts by state, then by the change: the tracks
    // without a record come last.
    r = cli("albums --sort adjustment");
    const Names order = column(r.output, 2);
    ASSERT_EQ(order.size(), 4u) << r.output;
    // Only the first two rows are compared as a set, because this test does not fix the order of
    // the analysed track and the failed one.
    Names withRecords(order.begin(), order.begin() + 2);
    std::sort(withRecords.begin(), withRecords.end());
    EXPECT_EQ(withRecords, (Names{"Opening", "Solo"})) << r.output;
}

TEST_F(ModelCommandsTest, GroupChangesAreSavedAtOnce) {
    RunResult r = cli("group add " + quote("Quiet Ones"));
    ASSERT_EQ(r.status, 0) << lastError();
    auto added = tabRows(r.output);
    ASSERT_EQ(added.size(), 1u);
    // The new group gets the next index, 1, after the default group 0.
    EXPECT_EQ(added[0][0], "1");
    EXPECT_EQ(groupsListing(), (Names{"Library", "Quiet Ones"}));

    // Tracks move from whatever group holds them; IDs in either case, with
    // or without leading zeros.
    r = cli("group move 1 b1 00000000000000B2");
    ASSERT_EQ(r.status, 0) << lastError();
    EXPECT_EQ(r.output, "moved 2 tracks\n");
    r = cli("groups");
    auto table = tabRows(r.output);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0][3], "tracks=2");
    EXPECT_EQ(table[1][1], added[0][1]);
    // The default group keeps 4 − 2 = 2 tracks. The UUID listed is the one printed when the group
    // was added.
    EXPECT_EQ(table[1][3], "tracks=2");
    EXPECT_EQ(column(cli("albums --group 1").output, 2), (Names{"Opening", "Middle"}));
    // Already there: nothing to move.
    EXPECT_EQ(cli("group move 1 B1").output, "moved 0 tracks\n");
    // Back into the default group.
    EXPECT_EQ(cli("group move 0 B2").output, "moved 1 track\n");
    // Only B1 remains in group 1.
    EXPECT_EQ(column(cli("albums --group 1").output, 2), (Names{"Opening"}));

    // Options, with the loudness kept to tenths as the panel keeps it.
    ASSERT_EQ(cli("group set 1 OperationMode=1 AlbumMode=3 AdditionalPerceivedLoudness=1.26 MultipleCDAlbums=false")
                  .status,
              0)
        << lastError();
    table = tabRows(cli("groups").output);
    // 1.26 is stored as 1.3, and every option not named keeps its value.
    EXPECT_EQ(table.at(1).at(5),
              "OperationMode=1 AlbumMode=3 AdditionalPerceivedLoudness=1.3 GaplessAlwaysAlbums=false "
              "CompilationsNotAlbums=false MultipleCDAlbums=false");
    ASSERT_EQ(cli("group set 1 AdditionalPerceivedLoudness=0.004").status, 0);
    // 0.004 rounds to 0.0. The trailing space in the search pins the whole value.
    EXPECT_NE(tabRows(cli("groups").output).at(1).at(5).find("AdditionalPerceivedLoudness=0.0 "), std::string::npos);

    ASSERT_EQ(cli("group rename 1 " + quote("Loud Ones")).status, 0) << lastError();
    EXPECT_EQ(groupsListing(), (Names{"Library", "Loud Ones"}));

    // Removing the group gives its tracks back to the default group.
    ASSERT_EQ(cli("group remove 1").status, 0) << lastError();
    table = tabRows(cli("groups").output);
    ASSERT_EQ(table.size(), 1u);
    // Group 1's one remaining track returns, bringing the default group back to 4.
    EXPECT_EQ(table[0][3], "tracks=4");
}

TEST_F(ModelCommandsTest, RefusedChangesLeaveTheStateAlone) {
    ASSERT_EQ(cli("group add Second").status, 0) << lastError();
    const fs::path stateFile = _state / "org.sonello.C0FFEE12345678.plist";
    // The state file's bytes are recorded so that each refused change can be shown to leave it
    // untouched.
    const std::string before = readFile(stateFile);

    struct Case {
        const char* args;
        int status;
        // Status 1 marks a change refused for the current state; status 2 marks a malformed
        // command line.
        const char* message;  // on standard error
    } cases[] = {
        {"group remove 0", 1, "the default group can't be removed"},
        {"group rename 0 Everything", 1, "the default group can't be renamed"},
        {"group set 0 AlbumMode=3", 1, "not available for the default group"},
        {"group remove 7", 1, "there is no group 7"},
        {"group move 1 B1 FFFF", 1, "no track with the persistent ID FFFF"},
        {"group move 1 B5", 1, "can't be in a group"},
        // One bad option: none of them is applied.
        {"group set 1 OperationMode=2 AlbumMode=9", 2, "AlbumMode takes 0, 1, 2 or 3"},
        {"group set 1 Volume=3", 2, "unknown option \"Volume\""},
        {"group set 1 GaplessAlwaysAlbums=maybe", 2, "takes true or false"},
        {"group set 1 AdditionalPerceivedLoudness=loud", 2, "takes a number"},
        {"group rename 1 ''", 2, "non-empty TITLE"},
        {"group add", 2, "add takes one non-empty TITLE"},
        {"group move 1 XYZ", 2, "is not a persistent ID"},
        {"group move 1 11112222333344445", 2, "is not a persistent ID"},
        {"group shuffle 1", 2, "unknown change"},
        {"group", 2, "which change?"},
    };
    for (const Case& c : cases) {
        RunResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(lastError().find(c.message), std::string::npos) << c.args << ": " << lastError();
        // The file is compared byte for byte after each case, so even a partly applied change
        // would fail the test.
        EXPECT_EQ(readFile(stateFile), before) << c.args;
    }
    // The group list is the same as before the cases.
    EXPECT_EQ(groupsListing(), (Names{"Library", "Second"}));
}

TEST_F(ModelCommandsTest, UnusableLibrariesShowTheAlertAndExitNonZero) {
    struct Case {
        std::string content;  // empty: no file
        const char* title;
        const char* message;
        const char* logLine;
    } cases[] = {
        {"", "The music library can't be read", "The library file is missing",
         "MemoryMappableException (probably iTunes XML file not existing)"},
        {"<plist>not a library", "The music library can't be read", "The library file is missing",
         "CantLoadiTunesXMLException"},
        {libraryFile("6.0.3", {{1, "00000000000000B1", "a", "b", "c", "d", 1, ""}}), "The music player is too old",
         "older than version 6.0.4", "iTunesTooOldException"},
        {libraryFile("12.0", {}), "The music library is empty", "holds no tracks", "iTunes Library Empty"},
    };
    // Each case is paired by index with a different command, so this array needs at least as many
    // entries as there are cases.
    const char* commands[] = {"groups", "albums", "group add X", "albums --group 0"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        fs::remove(_library);
        // The file is removed first, so the empty-content case runs with no library file at all.
        if (!c.content.empty()) writeFile(_library, c.content);
        {
            const char* command = commands[i];
            RunResult r = cli(command);
            EXPECT_EQ(r.status, 1) << c.title << " " << command;
            // Nothing reaches standard output. The alert's title, message and library path go to
            // standard error, and the exception's line goes to the log.
            EXPECT_EQ(r.output, "") << c.title;
            const std::string error = lastError();
            EXPECT_NE(error.find(c.title), std::string::npos) << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_NE(error.find("library file: " + _library.string()), std::string::npos) << error;
            const std::string log = readFile(_state / "sonello.log");
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        }
    }
}

TEST_F(ModelCommandsTest, LogFileVerboseAndGlobalOptions) {
    // Global options before the command, and nothing written into the home folder.
    RunResult r = cliRaw("--state-dir " + quote(_state.string()) + " --library " + quote(_library.string()) +
                         " --quiet groups");
    ASSERT_EQ(r.status, 0) << lastError();
    EXPECT_EQ(tabRows(r.output).size(), 1u);
    // --quiet leaves standard error empty.
    EXPECT_EQ(lastError(), "");
    EXPECT_TRUE(fs::exists(_state / "org.sonello.C0FFEE12345678.plist"));
    EXPECT_TRUE(fs::exists(_state / "org.sonello.plist"));
    // Both state files are created in the state folder, and nothing is written below the home.
    EXPECT_TRUE(fs::is_empty(_dir / "home"));

    // The log is emptied at every start and holds the lines of this run.
    const std::string firstLog = readFile(_state / "sonello.log");
    EXPECT_NE(firstLog.find("[Load "), std::string::npos) << firstLog;
    // The verbose run's log holds only its own command line, not the earlier groups run, because
    // the log is emptied at every start.
    r = cli("--verbose albums");
    ASSERT_EQ(r.status, 0) << lastError();
    const std::string log = readFile(_state / "sonello.log");
    EXPECT_NE(log.find("sonello-cli albums"), std::string::npos) << log;
    EXPECT_EQ(log.find("sonello-cli groups"), std::string::npos) << log;
    // --verbose echoes every log line on standard error, and only there.
    EXPECT_NE(lastError().find("Loading model from >>"), std::string::npos) << lastError();
    // Echoed log lines appear only on standard error, never in the results.
    EXPECT_EQ(r.output.find("Loading model"), std::string::npos);

    // Without --state-dir the application's folders below the home are used.
    r = cliRaw("--library " + quote(_library.string()) + " groups");
    ASSERT_EQ(r.status, 0) << lastError();
    EXPECT_TRUE(fs::exists(_dir / "home/.local/share/org.sonello.Sonello/sonello.log"));
    EXPECT_TRUE(fs::exists(_dir / "home/.local/share/org.sonello.Sonello/org.sonello.C0FFEE12345678.plist"));

    // A trailing --state-dir without its folder is a usage error.
    EXPECT_EQ(cliRaw("groups --state-dir").status, 2);
}

TEST_F(ModelCommandsTest, AFailedSaveIsReportedAndKeepsTheOldState) {
    ASSERT_EQ(cli("group add First").status, 0) << lastError();
    const fs::path stateFile = _state / "org.sonello.C0FFEE12345678.plist";
    const std::string before = readFile(stateFile);
    // A full disk: files can't grow beyond 1 block (the signal that would
    // end the process is ignored, so writing fails instead).
    RunResult r = run("trap '' XFSZ; ulimit -f 1; exec env -u SONELLO_LIBRARY HOME=" + quote((_dir / "home").string()) +
                      " LANGUAGE=en " + quote(cliPath().string()) + " --state-dir " + quote(_state.string()) +
                      " --library " + quote(_library.string()) + " group add " + quote(std::string(600, 'x')) +
                      " 2>" + quote((_dir / "stderr.txt").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(lastError().find("could not be written"), std::string::npos) << lastError();
    // The failed save leaves the previous state file exactly as it was.
    EXPECT_EQ(readFile(stateFile), before);
}
