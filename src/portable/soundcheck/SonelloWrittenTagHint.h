#pragma once

#include <filesystem>

// Where the Sound Check marker most likely lies in a file whose tag was just
// written through the tag library: that library rebuilds the tag container,
// so the marker's old position, if any, is gone, and a search of the whole
// file would cost a read of every byte (an AIFF keeps its ID3 chunk, an M4A
// often its movie atom, after the audio). Instead the container is found
// from the file's structure (ID3v2 tag at the start, the AIFF "ID3 " chunk,
// the MP4 "moov" atom) and walked to the frame or item players read.
//
// The result is only a hint: the tag object checks the text it points at and
// searches the whole file when it does not qualify.
class SonelloWrittenTagHint {
public:
    // True and the offset of the marker of the value players read; false
    // when the file has none in a layout that can be read in place.
    static bool find(const std::filesystem::path& path, unsigned long& hint);
};
