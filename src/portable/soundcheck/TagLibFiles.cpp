#include "portable/soundcheck/TagLibFiles.h"

#include "portable/soundcheck/FileFaultInjection.h"
#include "portable/soundcheck/FileWriteFailure.h"
#include "portable/soundcheck/SafeFileReplacement.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/vorbisfile.h>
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
// reads are positioned and served from one read-ahead block.
//
// The original is never written: the first change makes a working copy
// beside it (SafeFileReplacement), built in one pass with that change already
// applied (a growing tag costs one copy of the file, not a copy and a move),
// and everything after goes to the copy. commit() puts it in place once the
// library has saved. A write that fails is remembered and stops all further
// writes, so that the copy is never committed half written.
class FileDescriptorStream : public TagLib::IOStream {
public:
    explicit FileDescriptorStream(const boost::filesystem::path& path) : _name(path.string()) {
        _fd = ::open(_name.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~FileDescriptorStream() override {
        // A failed write that the library's save() did not pass on still
        // tells why the file was left as it was.
        FileWriteFailure::note(_error);
        if (_fd >= 0 && !_replacement)
            ::close(_fd);
    }
    FileDescriptorStream(const FileDescriptorStream&) = delete;
    FileDescriptorStream& operator=(const FileDescriptorStream&) = delete;

    TagLib::FileName name() const override { return _name.c_str(); }
    // Like the library's stream: writable when the file may be written.
    bool readOnly() const override {
        if (_readOnly < 0)
            _readOnly = ::access(_name.c_str(), W_OK) == 0 ? 0 : 1;
        return _readOnly == 1;
    }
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
        if (!_privateWorkingCopy(nullptr, 0, 0))
            return;
        _privateWrite(data.data(), data.size(), _position);
        _position += static_cast<long>(data.size());
    }

    // Replaces `replace` bytes at `start` with `data`. A growing replacement
    // moves what follows towards the end, last block first, so that no byte
    // is overwritten before it was read.
    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
        if (!_replacement && isOpen() && !readOnly()) {
            // The first change: the copy is made with it in place.
            _privateWorkingCopy(&data, start, replace);
            _position = static_cast<long>(start + data.size());
            return;
        }
        if (!_privateWorkingCopy(nullptr, 0, 0))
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
        while (growth > 0 && end > tail && !_error) {
            const unsigned long block = std::min(kMoveBlock, end - tail);
            seek(static_cast<long>(end - block));
            const TagLib::ByteVector bytes = readBlock(block);
            if (bytes.size() != block) {
                _error = EIO;  // the copy is ours alone: a short read is a failing disk
                break;
            }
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
        if (!_replacement && isOpen() && !readOnly()) {
            _privateWorkingCopy(nullptr, start, length);
            return;
        }
        if (!_privateWorkingCopy(nullptr, 0, 0))
            return;
        unsigned long readPosition = start + length;
        unsigned long writePosition = start;
        while (!_error) {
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
        if (length < 0 || !_privateWorkingCopy(nullptr, 0, 0))
            return;
        _cached = 0;
        FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Truncate);
        if (fault.error)
            _error = fault.error;
        else if (::ftruncate(_fd, length) != 0)
            _error = errno;
    }

    // Puts the saved copy in place; throws SafeFileReplacement::Failure
    // when a write failed or the copy does not pass its check. Without a
    // change nothing happens.
    void commit() {
        if (_error)
            throw SafeFileReplacement::Failure(
                "Cannot write " + _name + ": " + std::strerror(_error), _error);
        if (!_replacement)
            return;
        std::unique_ptr<SafeFileReplacement> replacement = std::move(_replacement);
        _fd = -1;
        _cached = 0;
        replacement->commit();
        // Reads go on in the file as it now stands.
        _fd = ::open(_name.c_str(), O_RDONLY | O_CLOEXEC);
    }

private:
    // Makes the working copy on the first change, with `insertion` (when
    // given) replacing `replace` bytes at `start`, or with `replace` bytes at
    // `start` removed. False when nothing may be written (any more).
    bool _privateWorkingCopy(const TagLib::ByteVector* insertion, unsigned long start, unsigned long replace) {
        if (_error || !isOpen())
            return false;
        if (_replacement)
            return true;
        if (readOnly())
            return false;
        _cached = 0;
        try {
            auto replacement = std::make_unique<SafeFileReplacement>(_name, false);
            const int in = replacement->originalDescriptor();
            const int out = replacement->workingDescriptor();
            struct stat st;
            if (::fstat(in, &st) != 0) {
                _error = errno;
                return false;
            }
            const unsigned long size = static_cast<unsigned long>(st.st_size);
            if (insertion || replace > 0) {
                start = std::min(start, size);
                const unsigned long tail = std::min(size, start + replace);
                const unsigned long inserted = insertion ? insertion->size() : 0;
                if (!_privateCopy(in, 0, out, 0, start) ||
                    (insertion && !_privateWrite(insertion->data(), inserted, static_cast<long>(start), out)) ||
                    !_privateCopy(in, tail, out, start + inserted, size - tail))
                    return false;
            } else if (!_privateCopy(in, 0, out, 0, size)) {
                return false;
            }
            ::close(_fd);  // the replacement keeps the original open for its check
            _fd = out;     // owned by the replacement
            _replacement = std::move(replacement);
            return true;
        } catch (const SafeFileReplacement::Failure& failure) {
            _error = failure.code() ? failure.code() : EIO;
            return false;
        }
    }

    bool _privateCopy(int in, unsigned long from, int out, unsigned long to, unsigned long count) {
        if (!SafeFileReplacement::copyBytes(in, static_cast<off_t>(from), out, static_cast<off_t>(to),
                                            static_cast<off_t>(count)))
            _error = errno ? errno : EIO;
        return !_error;
    }

    // Writes all bytes at `at` into `fd` (the working copy by default);
    // false, with the failure remembered, when they cannot all be written.
    bool _privateWrite(const char* from, unsigned long count, long at, int fd = -1) {
        if (fd < 0)
            fd = _fd;
        _cached = 0;
        while (count > 0 && !_error) {
            FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Write);
            if (fault.error) {
                _error = fault.error;
                break;
            }
            unsigned long asked = count;
            if (fault.shortWrite >= 0)
                asked = std::min(asked, static_cast<unsigned long>(fault.shortWrite));
            const ssize_t n = asked ? ::pwrite(fd, from, asked, at) : 0;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                _error = errno;
            else if (n == 0)
                _error = ENOSPC;  // a write that takes nothing: the disk is full
            if (n <= 0)
                break;
            from += n;
            count -= static_cast<unsigned long>(n);
            at += n;
        }
        return !_error;
    }

