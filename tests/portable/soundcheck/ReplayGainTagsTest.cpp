// The ReplayGain tags as outside readers see them: mutagen and exiftool read
// the texts, and players apply them (GStreamer's rgvolume, FFmpeg's volume
// filter from the replaygain side data), for every format and for a file that
// was untagged, tagged by another tool, levelled as an album or alone.
#include "portable/soundcheck/ReplayGainTags.h"

#include "TagFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include <sys/stat.h>

using namespace tagfixtures;

namespace {

// One container under test. The flags say which player checks apply, because not every player
// reads the tags from every container.
struct Format {
    const char* extension;
    bool gstreamerReads;  // rgvolume finds the tags in this container
    bool ffmpegApplies;   // FFmpeg's volume filter gets them as side data
};

// Each TEST_P below runs once for each of these five containers.
const Format kFormats[] = {
    {"mp3", true, true}, {"m4a", true, false}, {"aiff", false, true}, {"flac", true, true}, {"ogg", true, false},
};

// Builds a short audio file by extension. FLAC, and any other extension not named (here Ogg), are
// made by ffmpeg from a one-second 440 Hz stereo sine; the Vorbis encoder is chosen for the
// latter.
void makeAudio(const TempDir& dir, const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".mp3")
        makeMp3(dir.path(), path);
    else if (ext == ".aiff")
        makeAiff(path);
    else if (ext == ".m4a")
        makeM4a(path, "aac", false);
    else if (ext == ".flac")
        mustRun("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -ac 2 " + quote(path.string()) + " 2>&1");
    else
        mustRun("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -ac 2 -c:a libvorbis " + quote(path.string()) +
                " 2>&1");
}

