#pragma once

#include <cstddef>
#include <cstdint>

// Reads a few bytes of a file, given by its path, in one system call: the
// open, a check that the file is no FIFO, the read and the close go to the
// kernel as one linked chain through an io_uring that belongs to the calling
// thread. Open, read and close as three calls cost about a third more, and on
// a library scan with correct hints those calls are nearly all the work.
//
// Only the plain success is answered here: `length` bytes read. Anything else
// (a missing file, a directory, a FIFO, a short read at the end of the file,
// pages not in memory, a kernel without io_uring or one that refuses it)
// returns notRead and the caller takes the ordinary calls, which decide how
// that case comes out. So the answers never differ from open, pread, close.
class FileReadRing {
public:
    static constexpr long notRead = -2;

    // Reads `length` bytes of the file at `path` from `offset` into `buffer`
    // and returns `length`, or returns notRead. Any thread may call it; each
    // thread uses its own ring, set up once the thread has made enough calls
    // to pay for it (or by available()) and closed when the thread ends.
    static long readExactly(const char* path, int64_t offset, void* buffer, size_t length);

    // Whether this thread can use a ring; sets it up at once.
    static bool available();
};
