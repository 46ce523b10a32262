#pragma once

#include <filesystem>
#include <optional>
#include <sys/stat.h>

// A file's access and modification times, taken before a tag write and put
// back after it when the user wants the files' times kept. The change time
// can't be set, so it still tells that the file was written.
class FileTimes {
public:
    // The times of the file at `path` now; nothing when it can't be read.
    static std::optional<FileTimes> of(const std::filesystem::path& path);
    // Sets the file at `path` (the replacement the write made, if it made
    // one) to these times. False when that failed.
    bool applyTo(const std::filesystem::path& path) const;

    const struct timespec& accessed() const { return _accessed; }
    const struct timespec& modified() const { return _modified; }

private:
    struct timespec _accessed = {};
    struct timespec _modified = {};
};

// Puts the times of a file back when it goes, if `enabled`: one per write
// route, built before its first write and ended after its last one.
class FileTimesKeeper {
public:
    FileTimesKeeper(const std::filesystem::path& path, bool enabled);
    // With the times taken earlier (before the run first read the file,
    // since a read may set the access time); the file's times now when
    // `earlier` is empty or the file was modified since.
    FileTimesKeeper(const std::filesystem::path& path, bool enabled, const std::optional<FileTimes>& earlier);
    ~FileTimesKeeper() { restore(); }
    FileTimesKeeper(const FileTimesKeeper&) = delete;
    FileTimesKeeper& operator=(const FileTimesKeeper&) = delete;
    // Puts the times back now (once); true when there was nothing to do.
    bool restore();
    // Nothing was written: the file's times are left alone.
    void dismiss() { _times.reset(); }

private:
    std::filesystem::path _path;
    std::optional<FileTimes> _times;
};