// Every REPLAYGAIN_* entry as mutagen reads it, one "NAME=text" line each
// (copies and other spellings show as lines of their own), sorted, and the
// title on a line "title=...".
std::vector<std::string> mutagenView(const fs::path& path) {
    // For mp3 and aiff every TXXX frame is listed, not only REPLAYGAIN ones, with its description
    // upper-cased. For m4a the 22-character freeform prefix "----:com.apple.iTunes:" is cut off.
    // FLAC and Ogg list their Vorbis comments. Sorting makes the result independent of tag order
    // in the file.
    const std::string script =
        "import mutagen, sys\n"
        "f = mutagen.File(sys.argv[1])\n"
        "out = []\n"
        "ext = sys.argv[1].rsplit('.', 1)[1]\n"
        "if ext in ('mp3', 'aiff'):\n"
        "    for fr in f.tags.getall('TXXX'):\n"
        "        out.append(fr.desc.upper() + '=' + str(fr.text[0]))\n"
        "    if 'TIT2' in f.tags: out.append('title=' + str(f.tags['TIT2'].text[0]))\n"
        "elif ext == 'm4a':\n"
        "    for k, v in f.tags.items():\n"
        "        if k.startswith('----:com.apple.iTunes:'):\n"
        "            out.append(k[22:].upper() + '=' + bytes(v[0]).decode())\n"
        "    if '\\xa9nam' in f.tags: out.append('title=' + f.tags['\\xa9nam'][0])\n"
        "else:\n"
        "    for k, v in f.tags:\n"
        "        if k.upper().startswith('REPLAYGAIN'): out.append(k.upper() + '=' + v)\n"
        "        if k.upper() == 'TITLE': out.append('title=' + v)\n"
        "for line in sorted(out): print(line)\n";
    std::vector<std::string> lines;
    // stderr is merged into the output, so a mutagen error shows up as extra lines and fails the
    // comparison.
    std::istringstream in(mustRun(python() + " -c " + quote(script) + " " + quote(path.string()) + " 2>&1"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What another tool leaves: lower-case names, one name twice in two
// spellings, a reference loudness and a title.
void tagWithOtherTool(const fs::path& path) {
    // For ID3 the lower-case album gain is stored in UTF-16 (encoding 1) and the rest in UTF-8
    // (encoding 3). add_tags gives an untagged file a tag block to write into.
    const std::string script =
        "import mutagen, sys\n"
        "from mutagen.id3 import ID3, TXXX, TIT2\n"
        "from mutagen.mp4 import MP4FreeForm\n"
        "p = sys.argv[1]; ext = p.rsplit('.', 1)[1]\n"
        "f = mutagen.File(p)\n"
        "if f.tags is None: f.add_tags()\n"
        "if ext in ('mp3', 'aiff'):\n"
        "    f.tags.add(TXXX(encoding=3, desc='replaygain_track_gain', text=['-3.00 dB']))\n"
        "    f.tags.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text=['-3.10 dB']))\n"
        "    f.tags.add(TXXX(encoding=1, desc='replaygain_album_gain', text=['-1.00 dB']))\n"
        "    f.tags.add(TXXX(encoding=3, desc='replaygain_reference_loudness', text=['89.0 dB']))\n"
        "    f.tags.add(TIT2(encoding=3, text=['Keep me']))\n"
        "elif ext == 'm4a':\n"
        "    f.tags['----:com.apple.iTunes:replaygain_track_gain'] = [MP4FreeForm(b'-3.00 dB')]\n"
        "    f.tags['----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN'] = [MP4FreeForm(b'-3.10 dB')]\n"
        "    f.tags['----:com.apple.iTunes:replaygain_album_gain'] = [MP4FreeForm(b'-1.00 dB')]\n"
        "    f.tags['----:com.apple.iTunes:replaygain_reference_loudness'] = [MP4FreeForm(b'89.0 dB')]\n"
        "    f.tags['\\xa9nam'] = ['Keep me']\n"
        "else:\n"
        "    f.tags.append(('replaygain_track_gain', '-3.00 dB'))\n"
        "    f.tags.append(('REPLAYGAIN_TRACK_GAIN', '-3.10 dB'))\n"
        "    f.tags.append(('replaygain_album_gain', '-1.00 dB'))\n"
        "    f.tags.append(('replaygain_reference_loudness', '89.0 dB'))\n"
        "    f.tags.append(('title', 'Keep me'))\n"
        "f.save()\n";
    mustRun(python() + " -c " + quote(script) + " " + quote(path.string()) + " 2>&1");
}

std::string exiftoolView(const fs::path& path) {
    // -a shows duplicate tags, -u unknown ones, and -S prints short "name: value" lines.
    return mustRun("exiftool -a -u -S " + quote(path.string()));
}

// The gain rgvolume applies, as it reports it; NaN when it found none.
double gstreamerGain(const fs::path& path, bool albumMode) {
    // Pre-amp and headroom at 0 make rgvolume's result-gain equal to the stored gain. The timeout
    // bounds a hung pipeline. run is used rather than mustRun, so a failed pipeline yields NaN,
    // which fails EXPECT_NEAR.
    const std::string out =
        run("timeout 60 gst-launch-1.0 -v filesrc location=" + quote(path.string()) +
            " ! decodebin ! audioconvert ! rgvolume pre-amp=0 headroom=0 album-mode=" + (albumMode ? "true" : "false") +
            " ! fakesink 2>&1")
            .output;
    const std::string key = "result-gain = ";
    const size_t at = out.find(key);
    return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + key.size()));
}

// The gain FFmpeg's volume filter takes from the replaygain side data.
std::string ffmpegGain(const fs::path& path, bool album) {
    const std::string out = run("ffmpeg -v verbose -nostdin -i " + quote(path.string()) + " -af volume=replaygain=" +
                                (album ? "album" : "track") + " -f null - 2>&1")
                                .output;
    const std::string key = "Using gain ";
    const size_t at = out.find(key);
    // The text between "Using gain " and the next blank, e.g. "-6.480000"; empty when FFmpeg
    // applied no gain.
    return at == std::string::npos ? std::string() : out.substr(at + key.size(), out.find(' ', at + key.size()) - at - key.size());
}

// Modification time and inode, to show a file was neither rewritten nor replaced by a new one.
struct Stamp {
    struct timespec modified;
    ino_t inode;
};
Stamp stampOf(const fs::path& path) {
    // stat's result is not checked; st stays zeroed if it fails.
    struct stat st = {};
    ::stat(path.c_str(), &st);
    return {st.st_mtim, st.st_ino};
}

class ReplayGainTagsTest : public ::testing::TestWithParam<Format> {
protected:
    // Any missing tool skips the test instead of failing it. Each test gets a fresh directory and
    // audio file, and the checksum of its audio data is kept to prove that tagging leaves the
    // sound untouched.
    void SetUp() override {
        for (const char* tool : {"sox", "lame", "ffmpeg", "exiftool", "gst-launch-1.0"})
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (python().empty())
            GTEST_SKIP() << "Python with mutagen is not installed (python3-mutagen)";
        path = dir / (std::string("track.") + GetParam().extension);
        makeAudio(dir, path);
        audio = audioChecksum(path);
    }

    TempDir dir;
    fs::path path;
    std::string audio;
};

// Track gain in dB and track peak as a sample value, then whether the album pair is written, with
// album gain and peak. 32392 / 32768 gives peak 0.988525, and 32767 / 32768 gives 0.999969.
const ReplayGainTags::Texts kSingle = ReplayGainTags::textsFor(-6.48, 32392.0, false, 0.0, 0.0);
const ReplayGainTags::Texts kAlbum = ReplayGainTags::textsFor(-6.48, 32392.0, true, -4.2, 32767.0);

TEST_P(ReplayGainTagsTest, UntaggedFileGetsTheTrackPairThatPlayersApply) {
    // An untagged file reads as empty; write returns true here because it changed the file, unlike
    // the unchanged rewrite further below.
    EXPECT_TRUE(ReplayGainTags::read(path).empty());
    EXPECT_TRUE(ReplayGainTags::write(path, kSingle));
    EXPECT_EQ(mutagenView(path),
              (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN=-6.48 dB", "REPLAYGAIN_TRACK_PEAK=0.988525"}));
    const std::string exif = exiftoolView(path);
    EXPECT_NE(exif.find("-6.48 dB"), std::string::npos) << exif;
    EXPECT_NE(exif.find("0.988525"), std::string::npos) << exif;
    if (GetParam().gstreamerReads) {
        EXPECT_NEAR(gstreamerGain(path, false), -6.48, 1e-9);
    }
    if (GetParam().ffmpegApplies) {
        EXPECT_EQ(ffmpegGain(path, false), "-6.480000");
    }
    EXPECT_EQ(audioChecksum(path), audio);
    EXPECT_EQ(ReplayGainTags::read(path), kSingle);
}

TEST_P(ReplayGainTagsTest, AnotherToolsTagsAreReplacedNotDuplicated) {
    tagWithOtherTool(path);
    // Three names remain although the other tool wrote four entries: both spellings of the track
    // gain collapse into one. Which of the two values is kept is not asserted.
    const ReplayGainTags::Texts before = ReplayGainTags::read(path);
    // What the record keeps as the file's first values: one text per name.
    EXPECT_EQ(before.size(), 3u);
    EXPECT_EQ(before.count("REPLAYGAIN_TRACK_GAIN"), 1u);
    EXPECT_EQ(before.at("REPLAYGAIN_ALBUM_GAIN"), "-1.00 dB");
    EXPECT_EQ(before.at("REPLAYGAIN_REFERENCE_LOUDNESS"), "89.0 dB");

    EXPECT_TRUE(ReplayGainTags::write(path, kAlbum));
    // One upper-case entry per name now, with the new gains and peaks. The reference loudness and
    // the title, which were not written, survive.
    EXPECT_EQ(mutagenView(path), (std::vector<std::string>{
                                     "REPLAYGAIN_ALBUM_GAIN=-4.20 dB",
                                     "REPLAYGAIN_ALBUM_PEAK=0.999969",
                                     "REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB",
                                     "REPLAYGAIN_TRACK_GAIN=-6.48 dB",
                                     "REPLAYGAIN_TRACK_PEAK=0.988525",
                                     "title=Keep me",
                                 }));
    EXPECT_EQ(audioChecksum(path), audio);
}

TEST_P(ReplayGainTagsTest, AlbumPairIsAppliedAndRemovedWhenLevelledAlone) {
    EXPECT_TRUE(ReplayGainTags::write(path, kAlbum));
    if (GetParam().gstreamerReads) {
        EXPECT_NEAR(gstreamerGain(path, true), -4.2, 1e-9);
        EXPECT_NEAR(gstreamerGain(path, false), -6.48, 1e-9);
    }
    if (GetParam().ffmpegApplies) {
        EXPECT_EQ(ffmpegGain(path, true), "-4.200000");
    }

    // Levelled alone later: the stale album pair goes.
    EXPECT_TRUE(ReplayGainTags::write(path, kSingle));
    EXPECT_EQ(mutagenView(path),
              (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN=-6.48 dB", "REPLAYGAIN_TRACK_PEAK=0.988525"}));
    if (GetParam().gstreamerReads) {
        EXPECT_NEAR(gstreamerGain(path, true), -6.48, 1e-9);  // album mode falls back to the track gain
    }
    EXPECT_EQ(audioChecksum(path), audio);

    // The same texts again: the file is not touched.
    const std::string bytes = readFile(path);
    const Stamp stamp = stampOf(path);
    // Identical texts make write return false. Equal bytes, the same inode and the same
    // modification nanoseconds show the file was not rewritten.
    EXPECT_FALSE(ReplayGainTags::write(path, kSingle));
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(stampOf(path).inode, stamp.inode);
    EXPECT_EQ(stampOf(path).modified.tv_nsec, stamp.modified.tv_nsec);
}

// Each test name gets the container's extension appended, e.g. "Formats/ReplayGainTagsTest.X/mp3".
INSTANTIATE_TEST_SUITE_P(Formats, ReplayGainTagsTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.extension); });

TEST(ReplayGainTexts, FormatsAsPlayersExpect) {
    struct Case {
        double value;
        const char* gain;
    } gains[] = {{-6.484, "-6.48 dB"}, {-6.486, "-6.49 dB"}, {2.1, "2.10 dB"}, {-0.001, "0.00 dB"}, {0.0, "0.00 dB"}};
    for (const Case& c : gains)
        EXPECT_EQ(ReplayGainTags::gainText(c.value), c.gain) << c.value;
    // Peaks are the sample value divided by 32768, with six decimals: 32768 gives exactly 1.
    EXPECT_EQ(ReplayGainTags::peakText(32768.0), "1.000000");
    EXPECT_EQ(ReplayGainTags::peakText(32392.0), "0.988525");
    EXPECT_EQ(ReplayGainTags::peakText(0.0), "0.000000");
}

TEST(ReplayGainTagsFailures, BadFilesFailAndStayAsTheyWere) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text.flac", "this is no audio file at all\n"},
        {"empty.mp3", ""},
        {"cut.mp3", std::string("ID3\x04\x00\x00\x00\x00\x7f\x7f", 10) + "TXXX"},
        {"notes.txt", "ReplayGain"},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        writeFile(p, c.bytes);
        // Both write and read must throw Failure, and the file's bytes stay unchanged.
        EXPECT_THROW(ReplayGainTags::write(p, kSingle), ReplayGainTags::Failure) << c.name;
        EXPECT_THROW(ReplayGainTags::read(p), ReplayGainTags::Failure) << c.name;
        EXPECT_EQ(readFile(p), c.bytes) << c.name;
    }
    // A missing file also makes write throw.
    EXPECT_THROW(ReplayGainTags::write(dir / "missing.mp3", kSingle), ReplayGainTags::Failure);
}

}  // namespace
