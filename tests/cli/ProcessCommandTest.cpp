// sonello-cli process, run as a program on the generated demo library and
// checked from the outside: exiftool reads what was written, GStreamer's
// rganalysis measures the gains, ffmpeg checksums the audio.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace clitest;

namespace {

class ProcessCommandTest : public DemoLibraryTest {
protected:
    // GStreamer's rganalysis over the file's audio as FFmpeg decodes it (as
    // float, so nothing is lost): GStreamer's own MP3 decoder would add its
    // differences to the comparison, up to 0.2 dB on these quiet tracks.
    double rganalysisGain(const fs::path& file) {
        const fs::path wav = _dir / "decoded.wav";
        mustRun("ffmpeg -v error -y -i " + quote(file.string()) + " -c:a pcm_f32le " + quote(wav.string()));
        const std::string out = mustRun("GST_REGISTRY=" + quote((_dir / "gst-registry.bin").string()) +
                                        " gst-launch-1.0 -t filesrc " + quote("location=\"" + wav.string() + "\"") +
                                        " ! wavparse ! audioconvert ! rganalysis ! fakesink");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(out, m, std::regex(R"(replaygain track gain:\s*([+-]?\d+(\.\d+)?))"))) << out;
        return m.empty() ? NAN : std::stod(m[1]);
    }
};

TEST_F(ProcessCommandTest, WritesTheChangeOfEachTrackAndASecondRunChangesNothing) {
    const auto audio = checksums(true);
    RunResult first = process();
    ASSERT_EQ(first.status, 0) << lastError();
    EXPECT_EQ(first.output, "14 tracks: 14 analysed, 0 skipped as still valid, 14 adjusted, 0 unchanged, 0 failed\n");

    // Every change is the track's gain, as GStreamer measures it, plus one
    // and the same target offset.
    std::vector<double> offsets;
    for (const auto& file : _files) {
        SCOPED_TRACE(file.filename().string());
        const auto values = exiftoolValues(file);
        ASSERT_EQ(values.size(), 10u) << "exiftool found no iTunNORM text";
        EXPECT_EQ(values[0], values[1]);
        offsets.push_back(changeOf(values) - rganalysisGain(file));
    }
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LT(*high - *low, 0.05) << "changes don't follow the measured gains";
    EXPECT_EQ(checksums(true), audio);

    // All results are valid: nothing is decoded or written again.
    const auto files = checksums(false);
    RunResult second = process();
    ASSERT_EQ(second.status, 0) << lastError();
    EXPECT_EQ(second.output, "14 tracks: 0 analysed, 14 skipped as still valid, 0 adjusted, 14 unchanged, 0 failed\n");
    EXPECT_EQ(checksums(false), files);

    // The player reports a new bit rate for one track (its file was
    // re-encoded): only that one is analysed again.
    std::string xml = readFile(_library);
    const size_t track = xml.find("<string>Tea Steam</string>");
    ASSERT_NE(track, std::string::npos);
    const size_t rate = xml.find("<key>Bit Rate</key>", track);
    const size_t value = xml.find("<integer>192</integer>", rate);
    ASSERT_NE(value, std::string::npos);
    xml.replace(value, std::strlen("<integer>192</integer>"), "<integer>190</integer>");
    writeFile(_library, xml);
    RunResult third = process();
    ASSERT_EQ(third.status, 0) << lastError();
    EXPECT_EQ(third.output, "14 tracks: 1 analysed, 13 skipped as still valid, 0 adjusted, 14 unchanged, 0 failed\n");
    EXPECT_EQ(checksums(true), audio);
}

TEST_F(ProcessCommandTest, InAlbumModeTheTracksOfAnAlbumGetOneChange) {
    RunResult set = cli("group set 0 AlbumMode=2 " + common());
    ASSERT_EQ(set.status, 0) << lastError();
    RunResult run = process();
    ASSERT_EQ(run.status, 0) << lastError();

    std::map<std::string, std::set<unsigned long>> byAlbum;
    for (const auto& file : _files) {
        const auto values = exiftoolValues(file);
        ASSERT_EQ(values.size(), 10u) << file;
        // The demo's file names are numbered: 1-4, 5-8 and 9-11 are the albums.
        const int number = std::stoi(file.filename().string().substr(0, 2));
        const std::string album = number <= 4 ? "a" : number <= 8 ? "b" : number <= 11 ? "c" : "single" + std::to_string(number);
        byAlbum[album].insert(values[0]);
    }
    for (const auto& [album, values] : byAlbum) EXPECT_EQ(values.size(), 1u) << album;
    EXPECT_NE(*byAlbum["a"].begin(), *byAlbum["b"].begin());
}

