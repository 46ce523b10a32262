#include "portable/soundcheck/TagLibFiles.h"

#include <taglib/aifffile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>

#include <algorithm>

namespace {

// Large enough that the system calls no longer count, small enough to stay
// in the caches.
constexpr unsigned long kMoveBlock = 1024 * 1024;

class BlockMovingFileStream : public TagLib::FileStream {
public:
    explicit BlockMovingFileStream(const boost::filesystem::path& path) : TagLib::FileStream(path.c_str(), false) {}

    // Replaces `replace` bytes at `start` with `data`. A growing replacement
    // moves what follows towards the end, last block first, so that no byte
    // is overwritten before it was read; everything else is the library's.
    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
        if (!isOpen() || readOnly() || data.size() <= replace) {
            TagLib::FileStream::insert(data, start, replace);
            return;
        }
        const long fileLength = length();
        const unsigned long tail = start + replace;
        if (fileLength < 0 || tail > static_cast<unsigned long>(fileLength)) {
            TagLib::FileStream::insert(data, start, replace);
            return;
        }
        const unsigned long growth = data.size() - replace;
        unsigned long end = static_cast<unsigned long>(fileLength);
        while (end > tail) {
            const unsigned long block = std::min(kMoveBlock, end - tail);
            seek(static_cast<long>(end - block));
            const TagLib::ByteVector bytes = readBlock(block);
            if (bytes.size() != block)
                break;  // the file changed under us: leave the rest as it is
            seek(static_cast<long>(end - block + growth));
            writeBlock(bytes);
            end -= block;
        }
        clear();
        seek(static_cast<long>(start));
        writeBlock(data);
    }
};

// The stream first, then the file that reads it; destroyed the other way round.
struct StreamHolder {
    explicit StreamHolder(const boost::filesystem::path& path) : stream(path) {}
    BlockMovingFileStream stream;
};

class MPEGFile : private StreamHolder, public TagLib::MPEG::File {
public:
    explicit MPEGFile(const boost::filesystem::path& path)
        : StreamHolder(path), TagLib::MPEG::File(&stream, TagLib::ID3v2::FrameFactory::instance(), false) {}
};

class AIFFFile : private StreamHolder, public TagLib::RIFF::AIFF::File {
public:
    explicit AIFFFile(const boost::filesystem::path& path) : StreamHolder(path), TagLib::RIFF::AIFF::File(&stream, false) {}
};

class MP4File : private StreamHolder, public TagLib::MP4::File {
public:
    explicit MP4File(const boost::filesystem::path& path) : StreamHolder(path), TagLib::MP4::File(&stream, false) {}
};

}  // namespace

std::shared_ptr<TagLib::MPEG::File> TagLibFiles::openMPEG(const boost::filesystem::path& path) {
    return std::make_shared<MPEGFile>(path);
}

std::shared_ptr<TagLib::RIFF::AIFF::File> TagLibFiles::openAIFF(const boost::filesystem::path& path) {
    return std::make_shared<AIFFFile>(path);
}

std::shared_ptr<TagLib::MP4::File> TagLibFiles::openMP4(const boost::filesystem::path& path) {
    return std::make_shared<MP4File>(path);
}
