#pragma once

#include <memory>
#include <string>

// One job at a time on a file in this process. Jobs hold it while they read
// a file's tag, write it and read it back, so that a job of a stopped run
// that still writes a file and a job of the next run (or a manual
// adjustment's final value and a preview still running) never interleave on
// it: the later one waits until the earlier one is done. Only worker threads
// take it; the main thread never waits for it.
class FileWriteLock {
public:
    // Blocks until no other holder has `path`.
    explicit FileWriteLock(const std::string& path);
    ~FileWriteLock();
    FileWriteLock(const FileWriteLock&) = delete;
    FileWriteLock& operator=(const FileWriteLock&) = delete;

    struct Entry;

private:
    std::string _path;
    std::shared_ptr<Entry> _entry;
};
