/*
 * Reads an ID3v2 tag from an MPEG or AIFF file and writes an edited one back. load checks the
 * container with TagContainerStructure, locates the tag, parses it into the editor and records the
 * file's device, inode and size. save compares those with the file as it is now, then either
 * overwrites a tag of the same length in place or describes the new file as pieces: literal bytes
 * or ranges of the old file. _rewrite copies those pieces into a SafeFileReplacement working file
 * and commits it. setDescribedComment chains load, one comment edit and save.
 */
#include "portable/soundcheck/ID3v2TagFile.h"

#include "portable/soundcheck/FileFaultInjection.h"
#include "portable/soundcheck/SafeFileReplacement.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns a file descriptor and closes it when destroyed; release hands ownership to the caller.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    int release() {
        int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};

// Loops because pread may return fewer bytes than asked and retries after EINTR. Reaching end of
// file returns false, so the whole range must exist.
bool readFully(int fd, uint64_t offset, void* buffer, size_t length) {
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes all bytes; false with errno set on failure (a write that takes
// nothing counts as a full disk). Faults injected by tests apply here too.
bool writeFully(int fd, uint64_t offset, const void* buffer, size_t length) {
    const auto* in = static_cast<const char*>(buffer);
    while (length > 0) {
        FileFaultInjection::Outcome fault = FileFaultInjection::before(FileFaultInjection::Step::Write);
        if (fault.error) {
            errno = fault.error;
            return false;
        }
        // A test's short write limits the bytes asked for; a limit of 0 makes n zero, which is
        // reported as a full disk.
        size_t asked = length;
        if (fault.shortWrite >= 0)
            asked = std::min(asked, static_cast<size_t>(fault.shortWrite));
        ssize_t n = asked ? ::pwrite(fd, in, asked, static_cast<off_t>(offset)) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        in += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Overwrites four bytes at `at`, so the string must already be at least at+4 bytes long.
void putBE32(std::string& out, size_t at, uint64_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// stat follows symbolic links; anything but a regular file fails.
bool identity(const boost::filesystem::path& path, uint64_t& device, uint64_t& inode, uint64_t* size = nullptr) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace

bool ID3v2TagFile::load(const boost::filesystem::path& path, Kind kind, std::string& error, int newVersion) {
    _path = path;
    _kind = kind;
    // O_NONBLOCK keeps opening a FIFO from blocking before fstat rejects it as not a regular file.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the file cannot be opened";
        return false;
    }
    _size = static_cast<uint64_t>(st.st_size);
    _device = st.st_dev;
    _inode = st.st_ino;
    const int raw = fd.get();
    TagContainerStructure structure(
        [raw](uint64_t offset, void* buffer, size_t length) -> long {
            ssize_t n = ::pread(raw, buffer, length, static_cast<off_t>(offset));
            return n < 0 ? -1 : static_cast<long>(n);
        },
        _size);
    TagContainerStructure::Check check = structure.check(kind);
    if (check.verdict != TagContainerStructure::Verdict::Sound) {
        error = check.reason;
        return false;
    }
    if (!structure.id3v2Place(kind, _place)) {
        error = "no place for an ID3v2 tag";
        return false;
    }
    if (!_place.present) {
        _editor = ID3v2TagEditor(newVersion);
        return true;
    }
    const uint64_t length = _place.end - _place.begin;
    // Tags over 256 MiB are refused before a buffer is allocated for them.
    if (length > 256u * 1024 * 1024) {
        error = "the ID3v2 tag is too large";
        return false;
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    if (!readFully(fd.get(), _place.begin, bytes.data(), bytes.size())) {
        error = "the ID3v2 tag cannot be read";
        return false;
    }
    if (!_editor.parse(bytes, error))
        return false;
    if (_kind == Kind::MPEG)
        _place.end = _place.begin + _editor.originalLength();
    return true;
}

bool ID3v2TagFile::save(std::string& error, bool inPlace) {
    uint64_t device = 0, inode = 0, size = 0;
    // The identity recorded by load must still match, so a file that was swapped or resized in
    // between is not written.
    if (!identity(_path, device, inode, &size) || device != _device || inode != _inode || size != _size) {
        error = "the file was changed or replaced since it was read";
        return false;
    }
    // With no tag present, a room of 0 makes render produce the length needed plus its default
    // padding.
    const uint64_t room = _place.present ? _place.end - _place.begin : 0;
    const std::string tag = _editor.render(room);
    // render returns exactly `room` bytes whenever the frames fit, so unless the tag grew, the
    // in-place path is taken when it is asked for.
    if (inPlace && _place.present && tag.size() == room) {
        // Same length: the tag is rewritten where it is.
        Descriptor fd(::open(_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.get() < 0) {
            error = std::string("the file cannot be opened for writing: ") + std::strerror(errno);
            return false;
        }
        // fsync runs before success is reported, so a failure to flush also counts as a failed
        // write.
        if (!writeFully(fd.get(), _place.begin, tag.data(), tag.size()) || ::fsync(fd.get()) != 0) {
            error = std::string("the tag could not be written: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::vector<Piece> pieces;
    if (_kind == Kind::MPEG) {
        // Each piece is either bytes to write or a from-to range of the old file. For example,
        // with an old tag at 0 to 4096 in a file of 5,000,000 bytes, the new tag is followed by
        // bytes 4096 to 5,000,000.
        pieces.push_back({tag, 0, 0});
        pieces.push_back({std::string(), _place.present ? _place.end : 0, _size});
        return _rewrite(pieces, error);
    }
    // AIFF: the chunk grows, or a new one goes at the end of the FORM.
    std::string chunk = "ID3 ";
    chunk.append(4, '\0');
    putBE32(chunk, 4, tag.size());
    chunk += tag;
    if (tag.size() & 1)
        chunk += '\0';
    // The first 12 bytes are the FORM header; only its size field at bytes 4 to 7 changes.
    std::string head(12, '\0');
    Descriptor fd(::open(_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0 || !readFully(fd.get(), 0, head.data(), head.size())) {
        error = "the file cannot be read";
        return false;
    }
    const uint64_t formEnd = _place.formEnd;
    if (_place.present) {
        const uint64_t oldData = _place.end - _place.begin;
        // The old chunk's pad byte is skipped too, but never past the FORM's end.
        const uint64_t oldEnd = std::min(_place.end + (oldData & 1), formEnd);
        // The FORM size counts everything after its first 8 bytes. With formEnd 10000 and an old
        // chunk from 5000 to 6010 replaced by one of 2008 bytes, the size is 10000-8-1010+2008 =
        // 10990.
        const uint64_t formSize = formEnd - 8 - (oldEnd - _place.chunk) + chunk.size();
        putBE32(head, 4, formSize);
        pieces.push_back({head, 0, 0});
        pieces.push_back({std::string(), 12, _place.chunk});
        pieces.push_back({chunk, 0, 0});
        pieces.push_back({std::string(), oldEnd, _size});
    } else {
        // Chunks start at even offsets.
        if ((formEnd - 12) & 1)
            chunk.insert(chunk.begin(), '\0');
        putBE32(head, 4, formEnd - 8 + chunk.size());
        pieces.push_back({head, 0, 0});
        pieces.push_back({std::string(), 12, formEnd});
        pieces.push_back({chunk, 0, 0});
        // Any bytes after the FORM are carried over after the new chunk.
        pieces.push_back({std::string(), formEnd, _size});
    }
    return _rewrite(pieces, error);
}

// Writes the new file as a working copy beside the old one, which replaces
// the old file only once it is complete on disk and holds the same audio;
// the old file stays as it was on any failure.
bool ID3v2TagFile::_rewrite(const std::vector<Piece>& pieces, std::string& error) {
    // The reason is noted in FileWriteFailure, so the job can report why the write failed.
    if (::access(_path.c_str(), W_OK) != 0) {
        FileWriteFailure::note(errno);
        error = std::string("the file is not writable: ") + std::strerror(errno);
        return false;
    }
    try {
        SafeFileReplacement replacement(_path.string(), false);
        const int in = replacement.originalDescriptor();
        const int out = replacement.workingDescriptor();
        struct stat st;
        // The identity is checked again on the descriptor the replacement opened, in case the file
        // changed after save's own check.
        if (::fstat(in, &st) != 0 || static_cast<uint64_t>(st.st_dev) != _device ||
            static_cast<uint64_t>(st.st_ino) != _inode || static_cast<uint64_t>(st.st_size) != _size) {
            error = "the file was changed or replaced since it was read";
            return false;
        }
        uint64_t at = 0;
        // `at` is the write position in the working file; the pieces are laid end to end in order.
        for (const Piece& piece : pieces) {
            if (!piece.bytes.empty()) {
                if (!writeFully(out, at, piece.bytes.data(), piece.bytes.size())) {
                    FileWriteFailure::note(errno);
                    error = std::string("the new file could not be written: ") + std::strerror(errno);
                    return false;
                }
                at += piece.bytes.size();
                continue;
            }
            // An empty range is skipped, such as the MPEG tail when the tag reached the end of the
            // file.
            if (piece.to > piece.from) {
                const off_t n = static_cast<off_t>(piece.to - piece.from);
                if (!SafeFileReplacement::copyBytes(in, static_cast<off_t>(piece.from), out, static_cast<off_t>(at), n)) {
                    FileWriteFailure::note(errno);
                    error = std::string("the new file could not be written: ") + std::strerror(errno);
                    return false;
                }
                at += static_cast<uint64_t>(n);
            }
        }
        replacement.commit();
    } catch (const SafeFileReplacement::Failure& failure) {
        error = failure.what();
        return false;
    }
    return true;
}

// Replaces the text of the comment with this description, keeping its language, or adds a new
// comment. `alongside` can make further edits on the same editor before the single save.
// `alongsideSaved` is set only when the save succeeded and a callback was given.
bool ID3v2TagFile::setDescribedComment(const boost::filesystem::path& path, Kind kind,
                                       const std::u16string& description, const std::u16string& text,
                                       std::string& error, const std::function<void(ID3v2TagEditor&)>& alongside,
                                       bool* alongsideSaved) {
    if (alongsideSaved)
        *alongsideSaved = false;
    ID3v2TagFile file;
    if (!file.load(path, kind, error))
        return false;
    ID3v2TagEditor& editor = file.editor();
    const long index = editor.findComment(description);
    ID3v2TagEditor::Comment comment;
    // findComment only returns indices that decode, so the existing frame's fields, such as its
    // language, are carried over.
    if (index >= 0)
        editor.comment(static_cast<size_t>(index), comment);
    comment.description = description;
    comment.text = text;
    editor.setComment(index, comment);
    if (alongside)
        alongside(editor);
    if (!file.save(error))
        return false;
    if (alongsideSaved)
        *alongsideSaved = static_cast<bool>(alongside);
    return true;
}
