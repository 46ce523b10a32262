// sonello-cli adjust, forget and remove-comments, run as programs on the
// generated demo library and checked from the outside: exiftool reads the
// tags and comments, ffmpeg checksums the audio.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using namespace clitest;

namespace {

class ProcessingCommandsTest : public DemoLibraryTest {
protected:
    // Tracks grouped by their albums, so that albums have keys of their own.
    void SetUp() override {
        DemoLibraryTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(cli("group set 0 AlbumMode=2 " + common()).status, 0) << lastError();
    }
    // Keys as `albums` lists them: a track's name or an album's title to its key.
    std::map<std::string, std::string> keys(int group = 0) {
        RunResult listed = cli("albums --group " + std::to_string(group) + " " + common());
        EXPECT_EQ(listed.status, 0) << lastError();
        std::map<std::string, std::string> out;
        for (const auto& cols : tabRows(listed.output)) {
            if (cols.size() < 5) continue;
            out[cols[0] == "album" ? cols[4] : cols[2]] = cols[1];
        }
        return out;
    }
    static constexpr const char* kMarker = "Adjusted by Sonello";
    bool hasMarker(const fs::path& file) {
        return mustRun("exiftool -a -u " + quote(file.string())).find(kMarker) != std::string::npos;
    }
    // The demo's albums and singles by the numbers their files begin with.
    static std::vector<std::string> prefixes(int first, int last) {
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i) out.push_back((i < 10 ? "0" : "") + std::to_string(i) + " ");
        return out;
    }
    // A second group, made manual or not, holding the tracks with these keys.
    void moveToNewGroup(const std::vector<std::string>& trackKeys, bool manual) {
        ASSERT_EQ(cli("group add Second " + common()).status, 0) << lastError();
        ASSERT_EQ(cli("group set 1 AlbumMode=2 OperationMode=" + std::string(manual ? "1 " : "0 ") + common()).status, 0)
            << lastError();
        std::string ids;
        for (const auto& k : trackKeys) ids += " " + k;
        ASSERT_EQ(cli("group move 1" + ids + " " + common()).status, 0) << lastError();
    }
};

TEST_F(ProcessingCommandsTest, AdjustWritesTheChangeInAManualGroupOnlyAndLeavesTheAudioAlone) {
    auto key = keys();
    // City Lights (05-08) and Loud Single (12) go to a manual group.
    std::vector<std::string> moved;
    for (const char* name : {"Rush Hour", "Sirens", "Neon Rain", "Last Train", "Loud Single"}) moved.push_back(key[name]);
    moveToNewGroup(moved, true);
    const auto audio = checksums(true);
    const auto whole = checksums(false);

    // A track of an automatic group is levelled by processing, not by hand.
    RunResult refused = cli("adjust --db 3 --track " + key["Morning Fog"] + " " + common());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(lastError().find("not a manual group"), std::string::npos) << lastError();
    EXPECT_EQ(checksums(false), whole);

    // A track: +3 dB is 501 at scale 1000 and 1253 at scale 2500.
    const fs::path loud = fileNamed("12 ");
    RunResult track = cli("adjust --db 3 --track " + key["Loud Single"] + " " + common());
    ASSERT_EQ(track.status, 0) << lastError();
    EXPECT_EQ(track.output, "1 tracks: 1 adjusted to +3.0 dB, 0 failed\nadjusted\t" + key["Loud Single"] +
                                "\tLoud Single\t+3.0 dB\n");
    auto values = exiftoolValues(loud);
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values[0], 501u);
    EXPECT_EQ(values[1], 501u);
    EXPECT_EQ(values[2], 1253u);
    EXPECT_EQ(values[3], 1253u);
    EXPECT_TRUE(hasMarker(loud)) << "a final run marks the comment";
    auto now = checksums(false);
    now.erase(loud);
    auto before = whole;
    before.erase(loud);
    EXPECT_EQ(now, before) << "only the adjusted file may change";

    // An album, every track the same change, rounded to tenths: -1.26 dB is
    // -1.3 dB, 1349 and 3372.
    RunResult album = cli("adjust --db -1.26 --album " + key["City Lights"] + " " + common());
    ASSERT_EQ(album.status, 0) << lastError();
    EXPECT_EQ(album.output.substr(0, album.output.find('\n')), "4 tracks: 4 adjusted to -1.3 dB, 0 failed");
    const auto tags = exiftoolTags();
    for (const auto& prefix : prefixes(5, 8)) {
        values = valuesInTags(tags.at(fileNamed(prefix)));
        ASSERT_EQ(values.size(), 10u) << prefix;
        EXPECT_EQ(values[0], 1349u) << prefix;
        EXPECT_EQ(values[2], 3372u) << prefix;
    }
    // The key of an album of one track is that track's ID; 0 dB is 1000.
    RunResult single = cli("adjust --db 0 --album " + key["Loud Single"] + " " + common());
    ASSERT_EQ(single.status, 0) << lastError();
    EXPECT_EQ(exiftoolValues(loud).at(0), 1000u);

    EXPECT_EQ(checksums(true), audio);
    // The state knows the new values: the listing shows them.
    const auto listed = tabRows(cli("albums --group 1 " + common()).output);
    bool found = false;
    for (const auto& cols : listed)
        if (cols.size() == 9 && cols[2] == "Rush Hour") {
            found = true;
            EXPECT_EQ(cols[8], "-1.3 dB");
        }
    EXPECT_TRUE(found) << cli("albums --group 1 " + common()).output;
}

