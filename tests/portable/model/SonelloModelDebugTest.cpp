// The debug output of tracks and albums and the CSV export lines. The
// expected figures were worked out by hand from the formulas (gain, peak,
// target loudness, Sound Check scales), not by the code under test.

#include "portable/model/SonelloModel.h"

#include "ModelTestSupport.h"
#include "keloCore/Boolean.h"
#include "keloCore/Date.h"
#include "keloCore/Number.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesTrackImpl.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloTrackStatus.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using kelo::String;
using Lines = std::vector<std::string>;

// A player that knows one comment (or none: the query fails).
class CommentControl : public iTunesControl {
public:
    bool play(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool revealTrack(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool revealFile(const std::shared_ptr<iTunesTrack>&) override { return false; }
    bool refresh(const std::shared_ptr<iTunesTrack>&) override { return false; }
    // A null comment makes the query fail and leaves out untouched. The debug output then prints
    // ">>(null)<<" and still goes on. Any other comment is copied to out.
    bool getComments(const std::shared_ptr<iTunesTrack>&, String& out) override {
        if (comment.isNull()) return false;
        out = comment;
        return true;
    }
    bool setComments(const std::shared_ptr<iTunesTrack>&, const String&) override { return false; }
    bool getManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t&) override { return false; }
    bool setManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t) override { return false; }
    bool getFilePath(const std::shared_ptr<iTunesTrack>&, std::filesystem::path&) override { return false; }

    // Only fullTrack sets this comment. Every other track leaves it null, so asking the player
    // fails for them.
    String comment;
};

class DebugTrack : public iTunesTrackImpl {
public:
    explicit DebugTrack(const kelo::Dictionary& dictionary) : iTunesTrackImpl(dictionary, nullptr) {}
    // The debug output asks the track's control for comments. This override sends that query to
    // the test's own CommentControl rather than to a real player.
    iTunesControl& control() override { return player; }
    CommentControl player;
};

// Every test track gets "Track Type" = "File" added to its entries. That is where the line "track
// type: >>File<<" in the expected output comes from.
std::shared_ptr<DebugTrack> makeTrack(std::vector<kelo::Dictionary::Entry> entries) {
    entries.emplace_back(String("Track Type"), String("File"));
    return std::make_shared<DebugTrack>(kelo::Dictionary(std::move(entries)));
}

// Every field of the library entry set, with a name outside ASCII.
std::shared_ptr<DebugTrack> fullTrack() {
    // The persistent ID 0x1A2B is printed in decimal as 6699. The location is percent-encoded:
    // "%20" comes back as a space in the filePath line and in the CSV file path.
    auto track = makeTrack({
        {String("Persistent ID"), String("0000000000001A2B")},
        {String("Name"), String("Ünïcødé “Say” 歌")},
        {String("Artist"), String("Ann")},
        {String("Album Artist"), String("Various")},
        {String("Album"), String("Live, at \"Home\"")},
        {String("Grouping"), String("Set 1")},
        {String("Composer"), String("Bo")},
        {String("Genre"), String("Jazz")},
        {String("Year"), kelo::Number(int32_t(2001))},
        {String("Location"), String("file:///music/a%20b.mp3")},
        {String("Compilation"), kelo::Boolean(true)},
        {String("Disc Number"), kelo::Number(int32_t(1))},
        {String("Disc Count"), kelo::Number(int32_t(2))},
        {String("Track Number"), kelo::Number(int32_t(3))},
        {String("Track Count"), kelo::Number(int32_t(10))},
        {String("Play Count"), kelo::Number(int32_t(7))},
        {String("Rating"), kelo::Number(int32_t(80))},
        {String("Comments"), String("Adjusted by Sonello 05/09/2026 06:13:20\n")},
        {String("Total Time"), kelo::Number(int32_t(200500))},
        {String("Sample Rate"), kelo::Number(int32_t(44100))},
        {String("Bit Rate"), kelo::Number(int32_t(256))},
        {String("Size"), kelo::Number(int64_t(1234567))},
        {String("Kind"), String("MPEG audio file")},
        {String("Date Modified"), kelo::Date(700000000.0)},
        {String("Date Added"), kelo::Date(700000500.0)},
    });
    // The player's comment differs from the library's "Comments" entry. The output can then show
    // both sources on separate lines.
    track->player.comment = String("from the player");
    return track;
}

