/*
 * Implements SafeSave's save, which writes to a temporary file and then exchanges it with the
 * target, and the loading side, which recovers or sets aside what an interrupted or damaged save
 * left behind. A SafeSave resolves links and removes a stale temporary when constructed. write()
 * must come before end(): write fills and fsyncs "<path>.tmp" once, and end() exchanges or renames
 * it over the target and then fsyncs the folder. The _written and _ended flags make a second write
 * or end return false, and the destructor removes the temporary unless end() ran. SafeLoad and
 * SafeLoadDictionary use the same temporary naming in reverse, so a file that exists only as its
 * temporary can still be read.
 */
#include "portable/model/SafeSave.h"

#include "keloCore/Data.h"
#include "keloCore/DebugLog.h"
#include "portable/library/PlatformServices.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Test hooks, read on every write and flush; null means the system calls are used. They are stored
// atomically, so a store on one thread and a load on another don't race.
std::atomic<SafeSave::WriteFunction> gWriteFunction{nullptr};
std::atomic<SafeSave::SyncFunction> gSyncFunction{nullptr};

// One write attempt, which may store fewer bytes than asked; the caller's loop handles the rest.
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
    // symlink_status looks at a link itself, so a link to nothing still counts as something. Any
    // error, such as a denied lookup, reads as nothing being there.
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
    // O_DIRECTORY makes open fail on anything but a folder. A folder that can't be opened is
    // skipped silently, leaving the rename done but not flushed.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // EINVAL means the file system can't sync a folder, so it is not logged.
    if (::fsync(fd) != 0 && errno != EINVAL) logFailure("flushing folder", folder, errno);
    ::close(fd);
}

// Removes a file or link; a folder (never ours) stays.
void removeFile(const fs::path& path) {
    std::error_code ec;
    // symlink_status makes a link to a folder count as a link, which is removed. Errors are
    // ignored.
    if (fs::symlink_status(path, ec).type() != fs::file_type::directory) fs::remove(path, ec);
}

bool isOtherThanFile(const fs::path& path) {
    std::error_code ec;
    // status follows links, so a link to a regular file counts as a file. A missing path or an
    // error gives false, so only an existing folder, device, socket or the like answers true.
    fs::file_status status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular;
}

}  // namespace

fs::path SafeSave::temporaryPathFor(const fs::path& path) {
    fs::path temporary = path;
    // Appends to the whole name: "lib.xml" becomes "lib.xml.tmp", with no extension replaced.
    temporary += ".tmp";
    return temporary;
}

// _path is initialized before _temporaryPath by declaration order, which temporaryPathFor(_path)
// relies on. The temporary therefore sits beside the resolved target of any link.
SafeSave::SafeSave(fs::path path) : _path(SafeSaveTarget(path)), _temporaryPath(temporaryPathFor(_path)) {
    // A leftover of an interrupted save is never put in place (a loader that
    // wants it takes it before anyone saves: SafeLoadDictionary).
    removeFile(_temporaryPath);
}

SafeSave::~SafeSave() {
    // After end(), whether it succeeded or failed, the temporary is already gone or in place, so
    // nothing is removed here.
    if (!_ended) _privateRemoveTemporaryFile();
}

void SafeSave::_privateRemoveTemporaryFile() { removeFile(_temporaryPath); }

bool SafeSave::write(const kelo::Data& data) {
    // A null Data is refused before any temporary file is created.
    if (data.isNull()) {
        kelo::Logger::wantedLogger()("SafeSave: nothing to write to >>%s<<", _path.c_str());
        return false;
    }
    return write(data.bytes(), static_cast<size_t>(data.length()));
}

