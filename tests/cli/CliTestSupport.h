#pragma once
// What the tests of sonello-cli share: where the built program is, the
// environment each run gets (so that nothing of the machine's setup or the
// user's home leaks in), and reading its tab-separated output.
#include "../portable/soundcheck/TagFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace clitest {

using namespace tagfixtures;

// The built program (tests run after the sonello-cli target is built).
inline fs::path cliPath() {
    const char* binaryDir = std::getenv("SONELLO_BINARY_DIR");
    return fs::path(binaryDir ? binaryDir : SONELLO_TEST_BINARY_DIR) / "sonello-cli";
}

// The start of a command line that runs the program: a fixed language,
// `home` as the home folder and no library or folders from the environment.
// Ends with a blank; the arguments follow.
inline std::string cliCommand(const fs::path& home) {
    return "env -u SONELLO_LIBRARY -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME=" +
           quote(home.string()) + " LANGUAGE=en LANG=C.UTF-8 LC_ALL=C.UTF-8 " + quote(cliPath().string()) + " ";
}

// Tab-separated columns of each line.
inline std::vector<std::vector<std::string>> tabRows(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        std::istringstream l(line);
        for (std::string c; std::getline(l, c, '\t');) cols.push_back(c);
        out.push_back(cols);
    }
    return out;
}

// A test that runs the program; standard error of the last run is kept.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(cliPath())) << cliPath() << " is missing: build the sonello-cli target first";
    }
    RunResult cli(const std::string& args) {
        return run(cliCommand(_dir.path()) + args + " 2>" + quote((_dir / "stderr.txt").string()) + " </dev/null");
    }
    std::string lastError() { return readFile(_dir / "stderr.txt"); }

    TempDir _dir;
};

// The demo's generated library (14 tracks: three albums and singles, in
// MP3, M4A and AIFF) with the state in the test's folder, and what outside
// tools read from its files.
class DemoLibraryTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (HasFatalFailure()) return;
        _folder = _dir / "demo";
        RunResult made = cli("demo --make-only --folder " + quote(_folder.string()));
        ASSERT_EQ(made.status, 0) << lastError();
        _library = _folder / "Demo Library.xml";
        for (const auto& entry : fs::directory_iterator(_folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".mp3" || ext == ".m4a" || ext == ".aiff") _files.push_back(entry.path());
        }
        std::sort(_files.begin(), _files.end());
        ASSERT_EQ(_files.size(), 14u);
    }
    std::string common() {
        return "--quiet --library " + quote(_library.string()) + " --state-dir " + quote((_dir / "state").string());
    }
    RunResult process(const std::string& extra = "") { return cli("process " + common() + " " + extra); }

    // The demo's file whose name begins with `prefix` ("02 ").
    fs::path fileNamed(const std::string& prefix) {
        for (const auto& f : _files)
            if (f.filename().string().rfind(prefix, 0) == 0) return f;
        ADD_FAILURE() << "no demo file " << prefix;
        return fs::path();
    }

    // Everything exiftool finds in each of the demo's files that exist, the
    // comments included, from one run of it.
    std::map<fs::path, std::string> exiftoolTags() {
        std::string files;
        for (const auto& f : _files)
            if (fs::exists(f)) files += " " + quote(f.string());
        std::map<fs::path, std::string> out;
        if (files.empty()) return out;
        std::istringstream all(run("exiftool -a -u" + files).output);
        std::string* current = nullptr;
        for (std::string line; std::getline(all, line);) {
            if (line.rfind("======== ", 0) == 0)
                current = &out[fs::path(line.substr(9))];
            else if (current)
                *current += line + "\n";
        }
        return out;
    }
    // The ten values in exiftool's output for a file: an ID3 comment
    // "(iTunNORM) 0000..." or the MP4 item "Volume Normalization" (hex
    // without leading zeros). Empty when there is none.
    static std::vector<unsigned long> valuesInTags(const std::string& tags) {
        std::istringstream out(tags);
        for (std::string line; std::getline(out, line);) {
            if (line.find("iTunNORM") == std::string::npos && line.find("Volume Normalization") == std::string::npos)
                continue;
            std::string text = line.substr(line.find(':') + 1);
            const size_t marker = text.find("(iTunNORM)");
            if (marker != std::string::npos) text = text.substr(marker + 10);
            std::vector<unsigned long> values;
            std::istringstream in(text);
            for (std::string v; in >> v;) values.push_back(std::stoul(v, nullptr, 16));
            if (values.size() == 10) return values;
        }
        return {};
    }
    std::vector<unsigned long> exiftoolValues(const fs::path& file) {
        return valuesInTags(mustRun("exiftool -a -u " + quote(file.string())));
    }
    // The change in dB that values 0 and 1 carry.
    static double changeOf(const std::vector<unsigned long>& values) {
        return -10.0 * std::log10(double(values.at(0)) / 1000.0);
    }
    // The audio checksums (`audioOnly`) or those of the whole files.
    std::map<fs::path, std::string> checksums(bool audioOnly) {
        std::map<fs::path, std::string> sums;
        for (const auto& f : _files)
            if (fs::exists(f)) sums[f] = audioOnly ? audioChecksum(f) : mustRun("md5sum < " + quote(f.string()));
        return sums;
    }

    fs::path _folder, _library;
    std::vector<fs::path> _files;
};

}  // namespace clitest