class ModelDebug : public testing::Test {
protected:
    void SetUp() override {
        // The C library's number formatting is fixed to the C locale before any output is built.
        // The figures then do not follow the runner's environment.
        std::setlocale(LC_ALL, "C");
        home = std::make_unique<modeltest::TemporaryHome>();
        // State files go into a "state" folder inside the temporary home. TearDown resets the
        // override with an empty path.
        SonelloModel::setFolderOverride(home->root() / "state");
        model = SonelloModel::create();
        model->initPreferences();
        // 89 dB shows up as "Master Volume 89.000000 dB" in the track and album output. It also
        // appears as "adjustment[89.000000]" in the CSV header.
        model->preferences()->setPerceivedLoudness(89.0);
        model->loadState(0x1A2B);
        // All tests create and look up records through this library, the same one the debug output
        // reads from.
        records = model->statusLibrary();
    }
    void TearDown() override { SonelloModel::setFolderOverride(std::filesystem::path()); }

    std::unique_ptr<modeltest::TemporaryHome> home;
    std::shared_ptr<SonelloModel> model;
    std::shared_ptr<SonelloLibrary> records;
};

// The setters take a pointer to the values, so the list is copied into a vector first. The backup
// setter takes no date, so the date argument is ignored when backup is true.
void setValues(const std::shared_ptr<SonelloTrackStatus>& status, std::initializer_list<int> list, double date,
               bool backup) {
    std::vector<int> values(list);
    if (backup)
        status->setiTunNORMTagValuesBackup(values.data());
    else
        status->setiTunNORMTagValues(values.data(), kelo::Date(date));
}