    long readAt(char* to, unsigned long count, long at) const { return readAtFd(_fd, to, count, at); }
    static long readAtFd(int fd, char* to, unsigned long count, long at) {
        for (;;) {
            const ssize_t n = ::pread(fd, to, count, at);
            if (n < 0 && errno == EINTR)
                continue;
            return static_cast<long>(n);
        }
    }

    std::string _name;
    int _fd = -1;
    mutable int _readOnly = -1;  // not yet asked
    int _error = 0;              // the first failed write's errno value
    std::unique_ptr<SafeFileReplacement> _replacement;
    long _position = 0;
    std::unique_ptr<char[]> _cache;  // bytes read ahead: _cached of them, from _cacheStart
    long _cached = 0;
    long _cacheStart = 0;
};

// The stream first, then the file that reads it; destroyed the other way round.
struct StreamHolder {
    explicit StreamHolder(const boost::filesystem::path& path) : stream(path) {}
    virtual ~StreamHolder() = default;
    FileDescriptorStream stream;
};

class MPEGFile : public StreamHolder, public TagLib::MPEG::File {
public:
    explicit MPEGFile(const boost::filesystem::path& path)
        : StreamHolder(path), TagLib::MPEG::File(&stream, TagLib::ID3v2::FrameFactory::instance(), false) {}
};

class AIFFFile : public StreamHolder, public TagLib::RIFF::AIFF::File {
public:
    AIFFFile(const boost::filesystem::path& path, bool readProperties)
        : StreamHolder(path), TagLib::RIFF::AIFF::File(&stream, readProperties) {}
};

class MP4File : public StreamHolder, public TagLib::MP4::File {
public:
    explicit MP4File(const boost::filesystem::path& path) : StreamHolder(path), TagLib::MP4::File(&stream, false) {}
};

class FLACFile : public StreamHolder, public TagLib::FLAC::File {
public:
    explicit FLACFile(const boost::filesystem::path& path)
        : StreamHolder(path), TagLib::FLAC::File(&stream, TagLib::ID3v2::FrameFactory::instance(), false) {}
};

class OggVorbisFile : public StreamHolder, public TagLib::Vorbis::File {
public:
    explicit OggVorbisFile(const boost::filesystem::path& path)
        : StreamHolder(path), TagLib::Vorbis::File(&stream, false) {}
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

std::shared_ptr<TagLib::FLAC::File> TagLibFiles::openFLAC(const boost::filesystem::path& path) {
    return std::make_shared<FLACFile>(path);
}

std::shared_ptr<TagLib::Vorbis::File> TagLibFiles::openOggVorbis(const boost::filesystem::path& path) {
    return std::make_shared<OggVorbisFile>(path);
}

void TagLibFiles::commit(TagLib::File& file) {
    auto* holder = dynamic_cast<StreamHolder*>(&file);
    if (!holder)
        throw SafeFileReplacement::Failure("Not a file opened here", EINVAL);
    holder->stream.commit();
}
