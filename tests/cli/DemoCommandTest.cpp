// sonello-cli demo, run as a program: the generated library must be one the
// rest of the program reads like a real one.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace clitest;

namespace {

class DemoCommandTest : public CliTest {};

TEST_F(DemoCommandTest, MakesALibraryThatLoadsWithPlayableFilesOfDifferentLoudness) {
    const fs::path folder = _dir / "demo folder";
    RunResult made = cli("demo --make-only --folder " + quote(folder.string()));
    ASSERT_EQ(made.status, 0) << readFile(_dir / "stderr.txt");
    const std::string libraryPath = (folder / "Demo Library.xml").string();
    EXPECT_EQ(made.output, libraryPath + "\n");

    // The library command lists every track with a file that exists.
    RunResult listing = cli("library --tracks --library " + quote(libraryPath));
    ASSERT_EQ(listing.status, 0) << readFile(_dir / "stderr.txt");
    std::map<std::string, std::vector<std::string>> albums;  // album -> files
    std::vector<std::string> files;
    for (const auto& cols : tabRows(listing.output)) {
        ASSERT_EQ(cols.size(), 6u);
        EXPECT_TRUE(fs::exists(cols[5])) << cols[5];
        files.push_back(cols[5]);
        if (!cols[2].empty()) albums[cols[2]].push_back(cols[5]);
    }
    ASSERT_EQ(files.size(), 14u);
    EXPECT_EQ(albums.size(), 3u);

    // Each format is what its name says, at 44100 Hz stereo.
    std::map<std::string, std::string> codecOf{{".mp3", "mp3"}, {".m4a", "aac"}, {".aiff", "pcm_s16be"}};
    std::map<std::string, int> formats;
    for (const auto& file : files) {
        const std::string ext = fs::path(file).extension().string();
        ASSERT_TRUE(codecOf.count(ext)) << file;
        ++formats[ext];
        EXPECT_EQ(mustRun("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                          "-of csv=p=0 " + quote(file)),
                  codecOf[ext] + ",44100,2\n")
            << file;
    }
    EXPECT_EQ(formats.size(), 3u);

    // The albums are far apart in loudness: the quietest album needs much
    // more gain than the loudest.
    std::map<std::string, double> gainOf;
    RunResult analyzed = cli("analyze --csv " + [&] {
        std::string all;
        for (const auto& f : files) all += quote(f) + " ";
        return all;
    }());
    ASSERT_EQ(analyzed.status, 0) << readFile(_dir / "stderr.txt");
    double lowest = 1e9, highest = -1e9;
    for (const auto& [album, albumFiles] : albums) {
        double sum = 0;
        for (const auto& f : albumFiles) {
            const size_t at = analyzed.output.find(f);
            ASSERT_NE(at, std::string::npos) << f;
            const size_t comma = analyzed.output.find(',', at + f.size());
            sum += std::stod(analyzed.output.substr(comma + 1));
        }
        const double mean = sum / double(albumFiles.size());
        lowest = std::min(lowest, mean);
        highest = std::max(highest, mean);
    }
    EXPECT_GT(highest - lowest, 12.0);
}

TEST_F(DemoCommandTest, ASecondDemoMakesTheFilesAnewAndAnUnwritableFolderFails) {
    const fs::path folder = _dir / "demo";
    ASSERT_EQ(cli("demo --make-only --folder " + quote(folder.string())).status, 0);
    const fs::path file = folder / "12 Loud Single.mp3";
    const std::string original = readFile(file);
    writeFile(file, "changed since");
    ASSERT_EQ(cli("demo --make-only --folder " + quote(folder.string())).status, 0);
    EXPECT_EQ(readFile(file), original);
    EXPECT_TRUE(fs::is_empty(folder) == false);
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();

    // A folder under a regular file can't be made.
    writeFile(_dir / "plain", "x");
    RunResult failed = cli("demo --make-only --folder " + quote((_dir / "plain" / "demo").string()));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(readFile(_dir / "stderr.txt").find("can't create"), std::string::npos);
}

}  // namespace
