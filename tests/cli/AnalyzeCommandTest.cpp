// Runs the built sonello-cli on generated files and checks what it prints.

#include "../support/AudioFixtures.h"
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using sonello_test::AudioFixtures;

namespace {

// The exit status, the whole standard output and the same output split into lines without their
// newlines. The status stays -1 when the pipe could not be opened.
struct Output {
    int status = -1;
    std::string out;
    std::vector<std::string> lines;
};

std::string cli() { return clitest::cliPath().string(); }

// Wraps a string in single quotes for the shell, and each single quote inside becomes '\'' (close,
// escaped quote, reopen). So it's becomes 'it'\''s', and names with spaces, commas or quotes reach
// the command as one argument.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `prefix sonello-cli args...`; standard error is dropped.
Output runCli(const std::vector<std::string>& args, const std::string& prefix = "") {
    // LC_ALL=C runs the command in the C locale, where the decimal separator is a point, as
    // kResultLine and the CSV checks expect.
    std::string command = "LC_ALL=C " + prefix + quoted(cli());
    for (const auto& a : args)
        command += " " + quoted(a);
    // Standard error is discarded, so only the lines on standard output are compared.
    command += " 2>/dev/null";
    Output result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    // All output is read before pclose, which waits for the command to end and returns its wait
    // status.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal also yields -1, so tests that expect 0, 1 or 2 fail in that case
    // too.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        result.lines.push_back(line);
    return result;
}

class AnalyzeCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A 3-second stereo tone at 44.1 kHz and half scale, and a 2-second mono one at 22.05 kHz
        // and quarter scale. FiguresAndCsv checks exactly these durations and peaks.
        tone = fx.wav("tone.wav", 44100, 2, 3, "sine 1000 vol 0.5");
        mono = fx.wav("mono22050.wav", 22050, 1, 2, "sine 1000 vol 0.25");
    }
    AudioFixtures& fx = AudioFixtures::shared();
    std::filesystem::path tone, mono;
};

// Groups are path, signed gain with two decimals, peak with one decimal and seconds with two
// decimals. For example "x.wav\t-3.21 dB\tpeak 16384.0\t3.00 s" gives "x.wav", "-3.21", "16384.0"
// and "3.00".
const std::regex kResultLine(R"(^(.*)\t([+-]\d+\.\d\d) dB\tpeak (\d+\.\d)\t(\d+\.\d\d) s$)");

}  // namespace

// One line per file in input order, whatever the number of workers; failures
// name their error and the rest go on; the status says that something failed.
TEST_F(AnalyzeCommandTest, MixedInputInOrderWithErrors) {
    const auto mp3 = fx.make("tone.mp3", "lame --quiet -b 192 {tone.wav} {out}");
    const auto empty = fx.make("empty.mp3", "touch {out}");
    const auto text = fx.make("text.mp3", "echo 'not audio at all, just text' > {out}");
    const auto m4a = fx.make("tone.m4a", "ffmpeg -v error -i {tone.wav} -c:a aac {out}");
    // Both files are cut to half their size; the expectations below want the cut M4A to fail and
    // the cut MP3 to decode what remains.
    const auto cutM4a = fx.truncated("cut.m4a", m4a, std::filesystem::file_size(m4a) / 2);
    const auto cutMp3 = fx.truncated("cut.mp3", mp3, std::filesystem::file_size(mp3) / 2);
    const auto video = fx.make("video.mkv", "ffmpeg -v error -f lavfi -i testsrc=duration=1:size=32x32:rate=5 "
                                            "-c:v mpeg4 {out}");
    const auto shortFile = fx.wav("20ms.wav", 44100, 2, 0.02, "sine 440");
    const auto fifo = fx.dir() / "fifo.wav";
    // A named pipe that nothing writes to; the expectations list it as a decoder error.
    mkfifo(fifo.c_str(), 0644);

    struct Expect {
        std::filesystem::path path;
        std::string error;  // empty: measured
    };
    const std::vector<Expect> expected = {
        {tone, ""},
        {fx.dir() / "missing.wav", "AudioDecoderException"},
        {empty, "AudioDecoderException"},
        {text, "AudioDecoderException"},
        {cutM4a, "AudioDecoderException"},
        {cutMp3, ""},  // decodes what is there
        {video, "AudioDecoderException"},
        {fx.dir(), "AudioDecoderException"},
        {fifo, "AudioDecoderException"},
        {shortFile, "NotEnoughSamplesException"},
        {mono, ""},
        {mp3, ""},
    };
    std::vector<std::string> args;
    for (const auto& e : expected)
        args.push_back(e.path.string());

    std::vector<std::string> firstRun;
    // The same input with 1, 2 and 5 workers; every run after the first must print exactly the
    // lines of the first.
    for (const std::string jobs : {"1", "2", "5"}) {
        SCOPED_TRACE("jobs " + jobs);
        std::vector<std::string> withJobs = {"analyze", "--jobs", jobs};
        withJobs.insert(withJobs.end(), args.begin(), args.end());
        const Output o = runCli(withJobs);
        // Status 1 means at least one file failed while the others were still reported.
        EXPECT_EQ(o.status, 1);
        ASSERT_EQ(o.lines.size(), expected.size()) << o.out;
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(o.lines[i]);
            if (expected[i].error.empty()) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(o.lines[i], m, kResultLine));
                EXPECT_EQ(m[1], expected[i].path.string());
            } else {
                EXPECT_EQ(o.lines[i], expected[i].path.string() + "\terror: " + expected[i].error);
            }
        }
        if (firstRun.empty())
            firstRun = o.lines;
        else
            EXPECT_EQ(o.lines, firstRun) << "results depend on the number of workers";
    }
}