bool SafeSave::write(const void* bytes, size_t length) {
    if (_written || _ended) return false;
    // O_TRUNC empties anything that appeared at the temporary path since the constructor removed
    // the leftover.
    int fd = ::open(_temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        logFailure("creating", _temporaryPath, errno);
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    size_t left = length;
    bool ok = true;
    // Loops because write may store fewer bytes than asked. For example, 10000 bytes written as
    // 8192 and then 1808 bring left to 0.
    while (left > 0) {
        ssize_t n = writeSome(fd, p, left);
        if (n < 0) {
            // An interrupted call wrote nothing, so it is retried with the same pointer.
            if (errno == EINTR) continue;
            logFailure("writing", _temporaryPath, errno);
            ok = false;
            break;
        }
        // A write of zero bytes would otherwise loop forever; it is logged as no space and ends
        // the save.
        if (n == 0) {
            logFailure("writing", _temporaryPath, ENOSPC);
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The flush comes before close, so the contents are on disk before end() can put the file in
    // place. It is skipped after a write failure.
    if (ok && syncFile(fd) != 0) {
        logFailure("flushing", _temporaryPath, errno);
        ok = false;
    }
    // A close error after a good flush still fails the save; after an earlier failure it is not
    // logged a second time.
    if (::close(fd) != 0 && ok) {
        logFailure("closing", _temporaryPath, errno);
        ok = false;
    }
    // On failure the partial temporary is removed at once, and _written stays false, so end()
    // fails too.
    if (!ok) {
        _privateRemoveTemporaryFile();
        return false;
    }
    _written = true;
    return true;
}

bool SafeSave::end() {
    // _ended is set first, so from here on the destructor removes nothing and a second end()
    // returns false.
    if (_ended) return false;
    _ended = true;
    // Fails when write() did not succeed or when the temporary is gone since.
    if (!_written || !somethingAt(_temporaryPath)) {
        _privateRemoveTemporaryFile();
        return false;
    }
    if (isOtherThanFile(_path)) {
        // A folder or a device where the file belongs is the user's, not ours.
        logFailure("putting in place (not a file)", _path, EEXIST);
        _privateRemoveTemporaryFile();
        return false;
    }
    if (PlatformSpecific::exchangeFiles(_path, _temporaryPath)) {
        // The temporary path now holds the old contents; if what it holds is
        // not a file after all (it became one meanwhile), it is put back.
        if (isOtherThanFile(_temporaryPath)) {
            PlatformSpecific::exchangeFiles(_path, _temporaryPath);
            logFailure("putting in place (not a file)", _path, EEXIST);
            _privateRemoveTemporaryFile();
            return false;
        }
        // The old contents are deleted only after the new file is in place.
        _privateRemoveTemporaryFile();
        syncFolder(_path);
        return true;
    }
    // No file to exchange with, or a file system that can't exchange: a
    // rename replaces the target in one step as well (and refuses a folder).
    if (::rename(_temporaryPath.c_str(), _path.c_str()) != 0) {
        logFailure("putting in place", _path, errno);
        _privateRemoveTemporaryFile();
        return false;
    }
    syncFolder(_path);
    return true;
}

bool SafeSave::saveData(const fs::path& path, const kelo::Data& data) {
    SafeSave save(path);
    // && keeps end() from running after a failed write; the destructor then removes the temporary.
    return save.write(data) && save.end();
}

void SafeSave::setWriteFunctionForTesting(WriteFunction function) { gWriteFunction.store(function); }

void SafeSave::setSyncFunctionForTesting(SyncFunction function) { gSyncFunction.store(function); }

// Falls back to the temporary only when the target is absent; an existing target, even a damaged
// one, is returned as it is.
fs::path SafeLoad(const fs::path& path) {
    if (!somethingAt(path)) {
        fs::path temporary = SafeSave::temporaryPathFor(path);
        if (somethingAt(temporary)) return temporary;
    }
    return path;
}

fs::path SafeSaveTarget(const fs::path& path) {
    fs::path target = path;
    std::error_code ec;
    // At most 40 links are followed, so a loop of links ends at the last path reached. A relative
    // link resolves against the link's own folder: "/a/b" pointing to "../c" gives "/a/../c",
    // normalized to "/c".
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        fs::path next = fs::read_symlink(target, ec);
        // An unreadable link stops the walk at the link itself.
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.lexically_normal();
}

namespace {

kelo::MutableDictionary readDictionaryFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return kelo::MutableDictionary();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file counts as unreadable, so it is set aside like a damaged one.
    if (in.bad() || bytes.empty()) return kelo::MutableDictionary();
    kelo::Dictionary parsed(kelo::Data(bytes.data(), bytes.size()), kelo::kCFPropertyListMutableContainers);
    if (parsed.isNull()) return kelo::MutableDictionary();
    kelo::MutableDictionary dictionary(kelo::checkedCFType, parsed);
    // When the parsed object can't be taken as a mutable dictionary as it is, a mutable copy is
    // made.
    if (dictionary.isNull()) dictionary = kelo::MutableDictionary(kelo::asCopy, parsed);
    return dictionary;
}

// Moves an unreadable file to "<path>.damaged-<date>"; the new path, or
// empty when it could not be moved.
fs::path setAside(const fs::path& path, const char* what) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    // Local time to the second; two set-asides within the same second get the numbered form below.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    fs::path aside = path;
    aside += std::string(".damaged-") + stamp;
    // Suffixes -2 through -99 are tried while the name is taken.
    for (int n = 2; somethingAt(aside) && n < 100; ++n) {
        aside = path;
        aside += std::string(".damaged-") + stamp + "-" + std::to_string(n);
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        logFailure("moving aside", path, errno);
        return fs::path();
    }
    syncFolder(aside);
    kelo::Logger::wantedLogger()("The %s file >>%s<< could not be read; it was moved to >>%s<<", what, path.c_str(),
                                 aside.c_str());
    return aside;
}

}  // namespace

SafeLoadedDictionary SafeLoadDictionary(const fs::path& path, const char* what) {
    SafeLoadedDictionary result;
    const fs::path target = SafeSaveTarget(path);
    // A folder or device at the target is reported and is never read or moved.
    if (isOtherThanFile(target)) {
        kelo::Logger::wantedLogger()("The %s file >>%s<< is not a file", what, target.c_str());
        result.notAFile = true;
        return result;
    }
    if (!somethingAt(target)) {
        // A first save stopped before its rename leaves only the temporary file.
        const fs::path temporary = SafeSave::temporaryPathFor(target);
        std::error_code ec;
        // Only a regular temporary, not a link, is used. Otherwise the result is empty with every
        // flag false, which is a fresh start.
        if (!fs::is_regular_file(fs::symlink_status(temporary, ec))) return result;
        result.dictionary = readDictionaryFile(temporary);
        if (result.dictionary.isNull()) {
            result.setAside = setAside(temporary, what);
            return result;
        }
        // A failed rename is not reported: recovered is still set, and the dictionary read from
        // the temporary is returned.
        if (::rename(temporary.c_str(), target.c_str()) == 0) syncFolder(target);
        result.recovered = true;
        kelo::Logger::wantedLogger()("The %s file >>%s<< was recovered from an interrupted save", what,
                                     target.c_str());
        return result;
    }
    result.dictionary = readDictionaryFile(target);
    if (result.dictionary.isNull()) {
        result.setAside = setAside(target, what);
        // Kept where it is, it must not be written over.
        result.notAFile = result.setAside.empty();
    }
    return result;
}

bool MigrateFileFromLegacyPath(const fs::path& path, const fs::path& legacyPath) {
    // Returns true, with nothing done, when either path is empty or something already exists at
    // the new path, so an existing file is never replaced by the legacy one.
    if (path.empty() || legacyPath.empty() || somethingAt(path)) return true;
    std::error_code ec;
    // Only a regular file, following links, is moved; a missing legacy file is not a failure.
    if (!fs::is_regular_file(legacyPath, ec)) return true;
    if (::rename(legacyPath.c_str(), path.c_str()) == 0) {
        syncFolder(path);
        return true;
    }
    int error = errno;
    // EXDEV means rename can't cross file systems.
    if (error == EXDEV) {
        // Another file system: copy completely, then remove the old one.
        kelo::Logger::wantedLogger()("Moving >>%s<< to >>%s<< by copying", legacyPath.c_str(), path.c_str());
        std::ifstream in(legacyPath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A complete read leaves eof set. A file that could not be opened leaves neither good nor
        // eof set and falls through to the failure below.
        if (in.good() || in.eof()) {
            if (SafeSave::saveData(path, kelo::Data(bytes.data(), bytes.size()))) {
                // The old file is removed only after the copy is durably in place; a failed
                // removal is ignored, and both copies remain.
                fs::remove(legacyPath, ec);
                return true;
            }
        }
        // A failed copy is reported as an I/O error.
        error = EIO;
    }
    logFailure("moving legacy file to", path, error);
    return false;
}
