#include "portable/soundcheck/SafeFileReplacement.h"

#include "portable/soundcheck/AudioPacketDigest.h"
#include "portable/soundcheck/FileFaultInjection.h"

#include "keloCore/DebugLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr size_t kCopyBlock = 1024 * 1024;

std::string systemReason(int code) {
    return code ? std::string(std::strerror(code)) : std::string("check failed");
}

// Writes all `count` bytes at `at`; false with errno set on failure (a write
// that takes nothing counts as a full disk).
bool writeAll(int fd, const char* from, size_t count, off_t at) {
    while (count > 0) {
        FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Write);
        if (fault.error) {
            errno = fault.error;
            return false;
        }
        size_t asked = count;
        if (fault.shortWrite >= 0)
            asked = std::min(asked, static_cast<size_t>(fault.shortWrite));
        const ssize_t n = asked ? ::pwrite(fd, from, asked, at) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        from += n;
        count -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

bool readAll(int fd, char* to, size_t count, off_t at, size_t& got) {
    got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, to + got, count - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Copies `length` bytes from `in` at `from` to `out` at `to` through a
// buffer; false with errno set.
bool copyThroughBuffer(int in, off_t from, int out, off_t to, off_t length) {
    std::unique_ptr<char[]> block(new char[kCopyBlock]);
    while (length > 0) {
        size_t got = 0;
        if (!readAll(in, block.get(), static_cast<size_t>(std::min<off_t>(length, kCopyBlock)), from, got))
            return false;
        if (got == 0) {
            errno = EIO;  // shorter than it said
            return false;
        }
        if (!writeAll(out, block.get(), got, to))
            return false;
        from += static_cast<off_t>(got);
        to += static_cast<off_t>(got);
        length -= static_cast<off_t>(got);
    }
    return true;
}

bool flush(int fd) {
    FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Flush);
    if (fault.error) {
        errno = fault.error;
        return false;
    }
    return ::fsync(fd) == 0;
}

void flushFolder(const std::string& folder) {
    // Makes the renames in it durable; a folder that cannot be opened or
    // flushed (some file systems refuse) leaves them done but not yet
    // forced to disk, which is no reason to report a write failed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// The folders with renames not yet made durable. A rename that a power loss
// takes back leaves the original, whole, in place: that costs the change,
// never the file, so the folders are flushed together before the state that
// records the changes is saved, not once per file.
class PendingFolders {
public:
    void add(std::string folder) {
        std::lock_guard<std::mutex> guard(_lock);
        _folders.insert(std::move(folder));
    }
    std::set<std::string> take() {
        std::lock_guard<std::mutex> guard(_lock);
        return std::exchange(_folders, {});
    }

private:
    std::mutex _lock;
    std::set<std::string> _folders;
};

PendingFolders& pendingFolders() {
    static PendingFolders folders;
    return folders;
}

// Gives `to` the extended attributes of `from` (the ACLs are among them).
bool copyExtendedAttributes(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP || errno == ENOSYS;
    if (size == 0)
        return true;
    std::vector<char> names(static_cast<size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0)
        return false;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0)
            return false;
        value.resize(static_cast<size_t>(length));
        length = ::fgetxattr(from, name, value.data(), value.size());
        if (length < 0 || ::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0) != 0)
            return false;
    }
    return true;
}

// The name of the file whose working copy `entry` would be (".<name>.XXXXXX",
// the last six characters as the system's temporary names make them), or
// an empty string.
std::string originalNameOfWorkingCopy(const std::string& entry) {
    constexpr size_t kSuffix = 6;
    if (entry.size() < 1 + 1 + 1 + kSuffix || entry[0] != '.' || entry[entry.size() - kSuffix - 1] != '.')
        return {};
    for (size_t i = entry.size() - kSuffix; i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return {};
    }
    return entry.substr(1, entry.size() - kSuffix - 2);
}

// Why two files whose digests differ have different audio, read anew
// packet by packet; empty if they turn out the same.
std::string differenceBetween(const std::string& original, const std::string& candidate) {
    std::string reason;
    std::vector<AudioPacketDigest::Packet> a, b;
    const std::optional<AudioPacketDigest> first = AudioPacketDigest::read(original, reason, nullptr, &a);
    if (!first)
        return reason;
    const std::optional<AudioPacketDigest> second = AudioPacketDigest::read(candidate, reason, first->format(), &b);
    if (!second)
        return reason;
    if (first->streams().size() != second->streams().size())
        return "the audio streams differ";
    if (first->streams() != second->streams())
        return "the audio format differs";
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (mismatch.first != a.end() || mismatch.second != b.end())
        return "audio packet " + std::to_string(mismatch.first - a.begin()) + " differs";
    return {};
}

