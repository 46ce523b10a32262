#pragma once

#include "keloCore/Dictionary.h"

#include <cstddef>
#include <filesystem>
#include <sys/types.h>

namespace kelo {
class Data;
}

// Writes a file so that it is never seen half-written: the bytes go to the
// temporary file "<path>.tmp", are flushed to disk, and only then is the
// temporary file exchanged with the file at <path> in one step. When any
// step fails the file at <path> stays as it was, the temporary file is
// removed, the failure is logged and reported, so that the caller can keep
// its changes and try again later.
//
// A symbolic link at <path> is written through: the file it leads to is
// replaced and the link stays. Something other than a file there (a folder)
// is never replaced: the save fails.
//
//   SafeSave save(path);               // begins: removes a leftover .tmp
//   bool ok = save.write(data) && save.end();
class SafeSave {
public:
    explicit SafeSave(std::filesystem::path path);
    // Removes the temporary file unless end() put it in place.
    ~SafeSave();
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    const std::filesystem::path& path() const { return _path; }
    const std::filesystem::path& temporaryPath() const { return _temporaryPath; }

    // Writes the bytes as the whole temporary file and flushes it to disk.
    // May be called once; false (logged) when anything fails.
    bool write(const void* bytes, size_t length);
    bool write(const kelo::Data& data);

    // Puts the written temporary file in place and flushes the folder.
    // False when nothing was written or the file could not be put in place;
    // the file at path() is then unchanged.
    bool end();

    // Begins, writes and ends in one call.
    static bool saveData(const std::filesystem::path& path, const kelo::Data& data);

    // The temporary path for a target: the target followed by ".tmp".
    static std::filesystem::path temporaryPathFor(const std::filesystem::path& path);

    // Test hooks standing in for write(2) and fsync(2) on the temporary
    // file, to inject a full disk or an I/O error. Null restores the system
    // calls.
    using WriteFunction = ssize_t (*)(int fd, const void* bytes, size_t length);
    using SyncFunction = int (*)(int fd);
    static void setWriteFunctionForTesting(WriteFunction function);
    static void setSyncFunctionForTesting(SyncFunction function);

private:
    void _privateRemoveTemporaryFile();

    std::filesystem::path _path;
    std::filesystem::path _temporaryPath;
    bool _written = false;
    bool _ended = false;
};

// The file to read for a path written by SafeSave: the path itself, unless
// nothing exists there and its temporary file does (a save that was stopped
// after writing the temporary file, before it was put in place).
std::filesystem::path SafeLoad(const std::filesystem::path& path);

// What reading a file written by SafeSave found.
struct SafeLoadedDictionary {
    // The dictionary in the file; null when there is none to use.
    kelo::MutableDictionary dictionary;
    // Where a file that could not be read was moved, so that a new one can
    // be written without losing it; empty when nothing was moved.
    std::filesystem::path setAside;
    // The dictionary came from the temporary file of a save that was stopped
    // before it was put in place (it is now in place).
    bool recovered = false;
    // Something other than a file (a folder) is at the path, or an unreadable
    // file that could not be moved aside: nothing was read, and it must not
    // be replaced (SafeSave refuses a folder by itself).
    bool notAFile = false;
};

// Reads the property-list dictionary at `path` (following links). A file
// that is not a readable dictionary is moved aside to its name plus the date
// and time ("<path>.damaged-YYYYMMDD-HHMMSS") and logged. With no file at
// all, a complete temporary file of an interrupted save is put in place and
// used. `what` names the file in the log.
SafeLoadedDictionary SafeLoadDictionary(const std::filesystem::path& path, const char* what);

// The file a chain of symbolic links at `path` leads to (the path itself
// when it is no link); a dangling link gives the missing target.
std::filesystem::path SafeSaveTarget(const std::filesystem::path& path);

// Moves a file from where an earlier version kept it: when nothing exists at
// `path` and a file exists at `legacyPath`, it is renamed (or, across file
// systems, copied and then removed). False when a file was to be moved and
// could not be (logged); the legacy file then stays where it was.
bool MigrateFileFromLegacyPath(const std::filesystem::path& path, const std::filesystem::path& legacyPath);
