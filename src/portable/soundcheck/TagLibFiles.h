#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>

namespace TagLib {
namespace MPEG {
class File;
}
namespace RIFF::AIFF {
class File;
}
namespace MP4 {
class File;
}
}  // namespace TagLib

// Opens audio files with the tag library the way this program writes them:
// MP3, AIFF and MP4 files without their audio properties, on a file stream
// whose insertion moves the rest of the file in large blocks.
//
// The library's own stream moves the bytes behind a tag that grows one
// kilobyte at a time, four system calls per kilobyte: the first tag written
// into an MP3 moves the whole file that way. The bytes that end up in the
// file are the same.
class TagLibFiles {
public:
    // The file object as the tag library's constructor from a path makes it
    // (without audio properties), owning its stream.
    static std::shared_ptr<TagLib::MPEG::File> openMPEG(const boost::filesystem::path& path);
    static std::shared_ptr<TagLib::RIFF::AIFF::File> openAIFF(const boost::filesystem::path& path);
    static std::shared_ptr<TagLib::MP4::File> openMP4(const boost::filesystem::path& path);
};
