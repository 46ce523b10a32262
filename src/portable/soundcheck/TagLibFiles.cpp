#include "portable/soundcheck/TagLibFiles.h"

#include <taglib/aifffile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tiostream.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that the system calls no longer count, small enough to stay
// in the caches.
constexpr unsigned long kMoveBlock = 1024 * 1024;
// The tag library reads a container as many small pieces at nearby places
// (atom and chunk headers, frames): one read of this size serves a run of them.
constexpr unsigned long kReadAhead = 16 * 1024;
// Reads up to this size need no bound from the file's length.
constexpr unsigned long kSmallRead = 1024;

// The tag library's file stream on a file descriptor. Its own stream goes
// through stdio: every seek is a system call that also drops the read buffer,
// a length query takes two of them, and the next small read fetches a new
// buffer. Here the position is kept in memory, the length is one fstat,
// reads are positioned and served from one read-ahead block, and a growing
// tag moves the bytes behind it in large blocks. What ends up in the file is
// what the library's own stream writes.
class FileDescriptorStream : public TagLib::IOStream {
public:
    explicit FileDescriptorStream(const boost::filesystem::path& path) : _name(path.string()) {
        // Like the library's stream: for writing when allowed, else for reading.
        _fd = ::open(_name.c_str(), O_RDWR | O_CLOEXEC);
        if (_fd < 0) {
            _fd = ::open(_name.c_str(), O_RDONLY | O_CLOEXEC);
            _readOnly = true;
        }
    }
    ~FileDescriptorStream() override {
        if (_fd >= 0)
            ::close(_fd);
    }
    FileDescriptorStream(const FileDescriptorStream&) = delete;
    FileDescriptorStream& operator=(const FileDescriptorStream&) = delete;

    TagLib::FileName name() const override { return _name.c_str(); }
    bool readOnly() const override { return _readOnly; }
    bool isOpen() const override { return _fd >= 0; }
    long tell() const override { return _position; }
    // Asked of the file each time, as the library's stream does: another
    // program may have changed the file since it was opened.
    long length() override {
        struct stat st;
        return isOpen() && ::fstat(_fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    }

    void seek(long offset, Position p = Beginning) override {
        if (!isOpen())
            return;
        long to = offset;
        if (p == Current)
            to = _position + offset;
        else if (p == End)
            to = length() + offset;
        if (to >= 0)  // a seek before the start fails and leaves the position
            _position = to;
    }

    TagLib::ByteVector readBlock(unsigned long length) override {
        if (!isOpen() || length == 0)
            return TagLib::ByteVector();
        // No larger buffer than the file could fill (the library's rule).
        if (length > kSmallRead) {
            const long fileLength = this->length();
            if (length > static_cast<unsigned long>(fileLength))
                length = static_cast<unsigned long>(fileLength);
        }
        TagLib::ByteVector bytes(static_cast<unsigned int>(length), 0);
        unsigned long done = 0;
        while (done < length) {
            const long at = _position;
            if (at >= _cacheStart && at < _cacheStart + _cached) {
                const unsigned long n = std::min(length - done, static_cast<unsigned long>(_cacheStart + _cached - at));
                std::memcpy(bytes.data() + done, _cache.get() + (at - _cacheStart), n);
                done += n;
                _position += static_cast<long>(n);
                continue;
            }
            if (length - done >= kReadAhead) {
                const long n = readAt(bytes.data() + done, length - done, at);
                if (n <= 0)
                    break;
                done += static_cast<unsigned long>(n);
                _position += n;
                continue;
            }
            if (!_cache)
                _cache = std::make_unique<char[]>(kReadAhead);
            const long n = readAt(_cache.get(), kReadAhead, at);
            _cached = std::max(n, 0L);
            _cacheStart = at;
            if (n <= 0)
                break;
        }
        bytes.resize(static_cast<unsigned int>(done));
        return bytes;
    }

    void writeBlock(const TagLib::ByteVector& data) override {
        if (!isOpen() || _readOnly)
            return;
        _cached = 0;
        const char* from = data.data();
        unsigned long left = data.size();
        while (left > 0) {
            const ssize_t n = ::pwrite(_fd, from, left, _position);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // as with the library's stream, a failed write is not reported
            from += n;
            left -= static_cast<unsigned long>(n);
            _position += n;
        }
    }

    // Replaces `replace` bytes at `start` with `data`. A growing replacement
    // moves what follows towards the end, last block first, so that no byte
    // is overwritten before it was read.
    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
        if (!isOpen() || _readOnly)
            return;
        if (data.size() < replace) {
            seek(static_cast<long>(start));
            writeBlock(data);
            removeBlock(start + data.size(), replace - data.size());
            return;
        }
        const unsigned long tail = start + replace;
        const unsigned long growth = data.size() - replace;
        unsigned long end = static_cast<unsigned long>(length());
        while (growth > 0 && end > tail) {
            const unsigned long block = std::min(kMoveBlock, end - tail);
            seek(static_cast<long>(end - block));
            const TagLib::ByteVector bytes = readBlock(block);
            if (bytes.size() != block)
                break;  // the file changed under us: leave the rest as it is
            seek(static_cast<long>(end - block + growth));
            writeBlock(bytes);
            end -= block;
        }
        seek(static_cast<long>(start));
        writeBlock(data);
    }

