#include "portable/soundcheck/FileWriteLock.h"

#include <mutex>
#include <unordered_map>

struct FileWriteLock::Entry {
    std::mutex mutex;
    int users = 0;  // holders and waiters, counted under gEntriesMutex
};

namespace {
std::mutex gEntriesMutex;
// An entry lives while someone holds or waits for its file.
std::unordered_map<std::string, std::shared_ptr<FileWriteLock::Entry>> gEntries;
}  // namespace

FileWriteLock::FileWriteLock(const std::string& path) : _path(path) {
    {
        std::lock_guard<std::mutex> lock(gEntriesMutex);
        std::shared_ptr<Entry>& entry = gEntries[_path];
        if (!entry) entry = std::make_shared<Entry>();
        ++entry->users;
        _entry = entry;
    }
    _entry->mutex.lock();
}

FileWriteLock::~FileWriteLock() {
    _entry->mutex.unlock();
    std::lock_guard<std::mutex> lock(gEntriesMutex);
    if (--_entry->users == 0) gEntries.erase(_path);
}
