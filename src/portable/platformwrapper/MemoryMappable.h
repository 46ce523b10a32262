#pragma once

#include "portable/platformwrapper/ExceptionBase.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

// A whole file mapped into memory. The platform half (MemoryMappedFile)
// provides the implementation behind createMemoryMappedFile().
//
// The same object can also stand for a file that is opened but not mapped
// (openUnmappedFile): data() is then null and the bytes are reached through
// readAt() and writeAt(). Whoever touches only a few bytes of many files
// wants that: setting up a mapping and tearing it down again (page faults,
// and a TLB flush on every unmap) costs far more than a read.
class MemoryMappable {
public:
    SONELLO_DECLARE_EXCEPTION(MemoryMappableException, ExceptionBase);
    SONELLO_DECLARE_EXCEPTION(FileOpenException, MemoryMappableException);
    SONELLO_DECLARE_EXCEPTION(FileEmptyException, MemoryMappableException);
    SONELLO_DECLARE_EXCEPTION(FileTooLargeException, MemoryMappableException);
    SONELLO_DECLARE_EXCEPTION(MMapException, MemoryMappableException);

    // Largest file that is mapped; anything bigger throws FileTooLargeException.
    static constexpr int64_t maxMappableSize = 2147483647;

    virtual ~MemoryMappable() = default;

    // Start of the mapped bytes (writable only when mapped writable).
    virtual unsigned char* data() const = 0;
    virtual int64_t size() const = 0;
    // Writes changed pages back to the file and waits until they are written.
    virtual void sync() = 0;
    // Drops the cached pages, so that the file's contents are read again.
    virtual void revert() = 0;
    // True when the mapped file no longer lies at its path (deleted or
    // replaced since it was mapped): changes would reach no file a user sees.
    virtual bool isDetached() const = 0;

    // Copies up to `length` bytes from `offset` into `buffer` and returns how
    // many were copied: fewer only where the file ends. Throws MMapException
    // when the file cannot be read.
    virtual size_t readAt(int64_t offset, void* buffer, size_t length) const = 0;
    // Overwrites `length` bytes at `offset`, which must lie inside the file
    // (the size never changes); sync() makes them durable. Throws
    // MMapException on failure, or when the file is not writable.
    virtual void writeAt(int64_t offset, const void* bytes, size_t length) = 0;

    // Maps the whole file at `path`: read-only, or readable and writable when
    // `writable`; shared with the file (changes reach the file) when `shared`,
    // private otherwise. Throws one of the exceptions above.
    static std::shared_ptr<MemoryMappable> createMemoryMappedFile(const boost::filesystem::path& path,
                                                                  bool writable, bool shared);
    // Opens the file with the same checks and exceptions as
    // createMemoryMappedFile (it never throws MMapException), mapping nothing.
    static std::shared_ptr<MemoryMappable> openUnmappedFile(const boost::filesystem::path& path, bool writable);
    // Reads up to `length` bytes at `offset` of the file at `path` and closes
    // it again; returns how many were read (fewer only where the file ends),
    // or -1 when the file cannot be opened or read (a directory, a FIFO).
    // Unlike the objects above it asks nothing about the file besides its
    // bytes: no size, no type. For a look at a few bytes of many files, where
    // every system call counts (on Linux the open, the read and the close go
    // to the kernel in one call where it allows that).
    static long readFileBytes(const boost::filesystem::path& path, int64_t offset, void* buffer, size_t length);
};