    // Moves what follows the `length` bytes at `start` over them, first block
    // first, and cuts the file where the moved bytes end.
    void removeBlock(unsigned long start, unsigned long length) override {
        if (!isOpen() || _readOnly)
            return;
        unsigned long readPosition = start + length;
        unsigned long writePosition = start;
        for (;;) {
            seek(static_cast<long>(readPosition));
            const TagLib::ByteVector bytes = readBlock(kMoveBlock);
            if (bytes.isEmpty())
                break;
            readPosition += bytes.size();
            seek(static_cast<long>(writePosition));
            writeBlock(bytes);
            writePosition += bytes.size();
        }
        truncate(static_cast<long>(writePosition));
    }

    void truncate(long length) override {
        if (!isOpen() || _readOnly || length < 0)
            return;
        _cached = 0;
        // As with the library's stream, a failed truncation is not reported.
        const int failed = ::ftruncate(_fd, length);
        (void)failed;
    }

private:
    long readAt(char* to, unsigned long count, long at) const {
        for (;;) {
            const ssize_t n = ::pread(_fd, to, count, at);
            if (n < 0 && errno == EINTR)
                continue;
            return static_cast<long>(n);
        }
    }

    std::string _name;
    int _fd = -1;
    bool _readOnly = false;
    long _position = 0;
    std::unique_ptr<char[]> _cache;  // bytes read ahead: _cached of them, from _cacheStart
    long _cached = 0;
    long _cacheStart = 0;
};

// The stream first, then the file that reads it; destroyed the other way round.
struct StreamHolder {
    explicit StreamHolder(const boost::filesystem::path& path) : stream(path) {}
    FileDescriptorStream stream;
};

class MPEGFile : private StreamHolder, public TagLib::MPEG::File {
public:
    explicit MPEGFile(const boost::filesystem::path& path)
        : StreamHolder(path), TagLib::MPEG::File(&stream, TagLib::ID3v2::FrameFactory::instance(), false) {}
};

class AIFFFile : private StreamHolder, public TagLib::RIFF::AIFF::File {
public:
    AIFFFile(const boost::filesystem::path& path, bool readProperties)
        : StreamHolder(path), TagLib::RIFF::AIFF::File(&stream, readProperties) {}
};

class MP4File : private StreamHolder, public TagLib::MP4::File {
public:
    explicit MP4File(const boost::filesystem::path& path) : StreamHolder(path), TagLib::MP4::File(&stream, false) {}
};

}  // namespace

std::shared_ptr<TagLib::MPEG::File> TagLibFiles::openMPEG(const boost::filesystem::path& path) {
    return std::make_shared<MPEGFile>(path);
}

std::shared_ptr<TagLib::RIFF::AIFF::File> TagLibFiles::openAIFF(const boost::filesystem::path& path,
                                                                bool readProperties) {
    return std::make_shared<AIFFFile>(path, readProperties);
}

std::shared_ptr<TagLib::MP4::File> TagLibFiles::openMP4(const boost::filesystem::path& path) {
    return std::make_shared<MP4File>(path);
}
