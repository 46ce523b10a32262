#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The structure of an audio file's container as far as the Sound Check tag
// needs it, found by walking headers only (ID3v2 frame headers, AIFF chunk
// headers, MP4 atom headers), never the audio.
//
// Two questions are answered. Where the value lies that players read: the
// "iTunNORM" marker of the first comment frame described "iTunNORM" in the
// ID3v2 tag at the start of an MP3 or in the AIFF's "ID3 " chunk, or the
// name of the "----:com.apple.iTunes:iTunNORM" item in the live
// moov/udta/meta/ilst of an MP4. The same bytes elsewhere (a TXXX frame, an
// APE item, a stale copy of the movie atom in a "free" atom, audio samples)
// are no value, and writing there would change what nobody reads or damage
// the audio. And whether the container is sound enough to be written: sizes
// consistent with each other and with the file's length.
class TagContainerStructure {
public:
    // Reads up to `length` bytes at `offset`; returns how many were read
    // (fewer only where the file ends) or -1 on failure.
    using ReadFunction = std::function<long(uint64_t offset, void* buffer, size_t length)>;
    static constexpr uint64_t unknownSize = UINT64_MAX;
    static constexpr size_t blockSize = 4096;

    // `size` may be unknownSize when the caller only asks for the marker.
    TagContainerStructure(ReadFunction read, uint64_t size);
    // Hands over bytes the caller already read at `offset` (up to
    // blockSize), so that they are not read again.
    void primeBlock(uint64_t offset, const void* bytes, size_t length);

    // Where the marker of the value that players read lies, when the value
    // is there in a layout that can be rewritten in place (a Latin-1 or
    // UTF-8 comment frame without compression, encryption or
    // unsynchronisation; an MP4 text data atom of 106 bytes).
    bool liveMarker(uint64_t& marker);
    // Whether a marker found elsewhere (by a search or a hint) is that one.
    bool confirmsMarker(uint64_t marker);

    enum class Kind { MPEG, AIFF, MP4 };
    enum class Verdict { Sound, NotAudio, Damaged };
    struct Check {
        Verdict verdict = Verdict::Sound;
        std::string reason;  // what is wrong, for people
    };
    // Checks the container expected for the file's type. The size must be known.
    Check check(Kind kind);

    // The ID3v2 tag's place: an MP3's tag at the start, the AIFF's "ID3 "
    // chunk's contents. `present` is false when the file has none; then for
    // an AIFF `end` is where a new chunk would go (the FORM's end).
    struct ID3v2Place {
        bool present = false;
        uint64_t begin = 0;      // the tag header
        uint64_t end = 0;        // after the tag (MP3) or the chunk's data (AIFF)
        uint64_t chunk = 0;      // AIFF: the chunk header
        uint64_t formEnd = 0;    // AIFF: the FORM's end
    };
    bool id3v2Place(Kind kind, ID3v2Place& place);

    // The kind of file the content says it is, if any of the three; false
    // for anything else. `audioOfOtherType` tells other audio containers
    // (FLAC, WAVE, Ogg) from files that are no audio at all.
    bool detect(Kind& kind, bool& audioOfOtherType);

    // The kind that a path's ending names, as the tag code opens files:
    // ".mp3"; ".aif", ".aiff"; ".m4" followed by one character, ".mp4".
    static bool kindForPath(const std::string& path, Kind& kind);
    // Opens the file and checks it as `kind`; a file that can't be opened
    // is not checked (Sound).
    static Check checkFile(const std::string& path, Kind kind);
    // What a file that holds no Sound Check container is: NotAudio for a
    // file whose bytes are no audio container at all, Damaged for one whose
    // ending names a known container that is damaged, Sound otherwise.
    static Check classifyFile(const std::string& path);

private:
    bool _read(uint64_t offset, void* buffer, size_t length);
    bool _id3v2Marker(uint64_t tagStart, uint64_t limit, uint64_t& marker);
    bool _aiffID3Chunk(uint64_t& chunk, uint64_t& dataSize, uint64_t& formEnd);
    bool _mp4Marker(uint64_t& marker);
    Check _checkID3v2(uint64_t begin, uint64_t limit, uint64_t& tagEnd);
    Check _checkMPEG();
    Check _checkAIFF();
    Check _checkMP4();

    ReadFunction _readFunction;
    uint64_t _size;
    // A few cached blocks: a walk reads many small headers close together.
    static constexpr int kBlocks = 4;
    struct Block {
        uint64_t start = 0;
        size_t length = 0;  // 0: unused
        unsigned char bytes[blockSize];
    };
    Block _blocks[kBlocks];
    int _nextBlock = 0;
};
