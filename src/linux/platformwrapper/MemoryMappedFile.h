#pragma once

#include "portable/platformwrapper/MemoryMappable.h"

#include <sys/types.h>

// MemoryMappable on POSIX: open, mmap, msync.
class MemoryMappedFile : public MemoryMappable {
public:
    MemoryMappedFile(const boost::filesystem::path& path, bool writable, bool shared);
    ~MemoryMappedFile() override;
    MemoryMappedFile(const MemoryMappedFile&) = delete;
    MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;

    unsigned char* data() const override { return _address; }
    int64_t size() const override { return _size; }
    void sync() override;
    void revert() override;
    bool isDetached() const override;

private:
    void _privateRelease();

    boost::filesystem::path _path;
    int _fd = -1;
    unsigned char* _address = nullptr;
    int64_t _size = 0;
    bool _writable = false;
    bool _shared = false;
    dev_t _device = 0;
    ino_t _inode = 0;
};