// Whether `candidate` has the audio of `original`; `candidateDigest` is
// what was read of the candidate. The original is read only when no
// earlier reading of it, as it is now, left its digest: the loudness
// analysis leaves one, and so does each rewrite put in place.
bool compareAudio(const std::string& original, const std::string& candidate,
                  std::optional<AudioPacketDigest>& candidateDigest, std::string& reason) {
    std::optional<AudioPacketDigest> originalDigest;
    struct stat st;
    if (::stat(original.c_str(), &st) == 0)
        originalDigest = AudioPacketDigest::find(st);
    const bool readBefore = originalDigest.has_value();
    if (!readBefore && !(originalDigest = AudioPacketDigest::read(original, reason)))
        return false;
    if (!(candidateDigest = AudioPacketDigest::read(candidate, reason, originalDigest->format())))
        return false;
    if (*candidateDigest == *originalDigest)
        return true;
    if (readBefore) {
        // The digest kept from another reading (with other demuxer options,
        // say) may differ where the audio does not: the original is read here.
        if (!(originalDigest = AudioPacketDigest::read(original, reason)))
            return false;
        if (*candidateDigest == *originalDigest)
            return true;
    }
    reason = differenceBetween(original, candidate);
    if (reason.empty())
        reason = "the audio packets differ";
    return false;
}

}  // namespace

bool SafeFileReplacement::sameAudio(const std::string& original, const std::string& candidate, std::string& reason) {
    std::optional<AudioPacketDigest> ignored;
    return compareAudio(original, candidate, ignored, reason);
}

bool SafeFileReplacement::copyBytes(int in, off_t from, int out, off_t to, off_t length) {
    while (length > 0) {
        // Each step is a write to the fault seam, so that a full disk shows
        // here as it would in a plain write.
        FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Write);
        if (fault.error) {
            errno = fault.error;
            return false;
        }
        size_t asked = static_cast<size_t>(std::min<off_t>(length, kCopyBlock));
        if (fault.shortWrite >= 0)
            asked = std::min(asked, static_cast<size_t>(fault.shortWrite));
        if (asked == 0) {
            errno = ENOSPC;  // a write that takes nothing: the disk is full
            return false;
        }
        loff_t inAt = from, outAt = to;
        const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, asked, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == ETXTBSY || errno == EPERM)) {
            // Not between these two files (another file system, say): the
            // rest goes through a buffer.
            return copyThroughBuffer(in, from, out, to, length);
        }
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;  // the source is shorter than it said
            return false;
        }
        from += n;
        to += n;
        length -= n;
    }
    return true;
}

