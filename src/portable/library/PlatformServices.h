#pragma once

#include "keloCore/String.h"

#include <filesystem>
#include <string>

// Where things lie on the user's machine, and the few file operations that
// depend on the platform.
class PlatformSpecific {
public:
    enum PathIdentifier {
        // The player's library file.
        PathiTunesLibraryFile = 0,
        // The user's preferences folder for the application, ending with "/".
        PathPreferencesFolder = 1,
        // The application's own data folder, ending with "/"; created when missing.
        PathApplicationSupportFolder = 2,
        // The log file of earlier versions, removed at start-up.
        PathLegacyLogFile = 3,
        // "sonello.log" in the application's own data folder.
        PathLogFile = 4,
    };

    // The path for the identifier; empty when the library file can't be
    // determined. Finding the library file logs how it was found.
    static std::filesystem::path findPath(PathIdentifier identifier);

    struct LibraryFileLocation {
        std::filesystem::path path;  // empty when there is none
        std::string foundThrough;    // how it was found, for the log
    };
    // The library file: the explicit path when one is set, else the
    // environment variable SONELLO_LIBRARY, else the player's default
    // folder ~/Music/iTunes with "iTunes Library.xml" when that exists and
    // "iTunes Music Library.xml" otherwise. Logs nothing.
    static LibraryFileLocation locateLibraryFile();
    // A library file the user chose (command line or preferences); an empty
    // path clears it.
    static void setExplicitLibraryPath(const std::filesystem::path& path);
    static std::filesystem::path explicitLibraryPath();
    // A music folder the user chose as the library (command line or
    // preferences): while one is set, it is the library and no library file
    // is looked for. An empty path clears it.
    static void setExplicitLibraryFolder(const std::filesystem::path& folder);
    static std::filesystem::path explicitLibraryFolder();

    // -1, 0 or +1: the paths with their aliases resolved, compared code unit
    // by code unit (so letter case matters).
    static int comparePaths(const std::filesystem::path& a, const std::filesystem::path& b);
    // Exchanges the two files in one step; false when that is not possible
    // (a file is missing, or the file system can't exchange).
    static bool exchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b);

    static kelo::String appVersion();
    // The language code of the user-interface language.
    static kelo::String appLanguage();

    // The final target of an alias (a symbolic link here; chains are
    // followed), else the path unchanged; also unchanged when the target
    // can't be reached.
    static std::filesystem::path resolveAlias(const std::filesystem::path& path);
    // Resolves aliases in every component of the path.
    static std::filesystem::path resolveAliasesInPath(const std::filesystem::path& path);
};