TEST_F(ModelDebug, TrackWithEverythingRecorded) {
    auto track = fullTrack();
    auto status = records->statusForTrack(track, true);
    // The peak 16384 is half of 32768. Headroom is 20·log10(32768/16384) = +6.020600 dB, and the
    // scales are 1000·10^(-0.60206) = 250 and 2500·0.25 = 625.
    status->setAnalyzingResult(-3.25, 16384.0, kelo::Date(800000000.0));
    status->setAnalyzedBitRate(256);
    status->setAnalyzedSampleRate(track->sampleRate());
    status->setAnalyzedTotalTime(200500);
    status->setState(SonelloStatus::StateSuccess);
    // Indices 0–1 use factor 1000 and indices 2–3 use factor 2500. So 1200 reads as
    // -10·log10(1200/1000) = -0.791812 dB. Peak 8192 gives +12.041200 dB, with 62.5 rounded to 63
    // and 156.25 to 156. The check time is 100 s after the analysis.
    setValues(status, {1000, 1200, 2500, 3000, 100, 200, 16384, 8192, 300, 400}, 800000100.0, false);
    // 2113 and 5284 are -3.25 dB on the 1000 and 2500 scales: 1000·10^0.325 ≈ 2113.5 is stored as
    // 2113. Read back, that is -10·log10(2.113) = -3.248995 dB.
    setValues(status, {2113, 2113, 5284, 5284, 10, 20, 30000, 32768, 40, 50}, 0, true);
    // 25 is printed as "25%". The check time is 200 s after the analysis time.
    status->setCachedManualAdjustment(25, kelo::Date(800000200.0));

    const Lines expected = {
        "",
        "####### Track Debug Output #######",
        "",
        "iTunes information:",
        "  persistentID: 6699 / 0x1A2B",
        "  name: >>Ünïcødé “Say” 歌<<",
        "  artist: >>Ann<<",
        "  album artist: >>Various<<",
        "  album: >>Live, at \"Home\"<<",
        "  grouping: >>Set 1<<",
        "  composer: >>Bo<<",
        "  genre: >>Jazz<<",
        "  year: 2001",
        "  location: >>file:///music/a%20b.mp3<<",
        "  filePath: >>/music/a b.mp3<<",
        "  compilation: 1",
        "  part of gapless album: 0",
        "  disabled: 0",
        "  disc 1 of 2",
        "  track 3 of 10",
        "  play count: 7",
        "  skip count: 0",
        "  rating: 80",
        "  comments: >>Adjusted by Sonello 05/09/2026 06:13:20\n<<",
        "  totalTime: 200500 ms",
        "  seconds: 200.500000 s",
        "  sample rate: -21436",
        "  bit rate: 256",
        "  size: 1234567",
        "  kind: >>MPEG audio file<<",
        "  track type: >>File<<",
        "  podcast: 0",
        "  hasVideo: 0",
        "  movie: 0",
        "  TV show: 0",
        "  music video: 0",
        "  isProtected: 0",
        "  unplayed: 0",
        "  isExplicit: 0",
        "  date modified: >>2023-03-08 20:26:40 +0000<<",
        "  date added: >>2023-03-08 20:35:00 +0000<<",
        "  date played: >>(null)<<",
        "  comments queried from iTunes: >>from the player<<",
        "",
        "Sonello information:",
        "  gain analysis result: -3.250000",
        "  playback adjustment needed for Master Volume 89.000000 dB: -3.250000 dB (2113 / 5284) <<<<<<<<<<<<<<<",
        "  peak: 16384.000000 - maximum unclipped adjustment: +6.020600 dB (250 / 625)",
        "  last analyze check: >>2026-05-09 06:13:20 +0000<<",
        "  bit rate when analyzed: 256",
        "  sample rate when analyzed: -21436",
        "  total time when analyzed: 200500",
        "  error: 0",
        "  processing: 0",
        "  state: 1",
        "",
        "  iTunNORM tag:",
        "  0: 1000 / 0x3e8 (-0.000000 dB) left adjustment 1 (factor 1000)",
        "  1: 1200 / 0x4b0 (-0.791812 dB) right adjustment 1 (factor 1000)",
        "  2: 2500 / 0x9c4 (-0.000000 dB) left adjustment 2 (factor 2500)",
        "  3: 3000 / 0xbb8 (-0.791812 dB) right adjustment 2 (factor 2500)",
        "  4: 100 / 0x64 left some statistical information",
        "  5: 200 / 0xc8 right some statistical information",
        "  6: 16384 / 0x4000 left peak - maximum unclipped adjustment: +6.020600 dB (250 / 625)",
        "  7: 8192 / 0x2000 right peak - maximum unclipped adjustment: +12.041200 dB (63 / 156)",
        "  8: 300 / 0x12c left some statistical information",
        "  9: 400 / 0x190 right some statistical information",
        "  adjustment currently used for playback: -0.791812 dB (iTunes 8.0: -0.791812 dB, iTunes 8.0.1: -0.791812 dB) "
        "<<<<<<<<<<<<<<<",
        "  last iTunNORM tag check: >>2026-05-09 06:15:00 +0000<<",
        "",
        "  backup iTunNORM tag:",
        "  backup 0: 2113 / 0x841 (-3.248995 dB)",
        "  backup 1: 2113 / 0x841 (-3.248995 dB)",
        "  backup 2: 5284 / 0x14a4 (-3.250228 dB)",
        "  backup 3: 5284 / 0x14a4 (-3.250228 dB)",
        "  backup 4: 10 / 0xa",
        "  backup 5: 20 / 0x14",
        "  backup 6: 30000 / 0x7530",
        "  backup 7: 32768 / 0x8000",
        "  backup 8: 40 / 0x28",
        "  backup 9: 50 / 0x32",
        "  backup adjustment used for playback: -3.251050 dB (iTunes 8: -3.248995 dB, iTunes 8.0.1: -3.248995 dB)",
        "  cached manual adjustment: 25%",
        "  last manual adjustment check: >>2026-05-09 06:16:40 +0000<<",
    };
    // The lines come back without any log prefix. The first line is empty and the rest follow the
    // expected list in order.
    EXPECT_EQ(model->debugOutputLinesForTrack(track), expected);

    // Written to the log line by line, after the log's prefix.
    testing::internal::CaptureStdout();
    // Here each line goes through the log to stdout behind a prefix. Only the prefix's closing "s]
    // " is matched, so its time part can vary.
    model->debugOutputForTrack(track);
    // Stdout is flushed before the capture ends, so lines still buffered are not lost from the
    // captured text.
    std::fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("s] ####### Track Debug Output #######\n"), std::string::npos) << log;
    EXPECT_NE(log.find("s]   name: >>Ünïcødé “Say” 歌<<\n"), std::string::npos);
    EXPECT_NE(log.find("s]   last manual adjustment check: >>2026-05-09 06:16:40 +0000<<\n"), std::string::npos);
}