TEST_F(ProcessingCommandsTest, AdjustRefusesBadArgumentsAndReportsAMissingFile) {
    auto key = keys();
    ASSERT_EQ(cli("group set 0 OperationMode=1 " + common()).status, 0) << lastError();
    const auto whole = checksums(false);
    struct Case {
        std::string args, message;
    };
    const std::vector<Case> cases{
        {"--db 3", "either --track or --album"},
        {"--track " + key["Morning Fog"], "either --track or --album"},
        {"--db 3 --track " + key["Morning Fog"] + " --album " + key["Soft Hours"], "either --track or --album"},
        {"--db loud --track " + key["Morning Fog"], "--db takes a number"},
        {"--db 40 --track " + key["Morning Fog"], "--db takes a number"},
        {"--db 3 --track", "--track needs a value"},
        {"--db 3 --track FFFF0000", "no track with the persistent ID FFFF0000"},
        {"--db 3 --track " + key["Soft Hours"], "is not a persistent ID"},
        {"--db 3 --album " + key["Morning Fog"], "is a track of the album " + key["Soft Hours"]},
        {"--db 3 --album " + key["Morning Fog"] + ":FFFF0000", "no group has the album"},
        {"--db 3 --frobnicate", "unexpected argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = cli("adjust " + c.args + " " + common());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(lastError().find(c.message), std::string::npos) << lastError();
        EXPECT_EQ(r.output, "");
    }
    EXPECT_EQ(checksums(false), whole);

    // A file that is gone fails with its reason; the album's others get the change.
    fs::remove(fileNamed("02 "));
    RunResult r = cli("adjust --db 2 --album " + key["Soft Hours"] + " " + common());
    EXPECT_EQ(r.status, 1);
    const auto lines = tabRows(r.output);
    ASSERT_EQ(lines.size(), 5u) << r.output;
    EXPECT_EQ(lines[0][0], "4 tracks: 3 adjusted to +2.0 dB, 1 failed");
    int failed = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i][0] != "failed") continue;
        ++failed;
        ASSERT_EQ(lines[i].size(), 4u);
        EXPECT_EQ(lines[i][2], "First Light");
        EXPECT_NE(lines[i][3].find("(error 1, file error 1)"), std::string::npos) << lines[i][3];
    }
    EXPECT_EQ(failed, 1);
    for (const auto& prefix : {"01 ", "03 ", "04 "}) EXPECT_EQ(exiftoolValues(fileNamed(prefix)).at(0), 631u) << prefix;
}

