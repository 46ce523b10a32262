/*
 * Checks the Linux platform services: where the library file is looked for and in what order of
 * priority (explicit path, then the SONELLO_LIBRARY variable, then the default folder under home),
 * how the XDG variables shape the config, data and state folders, how links in paths are resolved
 * and compared, how two files swap contents, and how version and language are reported. Most tests
 * run in the fixture. It makes a fresh temporary root with a home inside it and clears the
 * variables the code reads. It restores those variables and the explicit library path in TearDown,
 * so no test sees another's settings. Library lookups capture stdout, so the log line written
 * during the lookup can be checked along with the returned path.
 */
#include "portable/library/PlatformServices.h"

#include "portable/library/iTunesLibraryAppleMusic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, since the stream buffer then yields no
// characters.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Missing parent folders are created first, so a deep path under the root takes one call; an
// existing file is truncated and replaced.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A temporary home with the XDG variables and SONELLO_LIBRARY under the
// test's control; everything is put back afterwards.
class PlatformServicesLinux : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/sonello-platform-XXXXXX";
        // mkdtemp replaces the XXXXXX in templ itself, and the result is copied into root before
        // templ goes out of scope.
        root = mkdtemp(templ);
        home = root / "home";
        fs::create_directories(home);
        // Each variable the code under test reads is saved (nullopt when unset) and then removed,
        // so a test starts with only HOME set and turns on the others itself.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "SONELLO_LIBRARY", "LANGUAGE", "LC_ALL"}) {
            const char* v = std::getenv(name);
            saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(name);
        }
        // HOME points inside the temporary root, so the default library folder and the XDG
        // fallbacks land in folders the test owns and removes.
        setenv("HOME", home.c_str(), 1);
        // The explicit library path is process-wide and would outlive a test, so it is cleared
        // both here and in TearDown.
        PlatformSpecific::setExplicitLibraryPath({});
    }
    void TearDown() override {
        PlatformSpecific::setExplicitLibraryPath({});
        // Each saved variable gets its old value back, or is unset again when it had none.
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // remove_all also deletes the symlinks the tests made without following them into their
        // targets.
        fs::remove_all(root);
    }
    // findPath for the library file, with the log line it wrote.
    std::pair<fs::path, std::string> findLibrary() {
        // The path finder writes its log line to stdout; flushing C stdio before the capture is
        // read makes sure a buffered line is included.
        testing::internal::CaptureStdout();
        fs::path p = PlatformSpecific::findPath(PlatformSpecific::PathiTunesLibraryFile);
        std::fflush(stdout);
        return {p, testing::internal::GetCapturedStdout()};
    }
    // Only the tail of the log line is built, and tests match it with ends_with, because what the
    // logger puts before the closing bracket isn't fixed here.
    static std::string logLine(const std::string& way, const std::string& path) {
        return "] Sonello found iTunes library path through " + way + "; reading from >>" + path + "<< ...\n";
    }

    fs::path root, home;
    // Old values of the variables cleared in SetUp, keyed by name; nullopt means the variable must
    // be unset again.
    std::map<std::string, std::optional<std::string>> saved;
};

}  // namespace

TEST_F(PlatformServicesLinux, LibraryFileFromTheDefaultFolderPrefersTheCurrentName) {
    fs::path folder = home / "Music" / "iTunes";
    // Nothing there: the older name is still given, and loading will report it missing.
    auto [none, noneLog] = findLibrary();
    // With neither file present, the older name under home/Music/iTunes is still returned and
    // logged as the default fallback.
    EXPECT_EQ(none, folder / "iTunes Music Library.xml");
    EXPECT_TRUE(noneLog.ends_with(logLine("default location fallback", (folder / "iTunes Music Library.xml").string())))
        << noneLog;

    writeFile(folder / "iTunes Music Library.xml", "old");
    EXPECT_EQ(findLibrary().first, folder / "iTunes Music Library.xml");
    // Writing the newer file beside the older one changes the result, so the newer name is tried
    // first and the older one is used only when the newer one is missing.
    writeFile(folder / "iTunes Library.xml", "new");
    auto [both, bothLog] = findLibrary();
    EXPECT_EQ(both, folder / "iTunes Library.xml");
    EXPECT_TRUE(bothLog.ends_with(logLine("default location fallback", (folder / "iTunes Library.xml").string())))
        << bothLog;
}

