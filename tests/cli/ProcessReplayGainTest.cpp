// sonello-cli process --replaygain on the generated demo library: ffprobe
// reads the ReplayGain texts beside the Sound Check values exiftool reads,
// GStreamer's rgvolume applies them, and a second run writes nothing.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <vector>

using namespace clitest;

namespace {

class ProcessReplayGainTest : public DemoLibraryTest {
protected:
    // Every REPLAYGAIN_* text ffprobe finds in the file (container and
    // stream tags), names in upper case.
    static std::map<std::string, std::string> replayGainTexts(const fs::path& file) {
        std::map<std::string, std::string> texts;
        std::istringstream out(mustRun("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                                       quote(file.string())));
        for (std::string line; std::getline(out, line);) {
            if (line.rfind("TAG:", 0) != 0) continue;
            const size_t equals = line.find('=');
            std::string name = line.substr(4, equals - 4);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (name.rfind("REPLAYGAIN_", 0) == 0) texts[name] = line.substr(equals + 1);
        }
        return texts;
    }
    static double dB(const std::string& text) { return std::stod(text); }
    // How far the change a Sound Check value carries may lie from the
    // change it was made from: the value is whole thousandths of its scale
    // (coarse for a track made much louder), the text whole hundredths.
    static double tolerance(const std::vector<unsigned long>& values) {
        const double v = static_cast<double>(values.at(0));
        return 10.0 * std::log10((v + 0.5) / v) + 0.005 + 1e-9;
    }

    // The demo's albums: files 1-4, 5-8 and 9-11; 12-14 are singles.
    static bool onAlbum(const fs::path& file) { return std::stoi(file.filename().string().substr(0, 2)) <= 11; }

    std::string stateFileText() {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(_dir / "state"))
            if (entry.path().extension() == ".plist") all += readFile(entry.path());
        return all;
    }
};

TEST_F(ProcessReplayGainTest, WithoutTheOptionNoReplayGainTagIsWritten) {
    RunResult run = process();
    ASSERT_EQ(run.status, 0) << lastError();
    for (const auto& file : _files) EXPECT_TRUE(replayGainTexts(file).empty()) << file;
    EXPECT_EQ(stateFileText().find("ReplayGain"), std::string::npos);
}

TEST_F(ProcessReplayGainTest, TheTagsCarryTheSoundCheckChangeAndASecondRunWritesNothing) {
    // Another tool tagged one single before: its text is replaced, and kept
    // in the record.
    const fs::path tagged = fileNamed("12 ");
    ASSERT_EQ(tagged.extension(), ".mp3");
    mustRun("ffmpeg -v error -y -i " + quote(tagged.string()) +
            " -c copy -map_metadata 0 -id3v2_version 3 -metadata replaygain_track_gain='-9.99 dB' " +
            quote((_dir / "tagged.mp3").string()));
    fs::copy_file(_dir / "tagged.mp3", tagged, fs::copy_options::overwrite_existing);
    ASSERT_EQ(replayGainTexts(tagged).at("REPLAYGAIN_TRACK_GAIN"), "-9.99 dB");

    ASSERT_EQ(cli("group set 0 AlbumMode=2 " + common()).status, 0) << lastError();
    const auto audio = checksums(true);
    RunResult first = process("--replaygain");
    ASSERT_EQ(first.status, 0) << lastError();
    EXPECT_EQ(first.output, "14 tracks: 14 analysed, 0 skipped as still valid, 14 adjusted, 0 unchanged, 0 failed\n");
    EXPECT_EQ(checksums(true), audio);

    for (const auto& file : _files) {
        SCOPED_TRACE(file.filename().string());
        const auto texts = replayGainTexts(file);
        const auto values = exiftoolValues(file);
        ASSERT_EQ(values.size(), 10u);
        ASSERT_EQ(texts.count("REPLAYGAIN_TRACK_GAIN"), 1u);
        ASSERT_EQ(texts.count("REPLAYGAIN_TRACK_PEAK"), 1u);
        const double peak = std::stod(texts.at("REPLAYGAIN_TRACK_PEAK"));
        EXPECT_GT(peak, 0.1);
        EXPECT_LT(peak, 1.5);  // a lossy track's decoded samples may pass full scale
        if (onAlbum(file)) {
            ASSERT_EQ(texts.count("REPLAYGAIN_ALBUM_GAIN"), 1u);
            ASSERT_EQ(texts.count("REPLAYGAIN_ALBUM_PEAK"), 1u);
            EXPECT_NEAR(dB(texts.at("REPLAYGAIN_ALBUM_GAIN")), changeOf(values), tolerance(values));
            EXPECT_GE(std::stod(texts.at("REPLAYGAIN_ALBUM_PEAK")), peak);
        } else {
            EXPECT_EQ(texts.count("REPLAYGAIN_ALBUM_GAIN"), 0u);
            EXPECT_NEAR(dB(texts.at("REPLAYGAIN_TRACK_GAIN")), changeOf(values), tolerance(values));
        }
    }
    EXPECT_NE(replayGainTexts(tagged).at("REPLAYGAIN_TRACK_GAIN"), "-9.99 dB");
    const std::string state = stateFileText();
    EXPECT_NE(state.find("<key>ReplayGainBackup</key>"), std::string::npos);
    EXPECT_NE(state.find("<string>-9.99 dB</string>"), std::string::npos) << "the other tool's text is not kept";

    // A player applies them.
    const fs::path single = fileNamed("13 ");
    const std::string gst =
        run("GST_REGISTRY=" + quote((_dir / "gst-registry.bin").string()) + " timeout 60 gst-launch-1.0 -v filesrc " +
            quote("location=" + single.string()) +
            " ! decodebin ! audioconvert ! rgvolume pre-amp=0 headroom=0 album-mode=false ! fakesink 2>&1")
            .output;
    const size_t at = gst.find("result-gain = ");
    ASSERT_NE(at, std::string::npos) << gst;
    EXPECT_NEAR(std::stod(gst.substr(at + 14)), dB(replayGainTexts(single).at("REPLAYGAIN_TRACK_GAIN")), 1e-6);

    // Nothing changed: nothing is read again or written.
    const auto files = checksums(false);
    RunResult second = process("--replaygain");
    ASSERT_EQ(second.status, 0) << lastError();
    EXPECT_EQ(second.output, "14 tracks: 0 analysed, 14 skipped as still valid, 0 adjusted, 14 unchanged, 0 failed\n");
    EXPECT_EQ(checksums(false), files);

    // Another tool changes one file's album gain: that file alone is read
    // and written again; its levelling is what it was, so it counts as unchanged.
    const fs::path changed = fileNamed("01 ");
    const std::string ours = replayGainTexts(changed).at("REPLAYGAIN_ALBUM_GAIN");
    const std::string python = run("/usr/bin/python3 -c 'import mutagen' 2>/dev/null").status == 0 ? "/usr/bin/python3" : "python3";
    mustRun(python + " -c " +
            quote("import sys\nfrom mutagen.id3 import ID3, TXXX\nt = ID3(sys.argv[1])\n"
                  "t.delall('TXXX:REPLAYGAIN_ALBUM_GAIN')\n"
                  "t.add(TXXX(encoding=3, desc='replaygain_album_gain', text=['-1.00 dB']))\nt.save()\n") +
            " " + quote(changed.string()));
    ASSERT_EQ(replayGainTexts(changed).at("REPLAYGAIN_ALBUM_GAIN"), "-1.00 dB");
    auto others = checksums(false);
    others.erase(changed);
    RunResult third = process("--replaygain");
    ASSERT_EQ(third.status, 0) << lastError();
    EXPECT_EQ(third.output, "14 tracks: 0 analysed, 14 skipped as still valid, 0 adjusted, 14 unchanged, 0 failed\n");
    EXPECT_EQ(replayGainTexts(changed).at("REPLAYGAIN_ALBUM_GAIN"), ours);
    auto after = checksums(false);
    after.erase(changed);
    EXPECT_EQ(after, others);

    // Levelled alone now: the album pairs go, the Sound Check values follow.
    ASSERT_EQ(cli("group set 0 AlbumMode=0 " + common()).status, 0) << lastError();
    RunResult alone = process("--replaygain");
    ASSERT_EQ(alone.status, 0) << lastError();
    for (const auto& file : _files) {
        SCOPED_TRACE(file.filename().string());
        const auto texts = replayGainTexts(file);
        EXPECT_EQ(texts.count("REPLAYGAIN_ALBUM_GAIN"), 0u);
        EXPECT_EQ(texts.count("REPLAYGAIN_ALBUM_PEAK"), 0u);
        const auto values = exiftoolValues(file);
        EXPECT_NEAR(dB(texts.at("REPLAYGAIN_TRACK_GAIN")), changeOf(values), tolerance(values));
    }
    EXPECT_EQ(checksums(true), audio);
}

}  // namespace
