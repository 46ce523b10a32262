// sonello-cli --folder: a generated music folder as the library, processed end
// to end and checked from the outside (exiftool for the values, ffmpeg for the
// audio), with files added, changed and removed between runs.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

using namespace clitest;

namespace {

// The demo library's outside readers, without the demo library itself.
class FolderCommandTest : public DemoLibraryTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (HasFatalFailure()) return;
        _music = _dir / "My Music";
        fs::create_directories(_music / "Album #1");
        // Three levels, so that the changes differ.
        encode("Album #1/01 first.mp3", "-c:a libmp3lame -b:a 128k -metadata album=One -metadata track=1/2", -20);
        encode("Album #1/02 100% second.mp3", "-c:a libmp3lame -b:a 128k -metadata album=One -metadata track=2/2", -8);
        encode("odd  name.m4a", "-c:a aac -b:a 128k", -14);
        encode("caf\xe9.aiff", "-c:a pcm_s16be", -10);
        encode("lossless.flac", "-c:a flac", -16);
        encode("vorbis.ogg", "-c:a libvorbis", -12);
        writeFile(_music / "empty.mp3", "");
        writeFile(_music / "cover.jpg", "not audio");
        fs::create_directory_symlink(_music, _music / "Album #1" / "loop");
    }

    void encode(const std::string& name, const std::string& options, int gainDB, double seconds = 1.0) {
        const fs::path out = _music / name;
        mustRun("ffmpeg -nostdin -v error -y -f lavfi -i " +
                quote("sine=f=440:d=" + std::to_string(seconds) + ",volume=" + std::to_string(gainDB) + "dB") +
                " -ac 2 -ar 44100 " + options + " " + quote(out.string()) + " 2>&1");
    }

    std::string common() {
        return "--quiet --folder " + quote(_music.string()) + " --state-dir " + quote((_dir / "state").string());
    }

    std::vector<fs::path> files() {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(_music))
            if (fs::is_regular_file(e.path()) && !fs::is_symlink(e.path()) && e.path().extension() != ".jpg") out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::map<fs::path, std::string> checksums(bool audioOnly) {
        std::map<fs::path, std::string> sums;
        for (const auto& f : files())
            if (fs::file_size(f) > 0)
                sums[f] = audioOnly ? audioChecksum(f) : mustRun("md5sum < " + quote(f.string()));
        return sums;
    }
    // Persistent ID by track name (the file name without its extension:
    // the files have no titles), from `library --tracks`.
    std::map<std::string, std::string> ids() {
        RunResult listed = cli("library --folder " + quote(_music.string()) + " --state-dir " +
                               quote((_dir / "state").string()) + " --tracks");
        EXPECT_EQ(listed.status, 0) << lastError();
        std::map<std::string, std::string> out;
        for (const auto& row : tabRows(listed.output))
            if (row.size() >= 5) out[row[4]] = row[0];
        return out;
    }

    fs::path _music;
};

