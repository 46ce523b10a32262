// sonello-cli tag, run as a program.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

using namespace clitest;

namespace {
const std::string kMarker("iTunNORM\0", 9);
const std::string kPlus3 = " 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00000000 00000000 00000000 00000000";

class TagCommandTest : public CliTest {
protected:
    // The tag command; its standard error is kept for lastError().
    RunResult cli(const std::string& args) { return CliTest::cli("tag " + args); }
};
}  // namespace

TEST_F(TagCommandTest, ShowsRouteValuesChangeAndPeak) {
    // A half-scale peak (0x4000) allows 20*log10(2) - 1 = 5.02 dB, so +3 dB passes.
    std::string text = " 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00004000 00000100 00000000 00000000";
    fs::path p = _dir / "song.bin";
    writeFile(p, std::string(500, 'x') + kMarker + text + std::string(1, '\0'));
    RunResult r = cli(quote(p.string()));
    EXPECT_EQ(r.status, 0) << lastError();
    EXPECT_NE(r.output.find("route: in place (marker at byte 500)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("values:" + text), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("501 501 1253 1253 0 0 16384 256 0 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("player change: +3.00 dB"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("peak: 16384"), std::string::npos) << r.output;

    // A full-scale peak leaves only the 1 dB of headroom.
    writeFile(p, std::string(500, 'x') + kMarker + text.substr(0, 54) + " 00008000" + text.substr(63) + std::string(1, '\0'));
    r = cli(quote(p.string()));
    EXPECT_NE(r.output.find("player change: -1.00 dB"), std::string::npos) << r.output;
}

TEST_F(TagCommandTest, SetDBWritesAndReportsEveryFailure) {
    if (!haveTool("sox") || !haveTool("lame") || !haveTool("exiftool"))
        GTEST_SKIP() << "sox, lame and exiftool are needed (scripts/install-deps)";
    fs::path mp3 = _dir / "song.mp3";
    makeMp3(_dir.path(), mp3);
    fs::path missing = _dir / "missing.mp3";
    fs::path text = _dir / "notes.txt";
    writeFile(text, "just some text, long enough to be searched for a marker, but no audio at all in here........");

    RunResult r = cli("--set-db 3 " + quote(mp3.string()) + " " + quote(missing.string()) + " " + quote(text.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("values:" + kPlus3), std::string::npos) << r.output;
    std::string errors = lastError();
    EXPECT_NE(errors.find("missing.mp3: FileOpenException"), std::string::npos) << errors;
    EXPECT_NE(errors.find("notes.txt: NoTagSupportedException"), std::string::npos) << errors;
    EXPECT_EQ(mustRun("exiftool -a -S -Comment " + quote(mp3.string())), "Comment: (iTunNORM) " + kPlus3 + "\n");

    // The same change again finds the tag in place and leaves the file alone.
    std::string before = readFile(mp3);
    r = cli("--set-db 3.0 " + quote(mp3.string()));
    EXPECT_EQ(r.status, 0) << lastError();
    EXPECT_NE(r.output.find("route: in place"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("unchanged"), std::string::npos) << r.output;
    EXPECT_EQ(readFile(mp3), before);
}

TEST_F(TagCommandTest, UsageErrorsAndHelp) {
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {{"--help", 0}, {"", 2}, {"--set-db", 2}, {"--set-db loud x.mp3", 2},
                          {"--set-db nan x.mp3", 2}, {"--frobnicate x.mp3", 2}};
    for (const Case& c : cases) {
        RunResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << "args: " << c.args;
    }
    EXPECT_NE(cli("--help").output.find("--set-db DB"), std::string::npos);
}
