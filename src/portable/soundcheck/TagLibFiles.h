#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>

namespace TagLib {
class File;
namespace MPEG {
class File;
}
namespace RIFF::AIFF {
class File;
}
namespace MP4 {
class File;
}
namespace FLAC {
class File;
}
namespace Vorbis {
class File;
}
}  // namespace TagLib

// Opens audio files with the tag library the way this program reads and
// writes their tags: MP3, AIFF, MP4, FLAC and Ogg Vorbis files on a file stream of its own.
//
// The library's own stream goes through stdio, so that every seek and every
// length query costs system calls and a fresh read buffer, and it moves the
// bytes behind a tag that grows one kilobyte at a time, four system calls per
// kilobyte (the first tag written into an MP3 moves the whole file that way).
// This stream keeps the position in memory, asks the length with one fstat,
// reads ahead in one block and moves in large blocks. The bytes that end up
// in the file are the same.
//
// Saving never touches the file itself: the library's save() writes a
// working copy beside it, and commit() checks that copy and puts it in the
// file's place (see SafeFileReplacement). Without commit() the file stays as
// it was and the copy is removed when the file object goes.
class TagLibFiles {
public:
    // The file object as the tag library's constructor from a path makes it
    // (without audio properties unless asked), owning its stream.
    static std::shared_ptr<TagLib::MPEG::File> openMPEG(const boost::filesystem::path& path);
    static std::shared_ptr<TagLib::RIFF::AIFF::File> openAIFF(const boost::filesystem::path& path,
                                                              bool readProperties = false);
    static std::shared_ptr<TagLib::MP4::File> openMP4(const boost::filesystem::path& path);
    static std::shared_ptr<TagLib::FLAC::File> openFLAC(const boost::filesystem::path& path);
    static std::shared_ptr<TagLib::Vorbis::File> openOggVorbis(const boost::filesystem::path& path);

    // After a successful save(): flushes and checks what was saved and puts
    // it in the file's place. Throws SafeFileReplacement::Failure when a
    // write failed or the check did not pass; the file is then as it was.
    // Does nothing when the save wrote nothing. Call with tagLibLock held.
    static void commit(TagLib::File& file);
};
