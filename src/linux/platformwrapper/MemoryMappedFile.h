/*
 * Declares the POSIX MemoryMappable, which holds a regular, non-empty file open by its descriptor
 * and either maps it or reads and writes it in place. The device and inode recorded when the file
 * is opened let isDetached tell whether the path still names the same file.
 */
#pragma once

#include "portable/platformwrapper/MemoryMappable.h"

#include <sys/types.h>

// MemoryMappable on POSIX: open, mmap, msync; pread and pwrite when the file
// is opened without a mapping.
class MemoryMappedFile : public MemoryMappable {
public:
    // With Unmapped, data() stays null and readAt and writeAt go through the descriptor.
    enum class Mode { Mapped, Unmapped };

    MemoryMappedFile(const boost::filesystem::path& path, bool writable, bool shared, Mode mode = Mode::Mapped);
    ~MemoryMappedFile() override;
    MemoryMappedFile(const MemoryMappedFile&) = delete;
    MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;

    unsigned char* data() const override { return _address; }
    int64_t size() const override { return _size; }
    void sync() override;
    void revert() override;
    bool isDetached() const override;
    size_t readAt(int64_t offset, void* buffer, size_t length) const override;
    void writeAt(int64_t offset, const void* bytes, size_t length) override;

private:
    void _privateRelease();

    boost::filesystem::path _path;
    int _fd = -1;
    unsigned char* _address = nullptr;
    // Set from the file's size when it is opened; readAt shortens reads to it and writeAt refuses
    // anything beyond it.
    int64_t _size = 0;
    bool _writable = false;
    bool _shared = false;
    // Compared with a fresh stat of _path to detect a file that was replaced or removed.
    dev_t _device = 0;
    ino_t _inode = 0;
};
