#include "linux/platformwrapper/MemoryMappedFile.h"

#include "linux/platformwrapper/FileReadRing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::shared_ptr<MemoryMappable> MemoryMappable::createMemoryMappedFile(const boost::filesystem::path& path,
                                                                       bool writable, bool shared) {
    return std::make_shared<MemoryMappedFile>(path, writable, shared);
}

std::shared_ptr<MemoryMappable> MemoryMappable::openUnmappedFile(const boost::filesystem::path& path, bool writable) {
    // Shared: what is written goes to the file, as with a shared mapping.
    return std::make_shared<MemoryMappedFile>(path, writable, true, MemoryMappedFile::Mode::Unmapped);
}

namespace {
// Reads until `length` bytes are read or the file ends; -1 on a read error.
long preadFully(int fd, void* buffer, size_t length, int64_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, static_cast<unsigned char*>(buffer) + done, length - done,
                            static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;  // the end of the file
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}
}  // namespace

long MemoryMappable::readFileBytes(const boost::filesystem::path& path, int64_t offset, void* buffer, size_t length) {
    if (offset < 0)
        return -1;
    // The common case, all bytes there, in one system call where the kernel
    // allows it.
    const long read = FileReadRing::readExactly(path.c_str(), offset, buffer, length);
    if (read != FileReadRing::notRead)
        return read;
    // Three system calls: open, pread, close. O_NONBLOCK as below: a FIFO at
    // the path neither blocks the open nor reads (pread refuses it).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    long got = preadFully(fd, buffer, length, offset);
    ::close(fd);
    return got;
}

MemoryMappedFile::MemoryMappedFile(const boost::filesystem::path& path, bool writable, bool shared, Mode mode)
    : _path(path), _writable(writable), _shared(shared) {
    // O_NONBLOCK keeps a FIFO at the path from blocking us; it has no effect
    // on regular files, which are the only ones mapped.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    _fd = ::open(path.c_str(), flags);
    if (_fd < 0)
        throw FileOpenException();

    struct stat st;
    if (::fstat(_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        _privateRelease();
        throw FileOpenException();
    }
    _device = st.st_dev;
    _inode = st.st_ino;

    // For a regular file the size is where it ends.
    off_t end = st.st_size;
    if (end < 1) {
        _privateRelease();
        throw FileEmptyException();
    }
    if (end > maxMappableSize) {
        _privateRelease();
        throw FileTooLargeException();
    }
    _size = end;
    if (mode == Mode::Unmapped)
        return;

    int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    void* address = ::mmap(nullptr, static_cast<size_t>(end), prot, shared ? MAP_SHARED : MAP_PRIVATE, _fd, 0);
    if (address == MAP_FAILED) {
        _privateRelease();
        throw MMapException();
    }
    _address = static_cast<unsigned char*>(address);
    // Linux does not count accesses through a sequentially-read mapping as
    // references when it reclaims memory, so scanning a whole library does not
    // push other data out of the page cache; it also reads ahead for searches.
    ::posix_madvise(_address, static_cast<size_t>(_size), POSIX_MADV_SEQUENTIAL);
}

MemoryMappedFile::~MemoryMappedFile() {
    _privateRelease();
}

void MemoryMappedFile::_privateRelease() {
    if (_address) {
        if (_writable && _shared)
            ::msync(_address, static_cast<size_t>(_size), MS_SYNC);
        ::munmap(_address, static_cast<size_t>(_size));
        _address = nullptr;
        _size = 0;
    }
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

void MemoryMappedFile::sync() {
    if (!_shared || !_writable)
        return;
    if (_address) {
        if (::msync(_address, static_cast<size_t>(_size), MS_SYNC) != 0)
            throw MMapException();
    } else if (_fd >= 0 && ::fdatasync(_fd) != 0) {
        throw MMapException();
    }
}

void MemoryMappedFile::revert() {
    if (!_address)
        return;  // unmapped: every read goes to the file anyway
    if (_shared) {
        // A shared mapping always shows the file's pages; this drops stale ones.
        ::msync(_address, static_cast<size_t>(_size), MS_INVALIDATE);
        return;
    }
    // Private pages that were copied on write are discarded by mapping the
    // file again at the same address.
    int prot = PROT_READ | (_writable ? PROT_WRITE : 0);
    void* address = ::mmap(_address, static_cast<size_t>(_size), prot, MAP_PRIVATE | MAP_FIXED, _fd, 0);
    if (address == MAP_FAILED) {
        // The old pages may be gone already: leave no dangling address behind.
        ::munmap(_address, static_cast<size_t>(_size));
        _address = nullptr;
        _size = 0;
        throw MMapException();
    }
}

bool MemoryMappedFile::isDetached() const {
    struct stat opened;
    if (_fd < 0 || ::fstat(_fd, &opened) != 0 || opened.st_nlink == 0)
        return true;
    struct stat atPath;
    if (::stat(_path.c_str(), &atPath) != 0)
        return true;
    return atPath.st_dev != _device || atPath.st_ino != _inode;
}

size_t MemoryMappedFile::readAt(int64_t offset, void* buffer, size_t length) const {
    if (offset < 0 || offset >= _size || length == 0)
        return 0;
    length = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), _size - offset));
    if (_address) {
        std::memcpy(buffer, _address + offset, length);
        return length;
    }
    if (_fd < 0)
        throw MMapException();
    // Fewer bytes than asked for when the file became shorter since it was opened.
    long done = preadFully(_fd, buffer, length, offset);
    if (done < 0)
        throw MMapException();
    return static_cast<size_t>(done);
}

void MemoryMappedFile::writeAt(int64_t offset, const void* bytes, size_t length) {
    if (!_writable || offset < 0 || offset > _size || static_cast<int64_t>(length) > _size - offset)
        throw MMapException();
    if (_address) {
        std::memcpy(_address + offset, bytes, length);
        return;
    }
    if (_fd < 0)
        throw MMapException();
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(_fd, static_cast<const unsigned char*>(bytes) + done, length - done,
                             static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw MMapException();
        }
        if (n == 0)
            throw MMapException();
        done += static_cast<size_t>(n);
    }
}