// The figures: peak on the 16-bit scale, seconds of audio, two decimals of
// gain; CSV carries the same values with a header and quoted fields.
TEST_F(AnalyzeCommandTest, FiguresAndCsv) {
    // A name holding a comma and double quotes: in CSV the field must be wrapped in quotes with
    // each inner quote doubled.
    const auto comma = fx.dir() / "a, \"quoted\" name.wav";
    std::filesystem::copy_file(tone, comma, std::filesystem::copy_options::overwrite_existing);

    const Output text = runCli({"analyze", tone.string(), mono.string()});
    EXPECT_EQ(text.status, 0);
    ASSERT_EQ(text.lines.size(), 2u) << text.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text.lines[0], m, kResultLine)) << text.lines[0];
    // Half of the 16-bit scale: 0.5 * 32768 = 16384.
    EXPECT_NEAR(std::stod(m[3]), 16384.0, 2.0);  // half scale
    EXPECT_EQ(m[4], "3.00");
    const std::string toneGain = m[2];
    ASSERT_TRUE(std::regex_match(text.lines[1], m, kResultLine)) << text.lines[1];
    // Quarter scale: 0.25 * 32768 = 8192, with a wider tolerance than the half-scale tone.
    EXPECT_NEAR(std::stod(m[3]), 8192.0, 50.0);  // quarter scale, after resampling
    EXPECT_EQ(m[4], "2.00");
    // A quarter-scale tone is 6 dB quieter than a half-scale one.
    EXPECT_NEAR(std::stod(m[2]) - std::stod(toneGain), 6.02, 0.05);

    const Output csv = runCli({"analyze", "--csv", tone.string(), comma.string(), (fx.dir() / "gone.wav").string()});
    EXPECT_EQ(csv.status, 1);
    ASSERT_EQ(csv.lines.size(), 4u) << csv.out;
    EXPECT_EQ(csv.lines[0], "path,gain_db,peak,seconds,error");
    // The rest of the tone's CSV line after its path, starting at the comma; the copy holds the
    // same audio, so its line must end the same way.
    const std::string figures = csv.lines[1].substr(tone.string().size());
    EXPECT_EQ(csv.lines[1].substr(0, tone.string().size() + 1 + toneGain.size()),
              tone.string() + "," + (toneGain[0] == '+' ? toneGain.substr(1) : toneGain));
    EXPECT_EQ(csv.lines[2], "\"" + fx.dir().string() + "/a, \"\"quoted\"\" name.wav\"" + figures);
    // A failed file leaves gain, peak and seconds empty and puts the error name in the last field.
    EXPECT_EQ(csv.lines[3], (fx.dir() / "gone.wav").string() + ",,,,AudioDecoderException");

    // The benchmarks' switch decodes without measuring.
    const Output decoded = runCli({"analyze", "--decode-only", tone.string()});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, tone.string() + "\tdecoded\t3.00 s\n");
}

TEST_F(AnalyzeCommandTest, UsageAndHelp) {
    const Output help = runCli({"analyze", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: sonello-cli analyze"), std::string::npos);
    EXPECT_NE(help.out.find("--jobs"), std::string::npos);
    EXPECT_NE(help.out.find("--csv"), std::string::npos);
    // The switch must work but stay out of the help text.
    EXPECT_EQ(help.out.find("--decode-only"), std::string::npos) << "a benchmark switch, not for users";
    EXPECT_NE(runCli({"--help"}).out.find("analyze"), std::string::npos);

    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"analyze"}, {"analyze", "--jobs", "0", tone.string()}, {"analyze", "--jobs"},
             {"analyze", "--jobs=x", tone.string()}, {"analyze", "--bogus", tone.string()}}) {
        // Status 2 for usage errors: no file, zero workers, a missing or non-numeric worker count,
        // an unknown option.
        EXPECT_EQ(runCli(wrong).status, 2) << wrong.back();
    }
    // After "--" a name that looks like an option is a file.
    const Output dash = runCli({"analyze", "--", "--csv"});
    EXPECT_EQ(dash.status, 1);
    // The path "--csv" does not exist, so it fails to decode and the status is 1, not the usage
    // status 2.
    EXPECT_EQ(dash.out, "--csv\terror: AudioDecoderException\n");
}

// A file the user may not read. Tests run as root, to whom permission bits do
// not apply, so the command runs as "nobody" where that is possible.
TEST_F(AnalyzeCommandTest, UnreadableFileIsAnErrorAndTheRestGoesOn) {
    const auto locked = fx.dir() / "locked.wav";
    std::filesystem::copy_file(tone, locked, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    std::string prefix;
    if (geteuid() == 0) {
        // First checks that setpriv can run the command as uid and gid 65534 at all; if not, the
        // test is skipped rather than failed.
        if (!AudioFixtures::run("setpriv --reuid=65534 --regid=65534 --clear-groups " + quoted(cli()) + " --help"))
            GTEST_SKIP() << "cannot run the command as uid 65534 (setpriv missing or the build folder not reachable)";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const Output o = runCli({"analyze", locked.string(), tone.string()}, prefix);
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.lines.size(), 2u) << o.out;
    // The unreadable file is reported first, and the tone after it is still measured.
    EXPECT_EQ(o.lines[0], locked.string() + "\terror: AudioDecoderException");
    EXPECT_TRUE(std::regex_match(o.lines[1], kResultLine)) << o.lines[1];
}
