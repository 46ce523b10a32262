#pragma once

#include "portable/platformwrapper/ExceptionBase.h"

#include <filesystem>
#include <memory>
#include <string>

// One writer per state folder: a model holds this lock on its folder for as
// long as it lives, so that a second program (another command, the window)
// on the same folder is refused instead of overwriting the first one's
// results and files. The lock is an exclusive flock on a lock file in the
// folder; the system drops it when the process ends, however it ends.
// Within one process the lock is shared by everyone who asks for the folder.
class StateFolderLock {
public:
    // Another process holds the folder.
    SONELLO_DECLARE_EXCEPTION(InUseException, ExceptionBase);

    // The lock of `folder` (made when missing). Throws InUseException when
    // another process holds it and `waitSeconds` pass without it being
    // released (0: no wait). A folder that can hold no lock file (read-only)
    // gets a lock that holds nothing: nothing can be saved there either.
    static std::shared_ptr<StateFolderLock> acquire(const std::filesystem::path& folder, double waitSeconds = 0.0);

    // The lock file's name inside the folder.
    static const char* const fileName;

    ~StateFolderLock();
    StateFolderLock(const StateFolderLock&) = delete;
    StateFolderLock& operator=(const StateFolderLock&) = delete;

    const std::filesystem::path& folder() const { return _folder; }

    struct PrivateConstruction {
        explicit PrivateConstruction() = default;
    };
    StateFolderLock(PrivateConstruction, std::filesystem::path folder, int fd);

private:
    std::filesystem::path _folder;
    int _fd = -1;
};
