#pragma once

#include "portable/platformwrapper/ExceptionBase.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>

// A whole file mapped into memory. The platform half (MemoryMappedFile)
// provides the implementation behind createMemoryMappedFile().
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

    // Maps the whole file at `path`: read-only, or readable and writable when
    // `writable`; shared with the file (changes reach the file) when `shared`,
    // private otherwise. Throws one of the exceptions above.
    static std::shared_ptr<MemoryMappable> createMemoryMappedFile(const boost::filesystem::path& path,
                                                                  bool writable, bool shared);
};
