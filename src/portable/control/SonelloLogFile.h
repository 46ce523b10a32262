#pragma once

#include <cstdio>
#include <filesystem>

// The log file of one run of the application: the file of earlier versions
// is removed, the log is emptied at every start and every log line goes to
// it (and to `echo`, when given). When it can't be written, the lines go to
// `echo` alone, or nowhere. Closing it (or its end) leaves the lines to
// `echo` at most. One at a time; made before the controller, whose
// constructor writes the launch lines.
class SonelloLogFile {
public:
    // `folder`: where "sonello.log" goes instead of the platform's log file
    // (the file of earlier versions is then left alone: that folder is not
    // the application's).
    SonelloLogFile(const std::filesystem::path& folder, FILE* echo);
    ~SonelloLogFile();
    SonelloLogFile(const SonelloLogFile&) = delete;
    SonelloLogFile& operator=(const SonelloLogFile&) = delete;

    // The log file; empty when it could not be opened.
    const std::filesystem::path& path() const { return _path; }
    // Where it should have been (empty when no folder was found for it).
    const std::filesystem::path& wantedPath() const { return _wantedPath; }
    bool isOpen() const { return _file != nullptr; }

    void close();

private:
    std::filesystem::path _path;
    std::filesystem::path _wantedPath;
    FILE* _file = nullptr;
    FILE* _echo = nullptr;
};
