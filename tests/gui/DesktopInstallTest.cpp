// Installs the build into a temporary prefix with `cmake --install` and checks
// what a desktop needs: the programs, a desktop entry and AppStream metadata
// that their validators accept, and the application icon in the hicolor theme,
// all named by the application id.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The application id, fixed at build time, after which the installed desktop entry, metadata file
// and icons are named.
const std::string appId = SONELLO_BUNDLE_ID;

// Wraps a path in single quotes for the shell and turns each quote inside it into '\'' (close,
// escaped quote, reopen), so spaces and quotes survive; for example it's becomes 'it'\''s'.
std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its exit status and what it printed (both streams).
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::string& command) {
    CommandResult r;
    // Appending 2>&1 sends standard error into the same pipe, so output holds both streams.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // Without a pipe the result keeps status -1 and no output.
    if (!pipe) return r;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    // The status is -1 when the command didn't exit normally, for example when a signal ended it;
    // otherwise it is the exit code.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Reads in binary mode so bytes come back unchanged, which the PNG header check needs.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Width and height from a PNG's header; {0, 0} when it is no PNG.
std::pair<unsigned, unsigned> pngSize(const fs::path& p) {
    const std::string bytes = readFile(p);
    // A PNG starts with its eight-byte signature, then the IHDR chunk's length at offset 8 and its
    // type at 12; fewer than 24 bytes can't hold the width and height that follow.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
    // Reads four bytes as a big-endian number: bytes 00 00 01 00 give 256.
    auto be32 = [&](size_t at) {
        return (unsigned(uint8_t(bytes[at])) << 24) | (unsigned(uint8_t(bytes[at + 1])) << 16) |
               (unsigned(uint8_t(bytes[at + 2])) << 8) | unsigned(uint8_t(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

class DesktopInstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* build = std::getenv("SONELLO_BINARY_DIR");
        ASSERT_NE(build, nullptr);
        buildDir = build;
        // The process id in the name keeps concurrent runs apart, and anything left there from an
        // earlier run is removed first, so stale files can't pass the checks.
        prefix = fs::temp_directory_path() / ("sonello-install-" + std::to_string(::getpid()));
        fs::remove_all(prefix);
        // The install runs once for the whole suite, and its combined output is shown when it
        // fails.
        const CommandResult install = runCommand("cmake --install " + quoted(buildDir) + " --prefix " + quoted(prefix));
        ASSERT_EQ(install.status, 0) << install.output;
    }
    static void TearDownTestSuite() { fs::remove_all(prefix); }

    // Shared by every test of the suite and set once in SetUpTestSuite before any test runs.
    static inline fs::path buildDir, prefix;
};

TEST_F(DesktopInstallTest, ProgramsAreInBin) {
    // access with X_OK gives 0 only when the file exists and may be executed.
    EXPECT_EQ(::access((prefix / "bin/sonello-cli").c_str(), X_OK), 0);
    // The window program once it is built here.
    if (fs::exists(buildDir / "src/gui/sonello")) {
        EXPECT_EQ(::access((prefix / "bin/sonello").c_str(), X_OK), 0);
    }
}

TEST_F(DesktopInstallTest, DesktopEntryIsValidAndNamedByTheApplicationId) {
    const fs::path entry = prefix / "share/applications" / (appId + ".desktop");
    ASSERT_TRUE(fs::is_regular_file(entry));
    const CommandResult check = runCommand("desktop-file-validate " + quoted(entry));
    EXPECT_EQ(check.status, 0) << check.output;
    // Because runCommand merges both streams, any message at all makes this check fail.
    EXPECT_EQ(check.output, "");  // no warnings or hints either
    const std::string text = readFile(entry);
    // The surrounding newlines make the value match a whole line, so a longer value that only
    // starts with the id doesn't count.
    EXPECT_NE(text.find("\nIcon=" + appId + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=sonello\n"), std::string::npos) << text;
}

TEST_F(DesktopInstallTest, AppStreamMetadataIsValidAndPointsAtTheEntry) {
    const fs::path meta = prefix / "share/metainfo" / (appId + ".metainfo.xml");
    ASSERT_TRUE(fs::is_regular_file(meta));
    const CommandResult check = runCommand("appstreamcli validate --no-net " + quoted(meta));
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string text = readFile(meta);
    EXPECT_NE(text.find("<id>" + appId + "</id>"), std::string::npos);
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">" + appId + ".desktop</launchable>"), std::string::npos);
    // SONELLO_VERSION must be a string literal, since it is joined to the neighbouring literals at
    // compile time.
    EXPECT_NE(text.find("<release version=\"" SONELLO_VERSION "\""), std::string::npos);
    EXPECT_NE(text.find("<screenshot type=\"default\">"), std::string::npos);
}

TEST_F(DesktopInstallTest, ApplicationIconInTheHicolorTheme) {
    const fs::path icons = prefix / "share/icons/hicolor";
    const fs::path svg = icons / "scalable/apps" / (appId + ".svg");
    ASSERT_TRUE(fs::is_regular_file(svg));
    EXPECT_NE(readFile(svg).find("<svg"), std::string::npos);
    // The ASSERT below stops at the first missing size and names its path.
    for (unsigned size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const fs::path png = icons / dim / "apps" / (appId + ".png");
        ASSERT_TRUE(fs::is_regular_file(png)) << png;
        // pngSize gives {0, 0} for a file that isn't a PNG, so such a file shows up here as a
        // wrong size.
        EXPECT_EQ(pngSize(png), std::make_pair(size, size)) << png;
    }
}

}  // namespace
