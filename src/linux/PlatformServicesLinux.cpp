// Where things lie on Linux: the XDG base directories for the application's
// own folders, symbolic links in place of aliases, and renameat2 for the
// atomic exchange.
#include "portable/library/PlatformServices.h"

#include "keloCore/DebugLog.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex gExplicitLibraryPathMutex;
fs::path gExplicitLibraryPath;
fs::path gExplicitLibraryFolder;

fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::path();
}

// An XDG base directory: the variable when it holds an absolute path (the
// base-directory rules say to ignore relative ones), else the default below home.
fs::path xdgFolder(const char* variable, const char* defaultBelowHome) {
    const char* value = std::getenv(variable);
    if (value && *value == '/') return fs::path(value);
    fs::path home = homeFolder();
    if (home.empty()) return fs::path();
    return home / defaultBelowHome;
}

fs::path withTrailingSlash(fs::path p) {
    if (!p.native().empty() && p.native().back() != '/') p += "/";
    return p;
}

// The application's folder inside a base directory, created when missing
// (a failure shows later, when a file is written there).
fs::path applicationFolder(const char* variable, const char* defaultBelowHome) {
    fs::path base = xdgFolder(variable, defaultBelowHome);
    if (base.empty()) return fs::path();
    fs::path folder = base / SONELLO_BUNDLE_ID;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return withTrailingSlash(folder);
}

fs::path absoluteFrom(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

}  // namespace

void PlatformSpecific::setExplicitLibraryPath(const fs::path& path) {
    std::lock_guard lock(gExplicitLibraryPathMutex);
    gExplicitLibraryPath = path;
}

fs::path PlatformSpecific::explicitLibraryPath() {
    std::lock_guard lock(gExplicitLibraryPathMutex);
    return gExplicitLibraryPath;
}

void PlatformSpecific::setExplicitLibraryFolder(const fs::path& folder) {
    std::lock_guard lock(gExplicitLibraryPathMutex);
    gExplicitLibraryFolder = folder;
}

fs::path PlatformSpecific::explicitLibraryFolder() {
    std::lock_guard lock(gExplicitLibraryPathMutex);
    return gExplicitLibraryFolder;
}

PlatformSpecific::LibraryFileLocation PlatformSpecific::locateLibraryFile() {
    // A path the user gave wins even when nothing is there: loading then
    // reports the missing file instead of quietly reading another library.
    fs::path explicitPath = explicitLibraryPath();
    if (!explicitPath.empty())
        return {resolveAliasesInPath(absoluteFrom(explicitPath)), "explicit library path"};
    const char* fromEnvironment = std::getenv("SONELLO_LIBRARY");
    if (fromEnvironment && *fromEnvironment)
        return {resolveAliasesInPath(absoluteFrom(fs::path(fromEnvironment))), "SONELLO_LIBRARY environment variable"};

    fs::path home = homeFolder();
    if (home.empty()) return {fs::path(), "default location fallback"};
    fs::path folder = home / "Music" / "iTunes";
    fs::path current = resolveAliasesInPath(folder / "iTunes Library.xml");
    std::error_code ec;
    if (fs::exists(current, ec)) return {current, "default location fallback"};
    return {resolveAliasesInPath(folder / "iTunes Music Library.xml"), "default location fallback"};
}

fs::path PlatformSpecific::findPath(PathIdentifier identifier) {
    switch (identifier) {
    case PathiTunesLibraryFile: {
        LibraryFileLocation location = locateLibraryFile();
        if (location.path.empty())
            kelo::Logger::wantedLogger()("Sonello found iTunes library path through %s; reading from >>%s<< ...",
                                         location.foundThrough.c_str(), "(no path found!)");
        else
            kelo::Logger::wantedLogger()("Sonello found iTunes library path through %s; reading from >>%@<< ...",
                                         location.foundThrough.c_str(), kelo::String(location.path));
        return location.path;
    }
    case PathPreferencesFolder:
        // Created too, unlike on a system whose preferences folder always
        // exists, so that the preferences file can be written at once.
        return applicationFolder("XDG_CONFIG_HOME", ".config");
    case PathApplicationSupportFolder:
        return applicationFolder("XDG_DATA_HOME", ".local/share");
    case PathLegacyLogFile: {
        fs::path folder = applicationFolder("XDG_STATE_HOME", ".local/state");
        if (folder.empty()) return fs::path();
        return folder / (std::string(SONELLO_APP_PREFIX) + ".log");
    }
    case PathLogFile: {
        fs::path folder = applicationFolder("XDG_DATA_HOME", ".local/share");
        if (folder.empty()) return fs::path();
        return folder / "sonello.log";
    }
    }
    return fs::path();
}

int PlatformSpecific::comparePaths(const fs::path& a, const fs::path& b) {
    kelo::String ra(resolveAliasesInPath(a)), rb(resolveAliasesInPath(b));
    int r = ra.compare(rb, 0);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool PlatformSpecific::exchangeFiles(const fs::path& a, const fs::path& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

kelo::String PlatformSpecific::appVersion() { return kelo::String(SONELLO_VERSION); }

kelo::String PlatformSpecific::appLanguage() { return kelo::String::localized("MyLanguage"); }

fs::path PlatformSpecific::resolveAlias(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    // The final target of the chain; a dangling link or a loop keeps the path.
    fs::path target = fs::canonical(path, ec);
    return ec ? path : target;
}

fs::path PlatformSpecific::resolveAliasesInPath(const fs::path& path) {
    if (path.empty()) return path;
    fs::path parent = path.parent_path();
    if (parent.native().size() > 1) parent = resolveAliasesInPath(parent);
    fs::path joined = parent.empty() ? path.filename() : parent / path.filename();
    return resolveAlias(joined);
}