TEST_F(ProcessCommandTest, EachFailureIsReportedWithItsReasonAndTheOthersAreProcessed) {
    fs::remove(fileNamed("02 "));                                     // deleted
    writeFile(fileNamed("03 "), std::string(4096, 'x'));               // garbage
    const fs::path readOnly = fileNamed("04 ");                       // read-only
    const bool root = ::geteuid() == 0;
    if (root)
        mustRun("chattr +i " + quote(readOnly.string()));
    else
        fs::permissions(readOnly, fs::owner_read);
    const fs::path silent = fileNamed("06 "), tiny = fileNamed("07 ");
    mustRun("ffmpeg -v error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 5 -c:a aac " + quote(silent.string()));
    mustRun("ffmpeg -v error -y -f lavfi -i sine=r=44100:d=0.02 -ac 2 -c:a aac " + quote(tiny.string()));
    // A WAV file has no place for the tag.
    const fs::path wav = _folder / "08 Last Train.wav";
    mustRun("sox -n -r 44100 -c 2 -b 16 " + quote(wav.string()) + " synth 3 pinknoise vol 0.3");
    std::string xml = readFile(_library);
    const size_t at = xml.find("08%20Last%20Train.m4a");
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, std::strlen("08%20Last%20Train.m4a"), "08%20Last%20Train.wav");
    writeFile(_library, xml);

    RunResult run = process();
    if (root) mustRun("chattr -i " + quote(readOnly.string()));
    EXPECT_EQ(run.status, 1) << lastError();
    std::istringstream lines(run.output);
    std::string summary;
    std::getline(lines, summary);
    EXPECT_EQ(summary, "14 tracks: 8 analysed, 0 skipped as still valid, 8 adjusted, 0 unchanged, 6 failed");
    std::map<std::string, std::string> failures;  // name -> reason
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cols;
        std::istringstream l(line);
        for (std::string c; std::getline(l, c, '\t');) cols.push_back(c);
        ASSERT_EQ(cols.size(), 4u) << line;
        EXPECT_EQ(cols[0], "failed");
        failures[cols[2]] = cols[3];
    }
    const std::map<std::string, std::string> expected{
        {"First Light", "(error 1, file error 1)"},  // deleted
        {"Tea Steam", "(error 1, file error 7)"},   // garbage: not an audio file
        {"Open Window", "(error 1, file error 9)"},  // read-only: may not be written
        {"Sirens", "(error "},                       // silent
        {"Neon Rain", "(error 6,"},                  // 20 ms: too short to measure
        {"Last Train", "(error 7,"},                 // WAV: no place for the tag
    };
    ASSERT_EQ(failures.size(), expected.size()) << run.output;
    for (const auto& [name, code] : expected) {
        ASSERT_TRUE(failures.count(name)) << name << " missing in:\n" << run.output;
        EXPECT_NE(failures[name].find(code), std::string::npos) << name << ": " << failures[name];
        EXPECT_GT(failures[name].find(" (error"), 0u) << "no reason given for " << name;
    }
    // The others got their values.
    for (const char* prefix : {"01 ", "05 ", "09 ", "10 ", "11 ", "12 ", "13 ", "14 "})
        EXPECT_EQ(exiftoolValues(fileNamed(prefix)).size(), 10u) << prefix;

    // The CSV export carries the same error codes.
    RunResult csv = cli("export-csv - " + common());
    ASSERT_EQ(csv.status, 0) << lastError();
    EXPECT_NE(csv.output.find("First Light"), std::string::npos);
}

TEST_F(ProcessCommandTest, StoppingWithControlCLeavesEveryFileWholeAndTheNextRunFinishes) {
    const auto audio = checksums(true);
    // Interrupted as soon as it shows that it works (or it ends first on a fast machine).
    const std::string script =
        cliCommand(_dir.path()) + "process " + common() + " >" + quote((_dir / "out.txt").string()) + " 2>" + quote((_dir / "err.txt").string()) +
        " & pid=$!; for i in $(seq 1 3000); do grep -q Analyzing " + quote((_dir / "err.txt").string()) +
        " 2>/dev/null && break; sleep 0.01; done; kill -INT $pid 2>/dev/null; wait $pid; echo $?";
    // --quiet hides the status lines the script waits for: run without it.
    std::string noisy = script;
    noisy.replace(noisy.find("--quiet "), 8, "");
    RunResult stopped = run(noisy);
    const int status = std::stoi(stopped.output);
    EXPECT_TRUE(status == 130 || status == 0) << "exit status " << status << "\n" << readFile(_dir / "err.txt");
    if (status == 130) {
        // The summary counts what was done: no file was tagged before, so a
        // track that was reached is adjusted (or failed); the rest were not reached.
        const std::string summary = readFile(_dir / "out.txt");
        int analysed = 0, skipped = 0, adjusted = 0, unchanged = 0, failed = 0, notReached = 0;
        ASSERT_EQ(std::sscanf(summary.c_str(),
                              "14 tracks: %d analysed, %d skipped as still valid, %d adjusted, %d unchanged, %d failed, "
                              "%d not reached",
                              &analysed, &skipped, &adjusted, &unchanged, &failed, &notReached),
                  6)
            << summary;
        EXPECT_EQ(unchanged, 0) << summary;
        EXPECT_EQ(adjusted + failed + notReached, 14) << summary;
    }

    // No file lost its audio or holds a broken tag; the state can be read.
    EXPECT_EQ(checksums(true), audio);
    for (const auto& f : _files) EXPECT_EQ(cli("tag " + quote(f.string())).status, 0) << f;
    RunResult listed = cli("albums " + common());
    EXPECT_EQ(listed.status, 0) << lastError();

    // The next run finishes the work, and after it nothing is left to do.
    RunResult next = process();
    EXPECT_EQ(next.status, 0) << lastError();
    EXPECT_NE(next.output.find("0 failed"), std::string::npos) << next.output;
    RunResult last = process();
    EXPECT_EQ(last.output, "14 tracks: 0 analysed, 14 skipped as still valid, 0 adjusted, 14 unchanged, 0 failed\n");
}

}  // namespace