TEST_F(PlatformServicesLinux, EnvironmentVariableBeatsTheDefaultAndAnExplicitPathBeatsBoth) {
    writeFile(home / "Music" / "iTunes" / "iTunes Library.xml", "default");
    fs::path fromEnv = root / "env" / "Library.xml";
    writeFile(fromEnv, "env");
    // With a default file and the variable both present, the variable's path is returned.
    setenv("SONELLO_LIBRARY", fromEnv.c_str(), 1);
    auto [env, envLog] = findLibrary();
    EXPECT_EQ(env, fromEnv);
    EXPECT_TRUE(envLog.ends_with(logLine("SONELLO_LIBRARY environment variable", fromEnv.string()))) << envLog;

    // An explicit path wins even where no file is (the load then says so).
    fs::path chosen = root / "chosen" / "missing.xml";
    PlatformSpecific::setExplicitLibraryPath(chosen);
    auto [given, givenLog] = findLibrary();
    EXPECT_EQ(given, chosen);
    EXPECT_TRUE(givenLog.ends_with(logLine("explicit library path", chosen.string()))) << givenLog;
    // locateLibraryFile reports in foundThrough the same label that appears in the log line.
    EXPECT_EQ(PlatformSpecific::locateLibraryFile().foundThrough, "explicit library path");

    PlatformSpecific::setExplicitLibraryPath({});
    setenv("SONELLO_LIBRARY", "", 1);  // empty counts as unset
    // With both overrides cleared, the lookup falls back to the default folder and finds the
    // newer-named file written at the start.
    EXPECT_EQ(findLibrary().first, home / "Music" / "iTunes" / "iTunes Library.xml");
}

TEST_F(PlatformServicesLinux, LibraryPathsAreAbsoluteWithLinksResolved) {
    fs::path real = root / "real" / "Lib.xml";
    writeFile(real, "x");
    fs::create_directory_symlink(root / "real", root / "linked");
    // chdir changes the whole process's working directory, so the relative value linked/Lib.xml
    // below is resolved against root.
    ASSERT_EQ(chdir(root.c_str()), 0);
    setenv("SONELLO_LIBRARY", "linked/Lib.xml", 1);
    // The linked folder in the relative path is followed to root/real, so the result is the real,
    // absolute file path.
    EXPECT_EQ(findLibrary().first, real);
    // The default folder may be a link as well, e.g. to another disk.
    unsetenv("SONELLO_LIBRARY");
    fs::create_directories(home / "Music");
    fs::create_directory_symlink(root / "real", home / "Music" / "iTunes");
    // Renaming the file to the newer default name makes it visible through the linked
    // home/Music/iTunes folder.
    fs::rename(real, root / "real" / "iTunes Library.xml");
    EXPECT_EQ(findLibrary().first, root / "real" / "iTunes Library.xml");
    // Going back to / stops later code from resolving relative paths against root, which TearDown
    // removes.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(PlatformServicesLinux, NoHomeMeansNoLibraryPath) {
    unsetenv("HOME");
    // The password database still knows a home for the user; only without
    // both is there no path. Either way nothing crashes and the log says what it found.
    auto [path, log] = findLibrary();
    // Both outcomes are accepted: an empty path must log the no-path marker, and any path returned
    // must end in the older file name.
    if (path.empty())
        EXPECT_TRUE(log.ends_with(logLine("default location fallback", "(no path found!)"))) << log;
    else
        EXPECT_EQ(path.filename(), "iTunes Music Library.xml");
}

