#include "portable/model/SafeSave.h"

#include "keloCore/Data.h"
#include "keloCore/DebugLog.h"
#include "portable/library/PlatformServices.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::atomic<SafeSave::WriteFunction> gWriteFunction{nullptr};
std::atomic<SafeSave::SyncFunction> gSyncFunction{nullptr};

ssize_t writeSome(int fd, const void* bytes, size_t length) {
    SafeSave::WriteFunction function = gWriteFunction.load();
    return function ? function(fd, bytes, length) : ::write(fd, bytes, length);
}

int syncFile(int fd) {
    SafeSave::SyncFunction function = gSyncFunction.load();
    return function ? function(fd) : ::fsync(fd);
}

// Anything at the path, a dangling symbolic link included.
bool somethingAt(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

void logFailure(const char* what, const fs::path& path, int error) {
    kelo::Logger::wantedLogger()("SafeSave: %s >>%s<< failed: %s", what, path.c_str(), std::strerror(error));
}

// Makes a rename inside the folder durable.
void syncFolder(const fs::path& file) {
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0 && errno != EINVAL) logFailure("flushing folder", folder, errno);
    ::close(fd);
}

void removeEverything(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace

fs::path SafeSave::temporaryPathFor(const fs::path& path) {
    fs::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

SafeSave::SafeSave(fs::path path) : _path(std::move(path)), _temporaryPath(temporaryPathFor(_path)) {
    // A leftover of an interrupted save is never put in place.
    removeEverything(_temporaryPath);
}

SafeSave::~SafeSave() {
    if (!_ended) _privateRemoveTemporaryFile();
}

void SafeSave::_privateRemoveTemporaryFile() { removeEverything(_temporaryPath); }

bool SafeSave::write(const kelo::Data& data) {
    if (data.isNull()) {
        kelo::Logger::wantedLogger()("SafeSave: nothing to write to >>%s<<", _path.c_str());
        return false;
    }
    return write(data.bytes(), static_cast<size_t>(data.length()));
}

bool SafeSave::write(const void* bytes, size_t length) {
    if (_written || _ended) return false;
    int fd = ::open(_temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        logFailure("creating", _temporaryPath, errno);
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    size_t left = length;
    bool ok = true;
    while (left > 0) {
        ssize_t n = writeSome(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            logFailure("writing", _temporaryPath, errno);
            ok = false;
            break;
        }
        if (n == 0) {
            logFailure("writing", _temporaryPath, ENOSPC);
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (ok && syncFile(fd) != 0) {
        logFailure("flushing", _temporaryPath, errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        logFailure("closing", _temporaryPath, errno);
        ok = false;
    }
    if (!ok) {
        _privateRemoveTemporaryFile();
        return false;
    }
    _written = true;
    return true;
}

bool SafeSave::end() {
    if (_ended) return false;
    _ended = true;
    if (!_written || !somethingAt(_temporaryPath)) {
        _privateRemoveTemporaryFile();
        return false;
    }
    if (PlatformSpecific::exchangeFiles(_path, _temporaryPath)) {
        // The temporary path now holds the old contents.
        _privateRemoveTemporaryFile();
        syncFolder(_path);
        return true;
    }
    // No file to exchange with, or a file system that can't exchange: a
    // rename replaces the target in one step as well.
    if (::rename(_temporaryPath.c_str(), _path.c_str()) != 0) {
        int error = errno;
        bool replaced = false;
        if (error == EISDIR || error == ENOTEMPTY || error == EEXIST || error == ENOTDIR) {
            // Something that is not a file sits at the target: it is replaced.
            removeEverything(_path);
            replaced = ::rename(_temporaryPath.c_str(), _path.c_str()) == 0;
            if (!replaced) error = errno;
        }
        if (!replaced) {
            logFailure("putting in place", _path, error);
            _privateRemoveTemporaryFile();
            return false;
        }
    }
    syncFolder(_path);
    return true;
}

bool SafeSave::saveData(const fs::path& path, const kelo::Data& data) {
    SafeSave save(path);
    return save.write(data) && save.end();
}

void SafeSave::setWriteFunctionForTesting(WriteFunction function) { gWriteFunction.store(function); }

void SafeSave::setSyncFunctionForTesting(SyncFunction function) { gSyncFunction.store(function); }

fs::path SafeLoad(const fs::path& path) {
    if (!somethingAt(path)) {
        fs::path temporary = SafeSave::temporaryPathFor(path);
        if (somethingAt(temporary)) return temporary;
    }
    return path;
}

bool MigrateFileFromLegacyPath(const fs::path& path, const fs::path& legacyPath) {
    if (path.empty() || legacyPath.empty() || somethingAt(path)) return true;
    std::error_code ec;
    if (!fs::is_regular_file(legacyPath, ec)) return true;
    if (::rename(legacyPath.c_str(), path.c_str()) == 0) {
        syncFolder(path);
        return true;
    }
    int error = errno;
    if (error == EXDEV) {
        // Another file system: copy completely, then remove the old one.
        kelo::Logger::wantedLogger()("Moving >>%s<< to >>%s<< by copying", legacyPath.c_str(), path.c_str());
        std::ifstream in(legacyPath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.good() || in.eof()) {
            if (SafeSave::saveData(path, kelo::Data(bytes.data(), bytes.size()))) {
                fs::remove(legacyPath, ec);
                return true;
            }
        }
        error = EIO;
    }
    logFailure("moving legacy file to", path, error);
    return false;
}
