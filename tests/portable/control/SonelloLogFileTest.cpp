// The log file of a run: emptied at start, every line in it (and in the echo),
// and where it can't be written, the echo alone or nothing, without failing.
#include "portable/control/SonelloLogFile.h"

#include "keloCore/DebugLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes, so line endings are compared exactly as written; a file that
// can't be opened yields an empty string.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SonelloLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so test processes running at once use separate
        // folders; removing it first clears what an earlier process with the same id left behind.
        folder = fs::temp_directory_path() / ("sonello-logfile-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        // SonelloLogFile changes the logger's output and the global off flag, so both are reset
        // here to keep them from reaching the next test.
        kelo::Logger::setOutput(nullptr, nullptr);
        kelo::_loggingTurnedOff = false;
        fs::remove_all(folder);
    }
    fs::path folder;
};

TEST_F(SonelloLogFileTest, EmptiedAtStartAndGetsEveryLine) {
    // A line from a "last run" is placed in the file, so the test can show that opening the file
    // empties it.
    std::ofstream(folder / "sonello.log") << "a line of the last run\n";
    // A temporary file stands in as the echo, so the test can read back what was echoed.
    std::FILE* echo = std::tmpfile();
    {
        // The inner scope destroys the log before the file is read.
        SonelloLogFile log(folder, echo);
        ASSERT_TRUE(log.isOpen());
        EXPECT_EQ(log.path(), folder / "sonello.log");
        kelo::Logger::wantedLogger()("first of this run");
        log.close();
        // Once the log is closed, the file takes no more lines, while the echo still does.
        EXPECT_FALSE(log.isOpen());
        // After closing, lines go to the echo only.
        kelo::Logger::wantedLogger()("after closing");
    }
    const std::string text = contents(folder / "sonello.log");
    EXPECT_EQ(text.find("last run"), std::string::npos) << text;
    EXPECT_NE(text.find("first of this run"), std::string::npos) << text;
    EXPECT_EQ(text.find("after closing"), std::string::npos) << text;

    // Writing left the position at the end; rewinding lets the echoed text be read from the start.
    std::rewind(echo);
    std::string echoed(4096, '\0');
    // Reads at most 4096 bytes, then shrinks the string to the count actually read.
    echoed.resize(std::fread(echoed.data(), 1, echoed.size(), echo));
    EXPECT_NE(echoed.find("first of this run"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("after closing"), std::string::npos) << echoed;
    std::fclose(echo);
}

TEST_F(SonelloLogFileTest, AFolderThatCantTakeItFallsBackToTheEchoOrNothing) {
    const fs::path missing = folder / "no" / "such" / "folder";
    std::FILE* echo = std::tmpfile();
    {
        SonelloLogFile log(missing, echo);
        EXPECT_FALSE(log.isOpen());
        // A log that didn't open reports an empty path(), while wantedPath() still gives the file
        // it tried to use.
        EXPECT_TRUE(log.path().empty());
        EXPECT_EQ(log.wantedPath(), missing / "sonello.log");
        kelo::Logger::wantedLogger()("to the echo");
        // An echo is still present, so logging stays on.
        EXPECT_FALSE(kelo::_loggingTurnedOff);
    }
    std::rewind(echo);
    std::string echoed(4096, '\0');
    echoed.resize(std::fread(echoed.data(), 1, echoed.size(), echo));
    EXPECT_NE(echoed.find("to the echo"), std::string::npos) << echoed;
    std::fclose(echo);

    // With neither a file nor an echo, logging is switched off, and the missing folder is not
    // created.
    SonelloLogFile silent(missing, nullptr);
    EXPECT_FALSE(silent.isOpen());
    EXPECT_TRUE(kelo::_loggingTurnedOff);
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