TEST_F(PlatformServicesLinux, FoldersFollowTheXDGVariablesAndAreCreated) {
    // SONELLO_BUNDLE_ID and SONELLO_APP_PREFIX come from the build; the test only requires the
    // folders and the legacy log to be named after them.
    const std::string id = SONELLO_BUNDLE_ID;
    // Defaults below home.
    EXPECT_EQ(PlatformSpecific::findPath(PlatformSpecific::PathPreferencesFolder).string(),
              (home / ".config" / id).string() + "/");
    EXPECT_EQ(PlatformSpecific::findPath(PlatformSpecific::PathApplicationSupportFolder).string(),
              (home / ".local/share" / id).string() + "/");
    // The legacy log sits under the state folder and is named from the app prefix, while the
    // current log sits in the data folder.
    EXPECT_EQ(PlatformSpecific::findPath(PlatformSpecific::PathLegacyLogFile),
              home / ".local/state" / id / (std::string(SONELLO_APP_PREFIX) + ".log"));
    EXPECT_EQ(PlatformSpecific::findPath(PlatformSpecific::PathLogFile), home / ".local/share" / id / "sonello.log");
    // Looking up these paths creates the data and state folders as a side effect.
    EXPECT_TRUE(fs::is_directory(home / ".local/share" / id));
    EXPECT_TRUE(fs::is_directory(home / ".local/state" / id));

    // Absolute variables win; relative ones are ignored.
    setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // A relative XDG_STATE_HOME is ignored, so the legacy log stays under home/.local/state.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(PlatformSpecific::findPath(PlatformSpecific::PathPreferencesFolder).string(),
              (root / "cfg" / id).string() + "/");
    EXPECT_EQ(PlatformSpecific::findPath(PlatformSpecific::PathApplicationSupportFolder).string(),
              (root / "data" / id).string() + "/");
    EXPECT_EQ(PlatformSpecific::findPath(PlatformSpecific::PathLogFile), root / "data" / id / "sonello.log");
    EXPECT_EQ(PlatformSpecific::findPath(PlatformSpecific::PathLegacyLogFile).parent_path(), home / ".local/state" / id);
    // The new data and config folders exist after the lookups, so folder creation follows the
    // variables too.
    EXPECT_TRUE(fs::is_directory(root / "data" / id));
    EXPECT_TRUE(fs::is_directory(root / "cfg" / id));
}

