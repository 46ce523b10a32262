#include "linux/platformwrapper/MemoryMappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::shared_ptr<MemoryMappable> MemoryMappable::createMemoryMappedFile(const boost::filesystem::path& path,
                                                                       bool writable, bool shared) {
    return std::make_shared<MemoryMappedFile>(path, writable, shared);
}

MemoryMappedFile::MemoryMappedFile(const boost::filesystem::path& path, bool writable, bool shared)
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

    off_t end = ::lseek(_fd, 0, SEEK_END);
    if (end < 1) {
        _privateRelease();
        throw FileEmptyException();
    }
    if (end > maxMappableSize) {
        _privateRelease();
        throw FileTooLargeException();
    }

    int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    void* address = ::mmap(nullptr, static_cast<size_t>(end), prot, shared ? MAP_SHARED : MAP_PRIVATE, _fd, 0);
    if (address == MAP_FAILED) {
        _privateRelease();
        throw MMapException();
    }
    _address = static_cast<unsigned char*>(address);
    _size = end;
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
    if (!_address || !_shared || !_writable)
        return;
    if (::msync(_address, static_cast<size_t>(_size), MS_SYNC) != 0)
        throw MMapException();
}

void MemoryMappedFile::revert() {
    if (!_address)
        return;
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