void SafeFileReplacement::removeLeftovers(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string folderOrRoot = folder.empty() ? std::string(".") : folder;
    {
        static std::mutex lock;
        static std::set<std::string> seen;
        std::lock_guard<std::mutex> guard(lock);
        if (!seen.insert(folderOrRoot).second)
            return;
    }
    const int folderFd = ::open(folderOrRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        const std::string name = entry->d_name;
        if (!originalNameOfWorkingCopy(name).empty())
            candidates.push_back(name);
    }
    for (const std::string& name : candidates) {
        struct stat original;
        if (::fstatat(folderFd, originalNameOfWorkingCopy(name).c_str(), &original, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(original.st_mode) || original.st_nlink != 1)
            continue;
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat copy, still;
        // A writer holds its copy locked from its creation to its rename:
        // only a copy nobody holds is left over.
        if (::fstat(fd, &copy) == 0 && S_ISREG(copy.st_mode) &&
            !(copy.st_dev == original.st_dev && copy.st_ino == original.st_ino) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFd, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 && still.st_dev == copy.st_dev &&
            still.st_ino == copy.st_ino && ::unlinkat(folderFd, name.c_str(), 0) == 0)
            kelo::Logger::wantedLogger()("Sonello: Removed the working copy %s/%s left by an interrupted write",
                                         folderOrRoot.c_str(), name.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

SafeFileReplacement::SafeFileReplacement(const std::string& path, bool copyContents) {
    // A link is followed: the file it names is replaced and the link stays.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        throw Failure("Cannot open " + path + ": " + systemReason(errno), errno);
    _path = resolved;
    _originalFd = ::open(_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (_originalFd < 0)
        throw Failure("Cannot open " + _path + ": " + systemReason(errno), errno);
    if (::fstat(_originalFd, &_original) != 0 || !S_ISREG(_original.st_mode)) {
        const int code = S_ISREG(_original.st_mode) ? errno : EINVAL;
        ::close(_originalFd);
        throw Failure("Not a regular file: " + _path, code);
    }
    // The original must be writable by us at all; replacing a file we may
    // not write would bypass its permissions.
    if (::access(_path.c_str(), W_OK) != 0) {
        const int code = errno;
        ::close(_originalFd);
        throw Failure("Cannot write " + _path + ": " + systemReason(code), code);
    }
    _inPlace = _original.st_nlink > 1;

    const std::filesystem::path original(_path);
    std::string name = "." + original.filename().string() + ".XXXXXX";
    std::string folder = original.parent_path().string();
    removeLeftovers(_path);
    std::string templ;
    // The copy is locked while it is ours, so that removeLeftovers() in
    // another process (or thread) leaves it alone; one removed before the
    // lock was taken is made anew.
    for (int attempt = 0; attempt < 3; ++attempt) {
        templ = folder + "/" + name;
        _workingFd = ::mkostemp(templ.data(), O_CLOEXEC);
        if (_workingFd < 0)
            break;
        struct stat made, named;
        const bool locked = ::flock(_workingFd, LOCK_EX) == 0;
        const bool stillOurs = ::fstat(_workingFd, &made) == 0 && ::lstat(templ.c_str(), &named) == 0 &&
                               made.st_ino == named.st_ino && made.st_dev == named.st_dev;
        if (locked && stillOurs)
            break;
        const int code = locked ? EEXIST : errno;
        if (stillOurs)
            ::unlink(templ.c_str());
        ::close(_workingFd);
        _workingFd = -1;
        errno = code;
    }
    if (_workingFd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A folder we may not write: the copy is made elsewhere and written
        // back in place.
        const int folderError = errno;
        std::error_code ignored;
        templ = (std::filesystem::temp_directory_path(ignored) / name).string();
        _workingFd = ::mkostemp(templ.data(), O_CLOEXEC);
        if (_workingFd < 0)
            errno = folderError;
        _inPlace = true;
    }
    if (_workingFd < 0) {
        const int code = errno;
        ::close(_originalFd);
        throw Failure("Cannot create a working copy beside " + _path + ": " + systemReason(code), code);
    }
    _workingPath = templ;
    if (copyContents && !copyBytes(_originalFd, 0, _workingFd, 0, _original.st_size)) {
        const int code = errno;
        discard();
        ::close(_originalFd);
        _originalFd = -1;
        throw Failure("Cannot copy " + _path + ": " + systemReason(code), code);
    }
}

SafeFileReplacement::~SafeFileReplacement() {
    if (!_committed)
        discard();
    if (_originalFd >= 0)
        ::close(_originalFd);
}

void SafeFileReplacement::discard() noexcept {
    if (_workingFd >= 0) {
        ::close(_workingFd);
        _workingFd = -1;
    }
    if (!_workingPath.empty() && !_committed)
        ::unlink(_workingPath.c_str());
}

void SafeFileReplacement::_privateFail(const std::string& what, int code) const {
    throw Failure(what + " (" + _path + "): " + systemReason(code), code);
}

void SafeFileReplacement::_privateCheckOriginalUnchanged() const {
    struct stat now;
    if (::stat(_path.c_str(), &now) != 0)
        _privateFail("The file vanished while it was rewritten", errno);
    if (now.st_dev != _original.st_dev || now.st_ino != _original.st_ino || now.st_size != _original.st_size ||
        now.st_mtim.tv_sec != _original.st_mtim.tv_sec || now.st_mtim.tv_nsec != _original.st_mtim.tv_nsec)
        _privateFail("The file was changed by another program while it was rewritten", 0);
}

void SafeFileReplacement::commit() {
    if (_committed || _workingFd < 0)
        _privateFail("Nothing to commit", EINVAL);
    _privateCheckOriginalUnchanged();
    // The check reads what the writer wrote, flushed or not; the one flush
    // below makes the contents and the metadata given to the copy durable
    // before the rename. The disk starts writing now, while the check runs,
    // so that the flush has less left to wait for.
    (void)::sync_file_range(_workingFd, 0, 0, SYNC_FILE_RANGE_WRITE);
    std::string reason;
    std::optional<AudioPacketDigest> checked;
    if (!compareAudio(_path, _workingPath, checked, reason))
        _privateFail("The rewritten file failed its check: " + reason, 0);

    if (!_inPlace) {
        // The copy takes on the original's owner, group, permissions and
        // extended attributes; where it cannot (another user's file), it is
        // written back in place so that the original keeps them.
        const bool owned = ::fchown(_workingFd, _original.st_uid, _original.st_gid) == 0;
        if (!owned || ::fchmod(_workingFd, _original.st_mode & 07777) != 0 ||
            !copyExtendedAttributes(_originalFd, _workingFd))
            _inPlace = true;
    }
    if (_inPlace) {
        _privateCommitInPlace();
        return;
    }
    if (!flush(_workingFd))
        _privateFail("Cannot flush the rewritten file", errno);
    _privateCheckOriginalUnchanged();
    FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Rename);
    if (fault.error)
        _privateFail("Cannot put the rewritten file in place", fault.error);
    if (::rename(_workingPath.c_str(), _path.c_str()) != 0)
        _privateFail("Cannot put the rewritten file in place", errno);
    _committed = true;
    struct stat placed;
    if (::fstat(_workingFd, &placed) == 0)
        AudioPacketDigest::remember(placed, placed, *checked);
    ::close(_workingFd);
    _workingFd = -1;
    pendingFolders().add(std::filesystem::path(_path).parent_path().string());
}

void SafeFileReplacement::flushFolders() {
    for (const std::string& folder : pendingFolders().take())
        flushFolder(folder);
}

void SafeFileReplacement::_privateCommitInPlace() {
    struct stat working;
    if (::fstat(_workingFd, &working) != 0)
        _privateFail("Cannot read the rewritten file", errno);
    const off_t newLength = working.st_size;
    const off_t oldLength = _original.st_size;
    const int fd = ::open(_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        _privateFail("Cannot open the file for writing", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_ino != _original.st_ino || st.st_dev != _original.st_dev)
        _privateFail("The file was replaced while it was rewritten", errno);

    // The space first: a full disk fails here, before any byte moves.
    if (newLength > oldLength) {
        FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Reserve);
        int result = fault.error;
        if (!result && ::fallocate(fd, 0, 0, newLength) != 0)
            result = errno == EOPNOTSUPP ? ::posix_fallocate(fd, 0, newLength) : errno;
        if (result) {
            // Whatever was reserved goes again; the contents never changed.
            (void)::ftruncate(fd, oldLength);
            _privateFail("Not enough space to rewrite the file", result);
        }
    }

    // Only what differs is written: the bytes before the first difference
    // are left alone.
    std::unique_ptr<char[]> a(new char[kCopyBlock]), b(new char[kCopyBlock]);
    off_t from = 0;
    const off_t common = std::min(oldLength, newLength);
    while (from < common) {
        size_t gotA = 0, gotB = 0;
        const size_t want = static_cast<size_t>(std::min<off_t>(kCopyBlock, common - from));
        if (!readAll(_originalFd, a.get(), want, from, gotA) || !readAll(_workingFd, b.get(), want, from, gotB) ||
            gotA != want || gotB != want)
            _privateFail("Cannot read the file", errno ? errno : EIO);
        const auto mismatch = std::mismatch(a.get(), a.get() + want, b.get());
        if (mismatch.first != a.get() + want) {
            from += mismatch.first - a.get();
            break;
        }
        from += static_cast<off_t>(want);
    }
    bool written = copyBytes(_workingFd, from, fd, from, newLength - from);
    int code = errno;
    if (written && newLength < oldLength) {
        FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Truncate);
        written = !fault.error && ::ftruncate(fd, newLength) == 0;
        code = fault.error ? fault.error : errno;
    }
    if (written) {
        written = flush(fd);
        code = errno;
    }
    if (!written) {
        // The file is partly rewritten: the complete new contents stay in
        // the working copy so that nothing is lost.
        const int fdToKeep = _workingFd;
        _workingFd = -1;
        (void)::fsync(fdToKeep);
        ::close(fdToKeep);
        _committed = true;  // keeps the working copy
        _privateFail("The file could not be rewritten in place; its new contents are kept in " + _workingPath, code);
    }
    _committed = true;
    ::close(_workingFd);
    _workingFd = -1;
    ::unlink(_workingPath.c_str());
}
