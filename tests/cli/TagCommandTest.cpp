// sonello-cli tag, run as a program.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

using namespace clitest;

namespace {
// The marker is built with an explicit length of nine so that its closing NUL byte is part of the
// string.
const std::string kMarker("iTunNORM\0", 9);
// The ten values that a change of +3 dB is expected to write when the file has no peak recorded.
const std::string kPlus3 = " 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00000000 00000000 00000000 00000000";

// Encodes v in ID3v2 syncsafe form, seven bits per byte with the high bit clear, which caps v at
// 2^28 - 1; for example, 500 becomes 00 00 03 74.
std::string syncsafe(size_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
// An ID3v2.4 tag whose comment frame described "iTunNORM" holds `text`, its
// marker at byte `markerAt` (a filler frame first).
std::string taggedFile(size_t markerAt, const std::string& text) {
    // Each frame is a four-character ID, its body size in syncsafe form, two zero flag bytes and
    // then the body.
    auto frame = [](const std::string& id, const std::string& body) {
        return id + syncsafe(body.size()) + std::string(2, '\0') + body;
    };
    // The filler body is markerAt - 34 bytes because the tag header (10), the PRIV frame header
    // (10), the COMM frame header (10) and the COMM encoding and language bytes (4) come before
    // the marker, so markerAt must be at least 34.
    std::string frames = frame("PRIV", std::string(markerAt - 34, 'x')) +
                         frame("COMM", std::string("\0eng", 4) + kMarker + text + std::string(1, '\0'));
    // The tag header gives version 4, revision 0 and no flags; its size counts the frames only,
    // not these ten header bytes.
    return std::string("ID3\x04\0\0", 6) + syncsafe(frames.size()) + frames;
}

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
    writeFile(p, taggedFile(500, text));
    RunResult r = cli(quote(p.string()));
    EXPECT_EQ(r.status, 0) << lastError();
    EXPECT_NE(r.output.find("route: in place (marker at byte 500)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("values:" + text), std::string::npos) << r.output;
    // The same ten values printed in decimal, so 000001F5 shows as 501 and 00004000 as 16384.
    EXPECT_NE(r.output.find("501 501 1253 1253 0 0 16384 256 0 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("player change: +3.00 dB"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("peak: 16384"), std::string::npos) << r.output;

    // A full-scale peak leaves only the 1 dB of headroom.
    writeFile(p, taggedFile(500, text.substr(0, 54) + " 00008000" + text.substr(63)));
    r = cli(quote(p.string()));
    EXPECT_NE(r.output.find("player change: -1.00 dB"), std::string::npos) << r.output;
}

TEST_F(TagCommandTest, SetDBWritesAndReportsEveryFailure) {
    // The test needs real encoders to build an MP3 and exiftool to read its comment back, so
    // without them it is skipped rather than failed.
    if (!haveTool("sox") || !haveTool("lame") || !haveTool("exiftool"))
        GTEST_SKIP() << "sox, lame and exiftool are needed (scripts/install-deps)";
    fs::path mp3 = _dir / "song.mp3";
    makeMp3(_dir.path(), mp3);
    fs::path missing = _dir / "missing.mp3";
    fs::path text = _dir / "notes.txt";
    writeFile(text, "just some text, long enough to be searched for a marker, but no audio at all in here........");

    // One good file, one that does not exist and one that is not audio: the run goes on past each
    // failure, writes the good file and exits with 1.
    RunResult r = cli("--set-db 3 " + quote(mp3.string()) + " " + quote(missing.string()) + " " + quote(text.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("values:" + kPlus3), std::string::npos) << r.output;
    std::string errors = lastError();
    EXPECT_NE(errors.find("missing.mp3: FileVanishedException (the file is gone)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("notes.txt: NotAudioFileException (not an audio file)"), std::string::npos) << errors;
    // exiftool is used as an outside reader to confirm that the comment frame written holds the
    // expected values.
    EXPECT_EQ(mustRun("exiftool -a -S -Comment " + quote(mp3.string())), "Comment: (iTunNORM) " + kPlus3 + "\n");

    // The same change again finds the tag in place and leaves the file alone.
    std::string before = readFile(mp3);
    // "3.0" is the same change as "3", so the tag is found where it was written and no write is
    // needed.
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
    // Status 0 is for help and 2 for every usage error: no files, no value for --set-db, a value
    // that is not a number or is NaN, and an unknown option.
    const Case cases[] = {{"--help", 0}, {"", 2}, {"--set-db", 2}, {"--set-db loud x.mp3", 2},
                          {"--set-db nan x.mp3", 2}, {"--frobnicate x.mp3", 2}};
    for (const Case& c : cases) {
        RunResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << "args: " << c.args;
    }
    EXPECT_NE(cli("--help").output.find("--set-db DB"), std::string::npos);
}

TEST_F(TagCommandTest, DamagedAndNonAudioFilesFailWithTheirOwnMessage) {
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is needed (scripts/install-deps)";
    fs::path good = _dir / "good.aiff";
    // A half-second 16-bit stereo sine at 44.1 kHz serves as a sound AIFF whose bytes are then cut
    // short.
    mustRun("sox -n -r 44100 -c 2 -b 16 " + quote(good.string()) + " synth 0.5 sine 440 2>&1");
    const std::string bytes = readFile(good);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty.aiff", "", "FileEmptyException (the file is empty)"},
        {"random.aiff", std::string(3000, '\x5A'), "NotAudioFileException (not an audio file)"},
        {"cut-in-comm.aiff", bytes.substr(0, 30),
         "DamagedFileException (the file is damaged and was left as it was: the FORM chunk claims"},
        {"truncated.aiff", bytes.substr(0, bytes.size() / 2),
         "DamagedFileException (the file is damaged and was left as it was: the FORM chunk claims"},
    };
    for (const Case& c : cases) {
        fs::path p = _dir / c.name;
        writeFile(p, c.bytes);
        RunResult r = cli("--set-db 1 " + quote(p.string()));
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.output.find("written"), std::string::npos) << r.output;
        EXPECT_NE(lastError().find(std::string(c.name) + ": " + c.message), std::string::npos) << lastError();
        // A refused file must be left byte for byte as it was.
        EXPECT_EQ(readFile(p), c.bytes) << c.name;
    }
}
