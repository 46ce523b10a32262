// sonello-cli debug and export-csv, run as a program.
#include "ModelCommandFixture.h"

using namespace modelcommand;

namespace {

// Three tracks: B1 and B2 share the album Sky by Alpha, and B3 stands alone. The state folder also
// gets a plist keyed by B3 with a gain of -2.5, a peak of 16384 and an analysis date.
class DiagnosticsCommandsTest : public ModelCommandTest {
protected:
    void SetUp() override {
        ModelCommandTest::SetUp();
        writeLibrary({
            {1, "00000000000000B1", "Say \"Hi\"", "Alpha", "Sky", "Rock", 1, ""},
            {2, "00000000000000B2", "Two", "Alpha", "Sky", "Rock", 2, ""},
            {3, "00000000000000B3", "Alone", "Beta", "Lone", "Jazz", 1, ""},
        });
        fs::create_directories(_state);
        writeFile(_state / "org.sonello.C0FFEE12345678.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Library</key><dict>"
                  "<key>B3</key><dict><key>gain</key><real>-2.5</real><key>peak</key><real>16384</real>"
                  "<key>analyzeDate</key><date>2026-01-02T03:04:05Z</date></dict></dict></dict></plist>\n");
    }
};

// Splits text at newlines. A final newline does not add an empty entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST_F(DiagnosticsCommandsTest, ExportCsv) {
    // After this group setting, the export lists B1:B2 as an album row.
    ASSERT_EQ(cli("--quiet group set 0 AlbumMode=2").status, 0) << lastError();
    // The whole library: albums of several tracks, then their tracks; singles as tracks only.
    RunResult r = cli("export-csv -");
    ASSERT_EQ(r.status, 0) << lastError();
    auto all = lines(r.output);
    // Five lines: the header, the single B3, the album B1:B2, then the album's two tracks, the
    // first being B1 with its quoted title.
    ASSERT_EQ(all.size(), 5u) << r.output;
    EXPECT_EQ(all[0].rfind("persistentID,", 0), 0u) << all[0];
    EXPECT_EQ(all[1].rfind("00000000000000B3,", 0), 0u) << r.output;
    EXPECT_NE(all[1].find("\"Alone\""), std::string::npos) << all[1];
    EXPECT_EQ(all[2].rfind("B1:B2,", 0), 0u) << r.output;
    // Quotes inside a text are doubled.
    EXPECT_NE(all[3].find("\"Say \"\"Hi\"\"\""), std::string::npos) << all[3];

    // Chosen keys into a file, replacing what was there.
    const fs::path out = _dir / "figures.csv";
    writeFile(out, "old contents\nmore\nand more\n");
    // The lowercase "b1" still finds the album. Three lines, not the old file's three plus more,
    // show the file was replaced. The rows match the full export's rows byte for byte.
    ASSERT_EQ(cli("export-csv " + quote(out.string()) + " B3 b1:B2").status, 0) << lastError();
    auto chosen = lines(readFile(out));
    ASSERT_EQ(chosen.size(), 3u) << readFile(out);
    EXPECT_EQ(chosen[1], all[1]);
    EXPECT_EQ(chosen[2], all[2]);

    // A key that names nothing: no file is written.
    fs::remove(out);
    // B3 exists, but B1:B3 names no group. The command fails with status 1 before anything is
    // written, so no file appears.
    EXPECT_EQ(cli("export-csv " + quote(out.string()) + " B3 B1:B3").status, 1);
    EXPECT_NE(lastError().find("no group has the album B1:B3"), std::string::npos) << lastError();
    EXPECT_FALSE(fs::exists(out));
    // A path under missing folders fails with status 1. Giving no destination at all is a usage
    // error with status 2.
    EXPECT_EQ(cli("export-csv " + quote((_dir / "no/such/folder/x.csv").string())).status, 1);
    EXPECT_NE(lastError().find("can't write"), std::string::npos) << lastError();
    EXPECT_EQ(cli("export-csv").status, 2);
}

TEST_F(DiagnosticsCommandsTest, DebugOutput) {
    RunResult r = cli("debug B3");
    ASSERT_EQ(r.status, 0) << lastError();
    EXPECT_NE(r.output.find("Track Debug Output"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("name: >>Alone<<"), std::string::npos) << r.output;
    // The same lines went to the log.
    EXPECT_NE(readFile(_state / "sonello.log").find("name: >>Alone<<"), std::string::npos);

    ASSERT_EQ(cli("--quiet group set 0 AlbumMode=2").status, 0) << lastError();
    r = cli("debug B1:B2");
    ASSERT_EQ(r.status, 0) << lastError();
    EXPECT_NE(r.output.find("Album Debug Output"), std::string::npos) << r.output;

    // One unknown ID fails the whole command: nothing is printed, not even B3's output.
    r = cli("debug B3 FFFF");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(lastError().find("no track with the persistent ID FFFF"), std::string::npos) << lastError();
    EXPECT_EQ(cli("debug").status, 2);
    // A key with a trailing colon gets past argument checking (status 1, not 2) but names nothing.
    EXPECT_EQ(cli("debug B3:").status, 1);
}