TEST_F(ModelDebug, TrackInErrorWithoutResultAndTrackWithoutRecord) {
    auto failed = makeTrack({{String("Persistent ID"), String("00000000000000FF")},
                             {String("Name"), String("gone")},
                             {String("Location"), String("file:///music/gone.mp3")}});
    // Passing true creates the record. The error, file error, state and one processing instance
    // then show as "error: 1", "processing: 1" and "state: 3".
    auto status = records->statusForTrack(failed, true);
    status->setError(SonelloStatus::ErrorFile);
    status->setFileError(SonelloStatus::FileErrorNotFound);
    status->setState(SonelloStatus::StateError);
    status->addProcessingInstances(1);

    Lines lines = model->debugOutputLinesForTrack(failed);
    // The head is checked on its own. Only the five lines up to the persistent ID are fixed here;
    // 0xFF prints as 255.
    const Lines head(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(head, (Lines{"", "####### Track Debug Output #######", "", "iTunes information:",
                           "  persistentID: 255 / 0xFF"}));
    // The comments query line sits two lines above this heading, with an empty line between them.
    auto sonello = std::find(lines.begin(), lines.end(), "Sonello information:");
    ASSERT_NE(sonello, lines.end());
    // The player can't be asked: null, and the output goes on.
    EXPECT_EQ(*(sonello - 2), "  comments queried from iTunes: >>(null)<<");
    // With no analysis result, tag or manual adjustment stored, each section prints a single "no
    // …" line instead of figures.
    const Lines tail(sonello + 1, lines.end());
    EXPECT_EQ(tail, (Lines{
                        "  no gain analysis result",
                        "  last analyze check: >>(null)<<",
                        "  No stored bit rate when analyzed",
                        "  No stored sample rate when analyzed",
                        "  No stored total time when analyzed",
                        "  error: 1",
                        "  processing: 1",
                        "  state: 3",
                        "  no iTunNORM tag information",
                        "  last iTunNORM tag check: >>(null)<<",
                        "  no backup iTunNORM tag information",
                        "  no cached manual adjustment information",
                    }));

    // This track has no record at all. The Sonello section is then just the heading followed by "
    // none".
    auto unknown = makeTrack({{String("Persistent ID"), String("0000000000000100")}});
    lines = model->debugOutputLinesForTrack(unknown);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Sonello information:");
    EXPECT_EQ(lines.back(), "  none");
    // Passing false only looks up a record. A null result shows that building the debug output
    // created no record for the track.
    EXPECT_EQ(records->statusForTrack(unknown, false), nullptr);  // looking made no record
}

// Two tracks of one album: -5 dB for 60 s and -8 dB for 120 s.
struct AlbumFixture {
    std::shared_ptr<SonelloGroup> group;
    std::shared_ptr<SonelloAlbum> album;
    std::shared_ptr<DebugTrack> first, second;
};

// Both tracks share artist and album name, so in albums mode they form one album. f.album stays
// null unless exactly one album comes out, which the callers' ASSERT_TRUE catches.
AlbumFixture twoTrackAlbum(const std::string& albumName) {
    AlbumFixture f;
    // Each track's location is built from its name, so the tracks get different file paths.
    auto entries = [&](const char* id, const char* name, int number, int milliseconds) {
        return std::vector<kelo::Dictionary::Entry>{
            {String("Persistent ID"), String(id)},           {String("Name"), String(name)},
            {String("Artist"), String("Ann")},               {String("Album"), String(albumName)},
            {String("Track Number"), kelo::Number(int32_t(number))},
            {String("Total Time"), kelo::Number(int32_t(milliseconds))},
            {String("Location"), String(std::string("file:///music/") + name + ".mp3")},
        };
    };
    f.first = makeTrack(entries("1000000000000001", "one", 1, 60000));
    f.second = makeTrack(entries("1000000000000002", "two", 2, 120000));
    f.group = SonelloGroup::create(kelo::MutableDictionary(0), nullptr, false);
    // The album mode is set before any track is added. The albums are built only when
    // _privateUpdateAlbums runs.
    f.group->options()->setAlbumMode(SonelloOptions::AlbumModeAlbums);
    f.group->addTrack(f.first);
    f.group->addTrack(f.second);
    f.group->_privateUpdateAlbums();
    if (f.group->albums().size() == 1) f.album = f.group->albums()[0];
    return f;
}

TEST_F(ModelDebug, AlbumAggregatedFromItsTracks) {
    // The non-ASCII album name is passed unchanged into the album's tracks.
    AlbumFixture f = twoTrackAlbum("Ça va");
    ASSERT_TRUE(f.album);
    auto one = records->statusForTrack(f.first, true);
    // Weighting each gain by track length gives (-5·60 + -8·120)/180 = -7 dB. That is the album's
    // figure, and 1000·10^0.7 ≈ 5012 and 2500·10^0.7 ≈ 12530 are its scales.
    one->setAnalyzingResult(-5.0, 20000.0, kelo::Date(800000000.0));
    one->setState(SonelloStatus::StateSuccess);
    auto two = records->statusForTrack(f.second, true);
    // The second track's higher peak, 30000, becomes the album peak. Its later analysis time, 100
    // s later, becomes the album's last check. Its error state makes the album's state 3 even
    // though the album's error stays 0.
    two->setAnalyzingResult(-8.0, 30000.0, kelo::Date(800000100.0));
    two->setState(SonelloStatus::StateError);
    two->setError(SonelloStatus::ErrorDecode);

    EXPECT_EQ(model->debugOutputLinesForAlbum(f.album),
              (Lines{
                  "",
                  "####### Album Debug Output #######",
                  "",
                  "Sonello information:",
                  "  gain analysis result: -7.000000",
                  "  playback adjustment needed for Master Volume 89.000000 dB: -7.000000 dB (5012 / 12530) "
                  "<<<<<<<<<<<<<<<",
                  "  peak: 30000.000000",
                  "  last analyze check: >>2026-05-09 06:15:00 +0000<<",
                  "  error: 0",
                  "  processing: 0",
                  "  state: 3",
              }));
}

// Neither track has a record here, so the album output ends with "  none" after the heading.
TEST_F(ModelDebug, AlbumWithoutAnyResultHasNoRecord) {
    AlbumFixture f = twoTrackAlbum("Empty");
    ASSERT_TRUE(f.album);
    EXPECT_EQ(model->debugOutputLinesForAlbum(f.album),
              (Lines{"", "####### Album Debug Output #######", "", "Sonello information:", "  none"}));
}

TEST_F(ModelDebug, CSVLines) {
    // The header's adjustment column carries the perceived loudness set in SetUp.
    EXPECT_EQ(model->debugCSVExportHeaderLine(),
              String("persistentID,gainAnalysisResult,peak,adjustment[89.000000],unclippedMax,name,artist,album,"
                     "filePath\n"));

    auto track = fullTrack();
    // Figures use a comma as the decimal mark, so each one is quoted. The unclipped maximum is
    // 20·log10(32768/16384) = 6.020600. Text fields are quoted and their inner quotes doubled.
    records->statusForTrack(track, true)->setAnalyzingResult(-3.25, 16384.0, kelo::Date(800000000.0));
    EXPECT_EQ(model->debugCSVExportLineForTrack(track).stdString(),
              "0000000000001A2B,\"-3,250000\",\"16384,000000\",\"-3,250000\",\"6,020600\","
              "\"Ünïcødé “Say” 歌\",\"Ann\",\"Live, at \"\"Home\"\"\",\"/music/a b.mp3\"\n");

    // No result: empty figures. A name with quotes and a line break stays one field.
    auto odd = makeTrack({{String("Persistent ID"), String("00000000000000FF")},
                          {String("Name"), String("Say \"Hi\"\nthere")},
                          {String("Location"), String("file:///music/odd.mp3")}});
    // The record exists but holds no result, so all five figure fields are empty. The missing
    // artist and album still appear as quoted empty fields. The embedded line break stays inside
    // the quoted name.
    records->statusForTrack(odd, true)->setState(SonelloStatus::StateError);
    EXPECT_EQ(model->debugCSVExportLineForTrack(odd).stdString(),
              "00000000000000FF,,,,,\"Say \"\"Hi\"\"\nthere\",\"\",\"\",\"/music/odd.mp3\"\n");

    // A peak above full scale leaves no headroom.
    auto hot = makeTrack({{String("Persistent ID"), String("0000000000000ABC")}, {String("Name"), String("hot")}});
    // The peak 40000 is above 32768, so 20·log10(32768/40000) ≈ -1.73 dB. The unclipped maximum is
    // shown as 0 instead.
    records->statusForTrack(hot, true)->setAnalyzingResult(1.5, 40000.0, kelo::Date(800000000.0));
    EXPECT_EQ(model->debugCSVExportLineForTrack(hot).stdString(),
              "0000000000000ABC,\"1,500000\",\"40000,000000\",\"1,500000\",\"0,000000\",\"hot\",\"\",\"\",\"\"\n");

    // The album's own record, as stored; its key unquoted, no file path.
    AlbumFixture f = twoTrackAlbum("Live, at \"Home\"");
    ASSERT_TRUE(f.album);
    // The album key joins both persistent IDs with a colon and is not quoted. "<<<Album>>>" fills
    // the name column, and the line has no file path field. The figures stay empty until the key
    // has a record.
    EXPECT_EQ(model->debugCSVExportLineForAlbum(f.album).stdString(),
              "1000000000000001:1000000000000002,,,,,<<<Album>>>,\"Ann\",\"Live, at \"\"Home\"\"\"\n");
    // A record stored under the album's key is used as it stands. With peak 30000,
    // 20·log10(32768/30000) ≈ 0.766574 dB.
    records->statusForKey(f.album->persistentIDsKey(), true)
        ->setAnalyzingResult(-7.0, 30000.0, kelo::Date(800000000.0));
    EXPECT_EQ(model->debugCSVExportLineForAlbum(f.album).stdString(),
              "1000000000000001:1000000000000002,\"-7,000000\",\"30000,000000\",\"-7,000000\",\"0,766574\","
              "<<<Album>>>,\"Ann\",\"Live, at \"\"Home\"\"\"\n");
}

TEST_F(ModelDebug, CSVQuoting) {
    // Each case pairs an input with its quoted form. The whole value is wrapped in quotes, every
    // inner quote is doubled, and line breaks and non-ASCII text are kept as they are.
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a,b", "\"a,b\""},
        {"Say \"Hi\"", "\"Say \"\"Hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines\r\n", "\"two\nlines\r\n\""},
        {"", "\"\""},
        {"Çé “x”", "\"Çé “x”\""},
    };
    for (const auto& c : cases) EXPECT_EQ(SonelloModel::stringValueForCSV(String(c.text)).stdString(), c.quoted);
    // A null String quotes the same as an empty one: two quote marks.
    EXPECT_EQ(SonelloModel::stringValueForCSV(String()).stdString(), "\"\"");
}

}  // namespace