TEST_F(PlatformServicesLinux, ResolveAliasesFollowsLinkChainsInEveryComponent) {
    // The tree holds a two-step chain (hop1 is a relative link to hop2, which links to target), a
    // file link inside target, a dangling link and a two-link loop.
    fs::create_directories(root / "target" / "inner");
    writeFile(root / "target" / "inner" / "song.mp3", "x");
    fs::create_directory_symlink(root / "target", root / "hop2");
    fs::create_directory_symlink("hop2", root / "hop1");  // relative link, chained
    fs::create_symlink("inner/song.mp3", root / "target" / "song-link");
    fs::create_symlink(root / "nowhere", root / "dangling");
    fs::create_symlink(root / "loop-b", root / "loop-a");
    fs::create_symlink(root / "loop-a", root / "loop-b");

    // Links are followed in every component; a missing tail keeps its name under the resolved
    // folder (hop1/missing.mp3 becomes target/missing.mp3); dangling, looping and nonexistent
    // paths, as well as / and the empty path, come back unchanged.
    struct Case {
        fs::path in, out;
    } cases[] = {
        {"/", "/"},
        {root / "target" / "inner" / "song.mp3", root / "target" / "inner" / "song.mp3"},
        {root / "hop1" / "inner" / "song.mp3", root / "target" / "inner" / "song.mp3"},
        {root / "hop1", root / "target"},
        {root / "hop1" / "song-link", root / "target" / "inner" / "song.mp3"},
        {root / "hop1" / "missing.mp3", root / "target" / "missing.mp3"},
        {root / "dangling", root / "dangling"},
        {root / "loop-a", root / "loop-a"},
        {root / "no" / "such" / "file", root / "no" / "such" / "file"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PlatformSpecific::resolveAliasesInPath(c.in), c.out) << c.in;
    // resolveAlias follows hop1's chain to target and returns a path without links as it is.
    EXPECT_EQ(PlatformSpecific::resolveAlias(root / "hop1"), root / "target");
    EXPECT_EQ(PlatformSpecific::resolveAlias(root / "target"), root / "target");
}

TEST_F(PlatformServicesLinux, ComparePathsResolvesLinksAndKeepsCase) {
    writeFile(root / "Music" / "Song.mp3", "x");
    fs::create_directory_symlink(root / "Music", root / "Alias");
    // Both paths reach the same file once Alias is resolved, so the result is 0.
    EXPECT_EQ(PlatformSpecific::comparePaths(root / "Alias" / "Song.mp3", root / "Music" / "Song.mp3"), 0);
    // Case is kept: song.mp3 and Song.mp3 compare unequal.
    EXPECT_NE(PlatformSpecific::comparePaths(root / "Music" / "song.mp3", root / "Music" / "Song.mp3"), 0);
    // The result is exactly -1 or 1, even for paths that don't exist.
    EXPECT_EQ(PlatformSpecific::comparePaths("/a/b", "/a/c"), -1);
    EXPECT_EQ(PlatformSpecific::comparePaths("/a/c", "/a/b"), 1);
    // UTF-16 order: a character outside the Basic Multilingual Plane (surrogates)
    // sorts before U+FFFD, unlike in UTF-8 byte order.
    EXPECT_EQ(PlatformSpecific::comparePaths("/x/\xF0\x9F\x8E\xB5", "/x/\xEF\xBF\xBD"), -1);
}

TEST_F(PlatformServicesLinux, ExchangeFilesSwapsContentsBothWays) {
    // Swapping twice with the arguments reversed restores the originals.
    fs::path a = root / "a.plist", b = root / "a.plist.tmp";
    writeFile(a, "old");
    writeFile(b, "new");
    ASSERT_TRUE(PlatformSpecific::exchangeFiles(a, b));
    EXPECT_EQ(readFile(a), "new");
    EXPECT_EQ(readFile(b), "old");
    ASSERT_TRUE(PlatformSpecific::exchangeFiles(b, a));
    EXPECT_EQ(readFile(a), "old");
    EXPECT_EQ(readFile(b), "new");

    // A missing file on either side: nothing changes.
    fs::path missing = root / "missing";
    // When either side is missing the call returns false, neither file changes, and the missing
    // name isn't created.
    EXPECT_FALSE(PlatformSpecific::exchangeFiles(a, missing));
    EXPECT_FALSE(PlatformSpecific::exchangeFiles(missing, b));
    EXPECT_EQ(readFile(a), "old");
    EXPECT_EQ(readFile(b), "new");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(PlatformServicesLinux, VersionAndLanguage) {
    EXPECT_EQ(PlatformSpecific::appVersion().stdString(), "3.9.0");
    // LANGUAGE is emptied on each pass so only LC_ALL decides: en_US.UTF-8 gives en, de_DE.UTF-8
    // gives de, and the C locale falls back to en.
    for (const auto& [lang, code] : {std::pair{"en_US.UTF-8", "en"}, {"de_DE.UTF-8", "de"}, {"C", "en"}}) {
        setenv("LANGUAGE", "", 1);
        setenv("LC_ALL", lang, 1);
        EXPECT_EQ(PlatformSpecific::appLanguage().stdString(), code) << lang;
    }
}

// available() must report false on this platform.
TEST(iTunesLibraryAppleMusic, NotAvailableOnLinux) { EXPECT_FALSE(iTunesLibraryAppleMusic::available()); }
