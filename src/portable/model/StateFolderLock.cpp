/*
 * Guarantees one writing process per state folder with an exclusive flock on a lock file inside
 * it, while threads of one process share a single lock object per folder. `acquire` first looks
 * the folder up in a process-wide map of weak pointers, so the lock lives as long as anyone holds
 * the returned pointer and the file descriptor's close in the destructor releases it. When the
 * file can't be made or the file system refuses locks, a lock without a descriptor is handed out
 * and cached the same way.
 */
#include "portable/model/StateFolderLock.h"

#include "keloCore/DebugLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Guards gLocks and is held for the whole of acquire, including its waiting, so other threads
// asking for any folder wait too.
std::mutex gLocksMutex;
// The locks this process holds, by folder: a second model on the same folder
// in this process shares the first one's lock (flock would refuse it).
std::map<fs::path, std::weak_ptr<StateFolderLock>> gLocks;

// Two spellings of one folder map to one entry; weakly_canonical resolves the existing part, and
// on error the lexically normalised path is used instead.
fs::path keyFor(const fs::path& folder) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(folder, ec);
    return ec ? folder.lexically_normal() : canonical;
}

}  // namespace

const char* const StateFolderLock::fileName = ".state.lock";

// Callable only with the PrivateConstruction token, whose explicit constructor keeps outside code
// from building locks that bypass the map.
StateFolderLock::StateFolderLock(PrivateConstruction, fs::path folder, int fd) : _folder(std::move(folder)), _fd(fd) {}

StateFolderLock::~StateFolderLock() {
    if (_fd >= 0)
        ::close(_fd);  // drops the lock
}

std::shared_ptr<StateFolderLock> StateFolderLock::acquire(const fs::path& folder, double waitSeconds) {
    const fs::path key = keyFor(folder);
    std::lock_guard<std::mutex> lock(gLocksMutex);
    auto found = gLocks.find(key);
    // An expired entry falls through and is replaced below.
    if (found != gLocks.end())
        if (auto held = found->second.lock())
            return held;

    std::error_code ec;
    // Errors are ignored here; a folder that can't be made shows up as a failing open.
    fs::create_directories(folder, ec);
    const fs::path path = folder / fileName;
    // O_NOFOLLOW refuses a lock file that is a symbolic link, and O_CLOEXEC keeps the descriptor,
    // and with it the lock, out of child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        kelo::Logger::wantedLogger()("State folder >>%s<< can hold no lock file: %s", folder.c_str(),
                                     std::strerror(errno));
        auto none = std::make_shared<StateFolderLock>(PrivateConstruction(), folder, -1);
        gLocks[key] = none;
        return none;
    }
    // A wait of 0 sets the deadline to now, so a held lock gets one try and then the exception.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            // A file system without locks: nothing to hold.
            kelo::Logger::wantedLogger()("State folder >>%s<< can't be locked: %s", folder.c_str(),
                                         std::strerror(errno));
            ::close(fd);
            auto none = std::make_shared<StateFolderLock>(PrivateConstruction(), folder, -1);
            gLocks[key] = none;
            return none;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            kelo::Logger::wantedLogger()("State folder >>%s<< is in use by another program", folder.c_str());
            throw InUseException();
        }
        // Polls every 100 ms; a one-second wait gives about ten more tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto held = std::make_shared<StateFolderLock>(PrivateConstruction(), folder, fd);
    gLocks[key] = held;
    return held;
}