TEST_F(ProcessingCommandsTest, ForgottenResultsAreAnalysedAgainByTheNextProcess) {
    auto key = keys();
    // Keys in two groups: Soft Hours stays, Loud Single moves to an automatic group.
    moveToNewGroup({key["Loud Single"]}, false);
    for (const std::string& args : {std::string(""), "--all " + key["Morning Fog"], std::string("FFFF0000")}) {
        EXPECT_EQ(cli("forget " + args + " " + common()).status, 2) << args;
        EXPECT_FALSE(lastError().empty());
    }

    ASSERT_EQ(process().status, 0) << lastError();
    const auto files = checksums(false);
    auto writtenNow = [&] {
        std::map<fs::path, std::vector<unsigned long>> now;
        for (const auto& [f, tags] : exiftoolTags()) now[f] = valuesInTags(tags);
        return now;
    };
    const auto written = writtenNow();
    ASSERT_EQ(written.size(), 14u);
    RunResult some = cli("forget " + key["Soft Hours"] + " " + key["Loud Single"] + " " + common());
    ASSERT_EQ(some.status, 0) << lastError();
    const auto lines = tabRows(some.output);
    ASSERT_EQ(lines.size(), 6u) << some.output;
    EXPECT_EQ(lines[0][0], "5 tracks: 5 results forgotten, 0 without a result");
    std::set<std::string> names;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i][0], "forgotten");
        names.insert(lines[i].at(2));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Morning Fog", "First Light", "Tea Steam", "Open Window", "Loud Single"}));
    EXPECT_EQ(checksums(false), files) << "forgetting touches no file";

    // Only those are measured again, and they come to the same values (the
    // values known of them went with the results, so they count as adjusted).
    RunResult again = process();
    ASSERT_EQ(again.status, 0) << lastError();
    EXPECT_EQ(again.output, "14 tracks: 5 analysed, 9 skipped as still valid, 5 adjusted, 9 unchanged, 0 failed\n");
    EXPECT_EQ(writtenNow(), written);

    RunResult all = cli("forget --all " + common());
    ASSERT_EQ(all.status, 0) << lastError();
    EXPECT_EQ(all.output, "14 tracks: 14 results forgotten, 0 without a result\n");
    EXPECT_EQ(cli("forget --all " + common()).output, "14 tracks: 0 results forgotten, 14 without a result\n");
    RunResult last = process();
    ASSERT_EQ(last.status, 0) << lastError();
    EXPECT_EQ(last.output, "14 tracks: 14 analysed, 0 skipped as still valid, 14 adjusted, 0 unchanged, 0 failed\n");
    EXPECT_EQ(writtenNow(), written);
}

TEST_F(ProcessingCommandsTest, RemoveCommentsTakesOutTheMarkerAndKeepsTheRestOfTheComment) {
    auto key = keys();
    // Keys in two groups: City Lights stays, the singles move.
    moveToNewGroup({key["Whisper Single"], key["Loud Single"]}, false);
    const fs::path whisper = fileNamed("13 ");
    const fs::path copy = _dir / "copy.m4a";
    mustRun("ffmpeg -v error -y -i " + quote(whisper.string()) + " -map 0 -c copy -metadata comment='Keep this note' " +
            quote(copy.string()));
    fs::rename(copy, whisper);
    EXPECT_EQ(cli("remove-comments " + common()).status, 2);
    EXPECT_NE(lastError().find("which tracks or albums"), std::string::npos) << lastError();
    EXPECT_EQ(cli("remove-comments FFFF0000 " + common()).status, 2);

    ASSERT_EQ(process().status, 0) << lastError();
    const auto tagsBefore = exiftoolTags();
    ASSERT_EQ(tagsBefore.size(), 14u);
    for (const auto& [f, tags] : tagsBefore) ASSERT_NE(tags.find(kMarker), std::string::npos) << f;
    const auto audio = checksums(true);

    const std::string keyArgs = key["City Lights"] + " " + key["Whisper Single"] + " " + key["Loud Single"];
    RunResult removed = cli("remove-comments " + keyArgs + " " + common());
    ASSERT_EQ(removed.status, 0) << lastError();
    auto lines = tabRows(removed.output);
    ASSERT_EQ(lines.size(), 7u) << removed.output;
    EXPECT_EQ(lines[0][0], "6 tracks: 6 markers removed, 0 without a marker, 0 failed");
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], "removed") << removed.output;
    std::vector<std::string> touched = prefixes(5, 8);
    touched.push_back("12 ");
    touched.push_back("13 ");
    const auto tagsAfter = exiftoolTags();
    for (const auto& [f, tags] : tagsAfter) {
        const bool wasNamed =
            std::any_of(touched.begin(), touched.end(), [&](const std::string& p) { return f.filename().string().rfind(p, 0) == 0; });
        EXPECT_EQ(tags.find(kMarker) == std::string::npos, wasNamed) << f;
        EXPECT_EQ(valuesInTags(tags), valuesInTags(tagsBefore.at(f))) << f << ": the Sound Check values stay";
    }
    EXPECT_NE(tagsAfter.at(whisper).find("Comment                         : Keep this note\n"), std::string::npos)
        << tagsAfter.at(whisper);
    EXPECT_EQ(checksums(true), audio);

    // Nothing left to remove; a track whose file is gone fails with a reason.
    fs::remove(fileNamed("12 "));
    RunResult again = cli("remove-comments " + keyArgs + " " + common());
    EXPECT_EQ(again.status, 1);
    lines = tabRows(again.output);
    ASSERT_EQ(lines.size(), 7u) << again.output;
    EXPECT_EQ(lines[0][0], "6 tracks: 0 markers removed, 5 without a marker, 1 failed");
    for (const auto& cols : lines)
        if (cols[0] == "failed") {
            EXPECT_EQ(cols.at(2), "Loud Single");
            EXPECT_NE(cols.at(3).find("can't be read"), std::string::npos);
        }
}

}  // namespace