TEST_F(FolderCommandTest, ProcessLevelsTheFolderAndASecondRunWritesNothing) {
    const auto audio = checksums(true);
    RunResult first = cli("process " + common());
    // The empty file fails (its error is listed), the rest is levelled.
    EXPECT_EQ(first.status, 1) << lastError();
    const auto rows = tabRows(first.output);
    ASSERT_EQ(rows.size(), 2u) << first.output;
    // FLAC and Ogg Vorbis get no Sound Check value, but their new ReplayGain
    // tags level them: every readable file counts as adjusted.
    EXPECT_EQ(rows[0][0], "7 tracks: 6 analysed, 0 skipped as still valid, 6 adjusted, 0 unchanged, 1 failed");
    ASSERT_GE(rows[1].size(), 4u);
    EXPECT_EQ(rows[1][0], "failed");
    EXPECT_EQ(rows[1][2], "empty");
    EXPECT_NE(rows[1][3].find("empty"), std::string::npos);

    // Sound Check where the format has it, none in FLAC and Ogg Vorbis; the
    // audio of every file stays the same.
    std::map<std::string, double> changes;
    for (const auto& f : files()) {
        if (fs::file_size(f) == 0) continue;
        SCOPED_TRACE(f.filename().string());
        const auto values = exiftoolValues(f);
        const std::string ext = f.extension().string();
        // Every track reached the adjustment: ReplayGain tags in all of them.
        std::string tags = mustRun("ffprobe -v error -show_entries format_tags:stream_tags -of flat " + quote(f.string()));
        std::transform(tags.begin(), tags.end(), tags.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        EXPECT_NE(tags.find("REPLAYGAIN_TRACK_GAIN"), std::string::npos) << tags;
        if (ext == ".flac" || ext == ".ogg") {
            EXPECT_TRUE(values.empty());
        } else {
            ASSERT_EQ(values.size(), 10u);
            changes[f.filename().string()] = changeOf(values);
        }
    }
    EXPECT_EQ(checksums(true), audio);
    // Louder files are turned down more: -20 dB, -14, -10 and -8 dB sources.
    EXPECT_GT(changes.at("01 first.mp3"), changes.at("odd  name.m4a"));
    EXPECT_GT(changes.at("odd  name.m4a"), changes.at("caf\xe9.aiff"));
    EXPECT_GT(changes.at("caf\xe9.aiff"), changes.at("02 100% second.mp3"));

    // The files it wrote are known as they are now: no tags are read again
    // (only the empty file is tried again).
    RunResult scanned = cli("library --folder " + quote(_music.string()) + " --state-dir " + quote((_dir / "state").string()));
    EXPECT_NE(scanned.output.find("tags read: 1 "), std::string::npos) << scanned.output;

    // Nothing changed: nothing is analysed or written.
    const auto bytes = checksums(false);
    auto modified = [](const fs::path& f) {
        struct stat st {};
        ::stat(f.c_str(), &st);
        return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    };
    std::map<fs::path, std::string> times;
    for (const auto& f : files()) times[f] = modified(f);
    RunResult second = cli("process " + common());
    EXPECT_EQ(tabRows(second.output).at(0).at(0),
              "7 tracks: 0 analysed, 6 skipped as still valid, 0 adjusted, 6 unchanged, 1 failed");
    EXPECT_EQ(checksums(false), bytes);
    for (const auto& f : files()) EXPECT_EQ(modified(f), times[f]) << f;
}

TEST_F(FolderCommandTest, AddedChangedAndRemovedFilesBetweenRuns) {
    const auto before = ids();
    ASSERT_EQ(before.size(), 7u);
    ASSERT_EQ(cli("process " + common()).status, 1) << lastError();

    fs::remove(_music / "vorbis.ogg");
    encode("Album #1/03 new.mp3", "-c:a libmp3lame -b:a 128k -metadata album=One", -12);
    // Another file at the same path: another bit rate and length.
    encode("odd  name.m4a", "-c:a aac -b:a 96k", -14, 2.0);

    const auto after = ids();
    EXPECT_EQ(after.size(), 7u);
    EXPECT_FALSE(after.count("vorbis"));
    EXPECT_TRUE(after.count("caf\xEF\xBF\xBD"));
    for (const auto& [name, id] : after) {
        if (name != "03 new") {
            EXPECT_EQ(id, before.at(name)) << name;
        }
    }

    RunResult third = cli("process " + common());
    EXPECT_EQ(tabRows(third.output).at(0).at(0),
              "7 tracks: 2 analysed, 4 skipped as still valid, 2 adjusted, 4 unchanged, 1 failed");
    EXPECT_EQ(exiftoolValues(_music / "Album #1/03 new.mp3").size(), 10u);
}

TEST_F(FolderCommandTest, LibraryListsTheFolderAndItsUnreadableFiles) {
    RunResult shown = cli("--folder " + quote(_music.string()) + " library --state-dir " + quote((_dir / "state").string()));
    ASSERT_EQ(shown.status, 0) << lastError();
    EXPECT_NE(shown.output.find("music folder: " + _music.string() + "\n"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("tracks: 7\n"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("unreadable file: " + (_music / "empty.mp3").string() + ": the file is empty\n"),
              std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("links skipped: 1 "), std::string::npos) << shown.output;

    // The second scan takes the tags from the cache (the empty file is tried again).
    RunResult again = cli("library --folder " + quote(_music.string()) + " --state-dir " + quote((_dir / "state").string()));
    EXPECT_NE(again.output.find("tags read: 1 "), std::string::npos) << again.output;
}

TEST_F(FolderCommandTest, UsageErrors) {
    struct Case {
        std::string args, message;
    };
    const Case cases[] = {
        {"process --folder " + quote((_music / "vorbis.ogg").string()), "is no folder"},
        {"process --folder " + quote((_dir / "missing").string()), "is no folder"},
        {"process --folder " + quote(_music.string()) + " --library x.xml", "can't be used together"},
        {"albums --folder", "needs a path"},
    };
    for (const Case& c : cases) {
        RunResult r = cli(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(lastError().find(c.message), std::string::npos) << c.args << ": " << lastError();
    }
}

}  // namespace
