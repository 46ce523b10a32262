#pragma once

#include "portable/soundcheck/FileWriteFailure.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>

// Rewrites an audio file so that no failure and no kill can leave it damaged.
//
// Writers write a working copy beside the original (same folder, hidden
// name); commit() flushes it, checks that its audio packets are the
// original's, byte for byte, gives it the original's mode, owner, group and
// extended attributes (ACLs included) and renames it over the original. Until
// that rename the original is untouched; after it, the new file is complete
// on disk, and a power loss leaves either it or the original in place, whole.
// The rename itself is made durable by flushFolders(). A working copy that is
// not committed is removed.
//
// A file with more than one hard link (or one whose owner the copy could not
// take on) cannot be replaced without cutting it off from its other names or
// owner: its verified new contents are copied over it in place instead, after
// the new length has been reserved, so that a full disk fails before any
// byte of the original moves.
class SafeFileReplacement {
public:
    // Every failure: what failed, the file, and the system's reason.
    class Failure : public std::runtime_error {
    public:
        Failure(const std::string& what, int code) : std::runtime_error(what), _code(code) {
            FileWriteFailure::note(code);
        }
        // The errno value behind the failure; 0 when the check found a fault.
        int code() const noexcept { return _code; }

    private:
        int _code;
    };

    // Creates the working copy, a full copy of the original unless
    // `copyContents` is false (then it is empty and the writer fills it).
    // Throws Failure when the original is no regular file or the copy cannot
    // be made; nothing is left behind then.
    explicit SafeFileReplacement(const std::string& path, bool copyContents = true);
    ~SafeFileReplacement();
    SafeFileReplacement(const SafeFileReplacement&) = delete;
    SafeFileReplacement& operator=(const SafeFileReplacement&) = delete;

    const std::string& path() const { return _path; }
    // Where the writer writes.
    const std::string& workingPath() const { return _workingPath; }
    // The working copy, open for reading and writing (owned by this object).
    int workingDescriptor() const { return _workingFd; }
    // The original, open for reading (owned by this object).
    int originalDescriptor() const { return _originalFd; }
    // Whether commit() will write in place rather than rename (hard links).
    bool inPlace() const { return _inPlace; }

    // Flushes, verifies and puts the working copy in the original's place.
    // Throws Failure on any fault; the original is then as it was (in place:
    // a fault after the reservation can only be a failing disk).
    void commit();
    // Removes the working copy now; the original stays as it is.
    void discard() noexcept;

    // Whether the audio packets of two files are the same: same streams, and
    // for each audio stream the same packets with the same bytes, read by
    // demuxing only (nothing is decoded). False with `reason` set otherwise.
    static bool sameAudio(const std::string& original, const std::string& candidate, std::string& reason);

    // Makes the renames of every commit so far durable (flushes their
    // folders). Called before the state that records the changes is saved.
    static void flushFolders();

    // Removes the working copies that a process ended mid-write left in the
    // folder of `path`: ".<name>.XXXXXX" beside an existing <name> that has
    // no other link (the in-place route keeps its copy on purpose), a regular
    // file that is not <name> itself and that no writer holds. Each folder is
    // looked at once per process.
    static void removeLeftovers(const std::string& path);

    // Copies `length` bytes of `in` at `from` to `out` at `to`, inside the
    // kernel where it can (one copy instead of a read and a write); false
    // with errno set. Every step asks the fault seam as a write.
    static bool copyBytes(int in, off_t from, int out, off_t to, off_t length);

private:
    void _privateCommitInPlace();
    void _privateCheckOriginalUnchanged() const;
    [[noreturn]] void _privateFail(const std::string& what, int code) const;

    std::string _path;
    std::string _workingPath;
    int _originalFd = -1;
    int _workingFd = -1;
    struct stat _original = {};
    bool _inPlace = false;
    bool _committed = false;
};
