/*
 * Reads the layout of MP3, AIFF and MP4 files through a read function the caller supplies, for two
 * jobs: finding the offset of the "iTunNORM" text of the Sound Check value that players read, and
 * judging whether a file's container is sound, damaged or no audio. Every structured read goes
 * through _read, which serves bytes from a small ring of cached blocks, refuses reads past a known
 * size and fetches whole aligned blocks. liveMarker picks the ID3v2, AIFF chunk or MP4 atom walk
 * from the first bytes, while check picks its walk from a Kind that detect or kindForPath
 * supplies. checkFile and classifyFile run these on a descriptor opened on a path and sized by
 * fstat. Each walk is bounded by kMostHeaders, so a looping or huge structure gives up instead of
 * running on.
 */
#include "portable/soundcheck/TagContainerStructure.h"

#include "portable/soundcheck/checkHex.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Headers walked before a file of odd structure is given up on.
constexpr int kMostHeaders = 100000;
// The MP4 check treats atoms nested deeper than this as leaves, so deep nesting cannot drive its
// recursion without bound.
constexpr int kDeepestAtom = 16;
// How far after an MP3's tag (or its start) the first audio frame is looked for.
constexpr uint64_t kMPEGSyncWindow = 64 * 1024;

// Big-endian 32-bit value; for example bytes 00 00 01 02 give 258.
uint32_t be32(const unsigned char* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
// Two big-endian halves, high word first, used for 64-bit atom sizes and co64 chunk offsets.
uint64_t be64(const unsigned char* b) {
    return (uint64_t(be32(b)) << 32) | be32(b + 4);
}
// An ID3v2 syncsafe integer holds seven bits per byte, so bytes 00 00 02 01 give 2*128+1 = 257.
// Any byte with its top bit set makes the value invalid; false is returned and `value` is left
// untouched.
bool syncsafe(const unsigned char* b, uint32_t& value) {
    if ((b[0] | b[1] | b[2] | b[3]) & 0x80)
        return false;
    value = (uint32_t(b[0]) << 21) | (uint32_t(b[1]) << 14) | (uint32_t(b[2]) << 7) | b[3];
    return true;
}

// Printable form of a four-character code for messages; bytes outside printable ASCII become '?',
// so a damaged header still yields readable text.
std::string fourCC(const unsigned char* b) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '?';
    return s;
}

// Every failure leaves the checks as a Check built by one of these two helpers, with its reason
// moved in.
TagContainerStructure::Check damaged(std::string reason) {
    return {TagContainerStructure::Verdict::Damaged, std::move(reason)};
}
TagContainerStructure::Check notAudio(std::string reason) {
    return {TagContainerStructure::Verdict::NotAudio, std::move(reason)};
}

// Frame IDs may hold only uppercase letters and digits. Anything else ends the ID3v2 walk, which
// also stops a walk that has strayed into bytes that are not frames.
bool validFrameID(const unsigned char* id, int length) {
    for (int i = 0; i < length; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9')))
            return false;
    return true;
}

// The length of the MPEG audio frame whose header is `h`, or 0 when it is no
// valid header.
uint32_t mpegFrameLength(const unsigned char* h) {
    // Frame sync: all eight bits of the first byte and the top three bits of the second must be
    // set.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // A reserved version, reserved layer, free or invalid bitrate index, or reserved rate index
    // all give 0, so a scan for sync passes over them.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int layerIndex = 3 - layer;  // 0: I, 1: II, 2: III
    // Worked example: MPEG-1 Layer III with bitrate index 9 (128 kbps), rate index 0 (44100 Hz)
    // and no padding gives 1152/8*128000/44100 = 417 bytes by integer division, or 418 with
    // padding.
    const int bitrate = kBitrates[mpeg1 ? 0 : 1][layerIndex][bitrateIndex] * 1000;
    int rate = kRates[rateIndex];
    if (version == 2)
        rate /= 2;
    else if (version == 0)
        rate /= 4;
    if (layerIndex == 0)
        return static_cast<uint32_t>((12 * bitrate / rate + padding) * 4);
    // Layer III frames of MPEG-2 and 2.5 hold half as many samples as MPEG-1 frames.
    const int samples = (layerIndex == 2 && !mpeg1) ? 576 : 1152;
    return static_cast<uint32_t>(samples / 8 * bitrate / rate + padding);
}

}  // namespace

TagContainerStructure::TagContainerStructure(ReadFunction read, uint64_t size)
    : _readFunction(std::move(read)), _size(size) {}

// Seeds the cache with bytes the caller already holds, so later _read calls over them need no call
// to the read function. It takes the next slot in the same round-robin order as a miss does and
// keeps at most blockSize bytes.
void TagContainerStructure::primeBlock(uint64_t offset, const void* bytes, size_t length) {
    Block& b = _blocks[_nextBlock];
    _nextBlock = (_nextBlock + 1) % kBlocks;
    b.start = offset;
    b.length = std::min(length, blockSize);
    std::memcpy(b.bytes, bytes, b.length);
}

// Serves all `length` bytes at `offset` or none. A span may cross several blocks, and each block
// is taken from the cache or fetched whole from its blockSize-aligned start. A short fetch is
// accepted when it reaches the wanted offset; the loop then moves on to the next block.
bool TagContainerStructure::_read(uint64_t offset, void* buffer, size_t length) {
    if (length == 0)
        return true;
    // The first test stops offset + length from wrapping. The second refuses any read past a known
    // size before the read function is called.
    if (offset > UINT64_MAX - length || (_size != unknownSize && offset + length > _size))
        return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        Block* block = nullptr;
        // When several cached blocks cover the offset, the last one found is used.
        for (Block& b : _blocks)
            if (b.length > 0 && offset >= b.start && offset - b.start < b.length)
                block = &b;
        // On a miss the slot is reused round-robin and marked empty first, so a failed fetch
        // leaves no block still claiming its old range.
        if (!block) {
            block = &_blocks[_nextBlock];
            _nextBlock = (_nextBlock + 1) % kBlocks;
            block->length = 0;
            const uint64_t start = offset / blockSize * blockSize;
            const long got = _readFunction(start, block->bytes, blockSize);
            // Fails when the read function errs, returns nothing, or stops before reaching
            // `offset` (the wanted byte lies past the end of the file).
            if (got <= 0 || offset - start >= static_cast<uint64_t>(got))
                return false;  // the file ends before
            block->start = start;
            block->length = static_cast<size_t>(got);
        }
        const size_t within = static_cast<size_t>(offset - block->start);
        const size_t n = std::min(length, block->length - within);
        std::memcpy(out, block->bytes + within, n);
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

// Walks the file again and is true only when the players' value sits exactly at `marker`, so a
// stale hint is rejected.
bool TagContainerStructure::confirmsMarker(uint64_t marker) {
    uint64_t live = 0;
    return liveMarker(live) && live == marker;
}

// Chooses the container from the first twelve bytes, so a file shorter than twelve bytes, when its
// size is known, has no marker. A file that is neither ID3v2 at the start nor an AIFF or AIFC FORM
// is tried as MP4.
bool TagContainerStructure::liveMarker(uint64_t& marker) {
    unsigned char head[12];
    if (!_read(0, head, sizeof head))
        return false;
    if (std::memcmp(head, "ID3", 3) == 0)
        return _id3v2Marker(0, unknownSize, marker);
    if (std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
        uint64_t chunk = 0, dataSize = 0, formEnd = 0;
        if (!_aiffID3Chunk(chunk, dataSize, formEnd))
            return false;
        // The ID3v2 tag starts after the 8-byte chunk header and must end within the chunk's data.
        return _id3v2Marker(chunk + 8, chunk + 8 + dataSize, marker);
    }
    return _mp4Marker(marker);
}

// Walks the frame headers of the ID3v2 tag at `tagStart` (which must end by
// `limit`) to the first comment frame described "iTunNORM".
bool TagContainerStructure::_id3v2Marker(uint64_t tagStart, uint64_t limit, uint64_t& marker) {
    unsigned char h[10];
    if (!_read(tagStart, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0)
        return false;
    const int version = h[3];
    const int flags = h[5];
    uint32_t size = 0;
    if (version < 2 || version > 4 || !syncsafe(h + 6, size))
        return false;
    // An unsynchronised or (v2.2) compressed tag does not hold the text as it
    // reads; the tag library route deals with those.
    if ((flags & 0x80) || (version == 2 && (flags & 0x40)))
        return false;
    // The tag size leaves out the 10-byte header. The walk stops at the tag's end, and the tag
    // must fit inside `limit` (the AIFF chunk) when a limit is given.
    const uint64_t end = tagStart + 10 + size;
    if (limit != unknownSize && end > limit)
        return false;
    uint64_t pos = tagStart + 10;
    // Skips the extended header. In v2.3 its size field leaves out its own four bytes, hence the +
    // 4; in v2.4 the syncsafe size includes them.
    if (version >= 3 && (flags & 0x40)) {
        unsigned char e[4];
        if (!_read(pos, e, 4))
            return false;
        uint32_t extended = 0;
        if (version == 3)
            extended = be32(e) + 4;
        else if (!syncsafe(e, extended))
            return false;
        pos += extended;
    }
    const int headerLength = version == 2 ? 6 : 10;
    const int idLength = version == 2 ? 3 : 4;
    // The walk goes frame after frame until one of these: the tag's end, padding, a bad ID, a
    // frame overrunning the tag, or a comment frame that may be the one but cannot be read in
    // place.
    for (int i = 0; i < kMostHeaders && pos + headerLength <= end; ++i) {
        unsigned char f[10];
        if (!_read(pos, f, static_cast<size_t>(headerLength)))
            return false;
        if (f[0] == 0)
            return false;  // padding: no such frame
        if (!validFrameID(f, idLength))
            return false;
        uint32_t frameSize = 0;
        if (version == 2)
            frameSize = (uint32_t(f[3]) << 16) | (uint32_t(f[4]) << 8) | f[5];
        else if (version == 3)
            frameSize = be32(f + 4);
        else if (!syncsafe(f + 4, frameSize))
            return false;
        const uint64_t body = pos + static_cast<uint64_t>(headerLength);
        // Compared as end - body so that a huge frameSize cannot wrap a sum.
        if (frameSize > end - body)
            return false;
        const bool comment = version == 2 ? std::memcmp(f, "COM", 3) == 0 : std::memcmp(f, "COMM", 4) == 0;
        if (comment) {
            // Frames whose body is not stored as it reads can't be examined here.
            const int formatFlags = version == 2 ? 0 : f[9];
            const bool transformed = version == 3 ? (formatFlags & 0xE0) != 0 : version == 4 && (formatFlags & 0x4F) != 0;
            // The only layout a marker is returned for: one encoding byte, three language bytes,
            // the nine-byte description "iTunNORM" with its terminator, then 90 bytes of text that
            // checkHex must accept. A matching frame shorter than this gives false.
            unsigned char b[13 + 90];  // up to the text's end
            const size_t want = std::min<size_t>(sizeof b, frameSize);
            if (!_read(body, b, want))
                return false;
            bool described = false;
            bool inPlaceLayout = false;
            // A Latin-1 or UTF-8 description is compared byte for byte. A UTF-16 description is
            // decoded only to learn whether it names the value; it is never the in-place layout,
            // so a match there gives false.
            if (want >= 4) {
                const int encoding = b[0];
                if (encoding == 0 || encoding == 3) {
                    static const char kDesc[] = "iTunNORM";
                    described = want >= 13 && std::memcmp(b + 4, kDesc, 9) == 0;
                    inPlaceLayout = described && want == sizeof b &&
                                    checkHex(reinterpret_cast<const char*>(b + 13),
                                             reinterpret_cast<const char*>(b + sizeof b));
                } else if (encoding == 1 || encoding == 2) {
                    // UTF-16: the description compared as text.
                    size_t at = 4;
                    bool bigEndian = encoding == 2;
                    // In an encoding-1 frame, a byte-order mark decides the byte order and is
                    // skipped; without one, little-endian is assumed. Encoding 2 is always
                    // big-endian.
                    if (encoding == 1 && want >= 6) {
                        if (b[4] == 0xFF && b[5] == 0xFE) {
                            bigEndian = false;
                            at = 6;
                        } else if (b[4] == 0xFE && b[5] == 0xFF) {
                            bigEndian = true;
                            at = 6;
                        }
                    }
                    std::u16string d;
                    for (; at + 1 < want; at += 2) {
                        char16_t c = bigEndian ? char16_t((b[at] << 8) | b[at + 1]) : char16_t((b[at + 1] << 8) | b[at]);
                        if (c == 0)
                            break;
                        d += c;
                    }
                    described = d == u"iTunNORM";
                }
            }
            // Tested after the description is read, so any transformed comment frame ends the walk
            // whether or not its bytes matched. Its stored bytes need not show its real
            // description.
            if (transformed)
                return false;  // might be the frame; can't tell here
            if (described) {
                if (!inPlaceLayout)
                    return false;
                // The marker is the offset of the description "iTunNORM" itself, four bytes into
                // the frame body.
                marker = body + 4;
                return true;
            }
        }
        pos = body + frameSize;
    }
    return false;
}

// Finds the first "ID3 " or "id3 " chunk of the FORM. `formEnd` is the FORM's claimed end, clamped
// to a known file size. Returns true only when the whole chunk lies inside the FORM.
bool TagContainerStructure::_aiffID3Chunk(uint64_t& chunk, uint64_t& dataSize, uint64_t& formEnd) {
    unsigned char h[12];
    if (!_read(0, h, sizeof h))
        return false;
    formEnd = 8 + uint64_t(be32(h + 4));
    if (_size != unknownSize)
        formEnd = std::min(formEnd, _size);
    uint64_t pos = 12;
    for (int i = 0; i < kMostHeaders && pos + 8 <= formEnd; ++i) {
        unsigned char c[8];
        if (!_read(pos, c, sizeof c))
            return false;
        const uint64_t size = be32(c + 4);
        if (std::memcmp(c, "ID3 ", 4) == 0 || std::memcmp(c, "id3 ", 4) == 0) {
            chunk = pos;
            dataSize = size;
            return pos + 8 + size <= formEnd;
        }
        // Chunks are padded to an even length, so a chunk of size 5 at byte 12 puts the next
        // header at 12 + 8 + 5 + 1 = 26.
        pos += 8 + size + (size & 1);
    }
    return false;
}

// Follows moov, udta, meta and ilst to the first freeform "----" item whose mean is
// "com.apple.iTunes" and whose name is "iTunNORM". Each atom is found by a linear scan of its
// parent's children.
bool TagContainerStructure::_mp4Marker(uint64_t& marker) {
    // The atom of type `type` among the children of [begin, end).
    auto child = [this](uint64_t begin, uint64_t end, const char* type, uint64_t& atom, uint64_t& atomEnd,
                        uint64_t& content) -> bool {
        uint64_t pos = begin;
        for (int i = 0; i < kMostHeaders && pos + 8 <= end; ++i) {
            unsigned char a[16];
            if (!_read(pos, a, 8))
                return false;
            // Size 1 means a 64-bit size follows the type, giving a 16-byte header. Size 0 means
            // the atom runs to its parent's end, which cannot be used when that end is unknown.
            uint64_t size = be32(a);
            uint64_t header = 8;
            if (size == 1) {
                if (!_read(pos + 8, a + 8, 8))
                    return false;
                size = be64(a + 8);
                header = 16;
            } else if (size == 0) {
                if (end == unknownSize)
                    return false;
                size = end - pos;
            }
            // Written as end - pos so that a 64-bit size cannot wrap. An atom smaller than its own
            // header or larger than its parent ends the search.
            if (size < header || size > end - pos)
                return false;
            if (std::memcmp(a + 4, type, 4) == 0) {
                atom = pos;
                atomEnd = pos + size;
                content = pos + header;
                return true;
            }
            pos += size;
        }
        return false;
    };
    unsigned char first[8];
    if (!_read(0, first, 8))
        return false;
    // Only files that look like MP4 are walked (an ftyp first, or a movie atom).
    const uint64_t fileEnd = _size;
    // The movie atom is searched for among the top-level atoms; when none is found, the file has
    // no marker.
    uint64_t moov = 0, moovEnd = 0, moovContent = 0;
    if (!child(0, fileEnd, "moov", moov, moovEnd, moovContent))
        return false;
    uint64_t udta = 0, udtaEnd = 0, udtaContent = 0;
    if (!child(moovContent, moovEnd, "udta", udta, udtaEnd, udtaContent))
        return false;
    uint64_t meta = 0, metaEnd = 0, metaContent = 0;
    if (!child(udtaContent, udtaEnd, "meta", meta, metaEnd, metaContent))
        return false;
    uint64_t ilst = 0, ilstEnd = 0, ilstContent = 0;
    // The meta atom's content begins with four bytes of version and flags, which are skipped to
    // reach its children.
    if (!child(metaContent + 4, metaEnd, "ilst", ilst, ilstEnd, ilstContent))
        return false;
    uint64_t pos = ilstContent;
    for (int i = 0; i < kMostHeaders && pos + 8 <= ilstEnd; ++i) {
        uint64_t item = 0, itemEnd = 0, itemContent = 0;
        // Finds the next freeform item at or after `pos` and passes over other items; when no
        // freeform item is left, the search ends with false.
        if (!child(pos, ilstEnd, "----", item, itemEnd, itemContent))
            return false;
        uint64_t mean = 0, meanEnd = 0, meanContent = 0, name = 0, nameEnd = 0, nameContent = 0;
        if (child(itemContent, itemEnd, "mean", mean, meanEnd, meanContent) &&
            child(itemContent, itemEnd, "name", name, nameEnd, nameContent)) {
            static const char kMean[] = "com.apple.iTunes";
            static const char kName[] = "iTunNORM";
            unsigned char m[4 + 16], n[4 + 8];
            // Each atom must be exactly four bytes of version and flags plus the text (20 and 12
            // bytes), so a longer name that merely begins with the same text does not match.
            const bool isOurs = meanEnd - meanContent == sizeof m && nameEnd - nameContent == sizeof n &&
                                _read(meanContent, m, sizeof m) && _read(nameContent, n, sizeof n) &&
                                std::memcmp(m + 4, kMean, 16) == 0 && std::memcmp(n + 4, kName, 8) == 0;
            if (isOurs) {
                // The in-place layout: the text's data atom right after the name.
                unsigned char d[16 + 90];
                // The data atom must start right at the name's end and lie inside the item. Its
                // 16-byte head must equal kDataHead, and its 90 bytes of text must pass checkHex.
                if (nameEnd + sizeof d > itemEnd || !_read(nameEnd, d, sizeof d))
                    return false;
                static const unsigned char kDataHead[16] = {0, 0, 0, 0x6A, 'd', 'a', 't', 'a', 0, 0, 0, 1, 0, 0, 0, 0};
                if (std::memcmp(d, kDataHead, sizeof kDataHead) != 0 ||
                    !checkHex(reinterpret_cast<const char*>(d + 16), reinterpret_cast<const char*>(d + sizeof d)))
                    return false;
                // As with ID3v2, the marker is the offset of the "iTunNORM" text, here the name's
                // text after its version and flags.
                marker = nameContent + 4;
                return true;
            }
        }
        // Items that are not ours, or that lack a mean or a name, are stepped over by their full
        // size.
        pos = itemEnd;
    }
    return false;
}

// Guesses the container from the first bytes, read straight through the read function so that a
// short file or an unknown size still works. ID3 or an MPEG frame header at byte 0 means MPEG;
// FORM with AIFF or AIFC means AIFF; ftyp or moov as the first atom's type means MP4. Anything
// else returns false, with `audioOfOtherType` set for FLAC, Ogg and WAVE.
bool TagContainerStructure::detect(Kind& kind, bool& audioOfOtherType) {
    audioOfOtherType = false;
    unsigned char h[12] = {};
    const long got = _readFunction(0, h, sizeof h);
    if (got < 4)
        return false;
    if (std::memcmp(h, "ID3", 3) == 0 || mpegFrameLength(h) != 0) {
        kind = Kind::MPEG;
        return true;
    }
    if (got >= 12 && std::memcmp(h, "FORM", 4) == 0 &&
        (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
        kind = Kind::AIFF;
        return true;
    }
    if (got >= 8 && (std::memcmp(h + 4, "ftyp", 4) == 0 || std::memcmp(h + 4, "moov", 4) == 0)) {
        kind = Kind::MP4;
        return true;
    }
    audioOfOtherType = std::memcmp(h, "fLaC", 4) == 0 || std::memcmp(h, "OggS", 4) == 0 ||
                       (got >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0);
    return false;
}

// Where an ID3v2 tag sits for `kind`: at byte 0 for MPEG, in the ID3 chunk for AIFF. A missing tag
// is no failure; the result is true with `present` false. Returns false for MP4 or when an AIFF
// header cannot be read.
bool TagContainerStructure::id3v2Place(Kind kind, ID3v2Place& place) {
    place = ID3v2Place();
    if (kind == Kind::MPEG) {
        unsigned char h[10];
        uint32_t size = 0;
        if (!_read(0, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0 || !syncsafe(h + 6, size))
            return true;
        place.present = true;
        // The tag ends after its 10-byte header plus its syncsafe size; a v2.4 footer is not
        // counted here.
        place.end = 10 + uint64_t(size);
        return true;
    }
    if (kind == Kind::AIFF) {
        unsigned char h[12];
        if (!_read(0, h, sizeof h))
            return false;
        uint64_t chunk = 0, dataSize = 0, formEnd = 0;
        // formEnd is set from the FORM header, clamped to the file's size, even when no ID3 chunk
        // exists.
        place.formEnd = std::min<uint64_t>(8 + uint64_t(be32(h + 4)), _size);
        if (_aiffID3Chunk(chunk, dataSize, formEnd)) {
            place.present = true;
            place.chunk = chunk;
            place.begin = chunk + 8;
            place.end = chunk + 8 + dataSize;
        }
        return true;
    }
    return false;
}

// Judges the whole container. An unknown length counts as damage because every check measures
// claimed sizes against the file's length.
TagContainerStructure::Check TagContainerStructure::check(Kind kind) {
    if (_size == unknownSize)
        return damaged("the file's length is unknown");
    switch (kind) {
    case Kind::MPEG: return _checkMPEG();
    case Kind::AIFF: return _checkAIFF();
    case Kind::MP4: return _checkMP4();
    }
    return notAudio("unknown type");
}

// The ID3v2 tag at `begin` must end by `limit`; its frames must lie inside it.
TagContainerStructure::Check TagContainerStructure::_checkID3v2(uint64_t begin, uint64_t limit, uint64_t& tagEnd) {
    unsigned char h[10];
    if (!_read(begin, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0)
        return damaged("the ID3v2 tag header is cut off");
    const int version = h[3];
    uint32_t size = 0;
    if (version < 2 || version > 4)
        return damaged("the ID3v2 tag has an unknown version 2." + std::to_string(version));
    if (!syncsafe(h + 6, size))
        return damaged("the ID3v2 tag's size is invalid");
    // A v2.4 footer, flagged in the header, adds ten bytes after the tag. The size holds at most
    // 28 bits, so the sum cannot wrap. Example: a v2.3 tag of size 1000 at byte 0 ends at 1010,
    // where the search for audio begins.
    tagEnd = begin + 10 + size + ((version == 4 && (h[5] & 0x10)) ? 10 : 0);
    if (tagEnd > limit)
        return damaged("the ID3v2 tag claims " + std::to_string(tagEnd - begin) + " bytes, only " +
                       std::to_string(limit - begin) + " are there");
    return {};
}

TagContainerStructure::Check TagContainerStructure::_checkMPEG() {
    if (_size == 0)
        return notAudio("the file is empty");
    unsigned char h[10] = {};
    uint64_t audio = 0;
    bool tagged = false;
    // Without a tag the search for audio starts at byte 0.
    if (_size >= 3 && _read(0, h, 3) && std::memcmp(h, "ID3", 3) == 0) {
        tagged = true;
        Check c = _checkID3v2(0, _size, audio);
        if (c.verdict != Verdict::Sound)
            return c;
    }
    // Two MPEG frames in a row, the first within the window after the tag.
    const uint64_t last = std::min(_size, audio + kMPEGSyncWindow);
    // Scans byte by byte through the window for a valid header whose frame either ends the file
    // exactly or is followed by another valid header. That second header's byte must match the
    // first's in all but its lowest bit, so a single stray sync pattern is not enough.
    for (uint64_t pos = audio; pos + 4 <= last; ++pos) {
        unsigned char f[4];
        if (!_read(pos, f, 4))
            break;
        const uint32_t length = mpegFrameLength(f);
        if (length == 0)
            continue;
        unsigned char g[4];
        if (pos + length == _size || (pos + length + 4 <= _size && _read(pos + length, g, 4) && mpegFrameLength(g) != 0 &&
                                      ((g[1] ^ f[1]) & 0xFE) == 0))
            return {};
    }
    // A tag with no audio after it is damage; a file with neither tag nor audio is simply no MP3.
    return tagged ? damaged("no MPEG audio follows the ID3v2 tag") : notAudio("no MPEG audio frames");
}

TagContainerStructure::Check TagContainerStructure::_checkAIFF() {
    unsigned char h[12];
    if (_size < 12 || !_read(0, h, sizeof h) || std::memcmp(h, "FORM", 4) != 0 ||
        (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0))
        return notAudio("no AIFF FORM chunk");
    const bool compressed = std::memcmp(h + 8, "AIFC", 4) == 0;
    // The FORM size leaves out its 8-byte header. A file that ends before the FORM does is
    // damaged; bytes after the FORM are ignored.
    const uint64_t formEnd = 8 + uint64_t(be32(h + 4));
    if (formEnd > _size)
        return damaged("the FORM chunk claims " + std::to_string(formEnd) + " bytes, the file holds " +
                       std::to_string(_size));
    bool haveCOMM = false, haveSSND = false;
    uint64_t frames = 0, bytesPerFrame = 0, ssndSize = 0;
    uint64_t pos = 12;
    // Each chunk must fit inside the FORM. Only the first COMM and the first SSND are used, and
    // every ID3 chunk's tag is checked against its own chunk.
    for (int i = 0; pos < formEnd; ++i) {
        if (i >= kMostHeaders)
            return damaged("too many chunks");
        unsigned char c[8];
        if (pos + 8 > formEnd || !_read(pos, c, sizeof c))
            return damaged("a chunk header is cut off at byte " + std::to_string(pos));
        const uint64_t size = be32(c + 4);
        const uint64_t end = pos + 8 + size;
        if (end > formEnd)
            return damaged("the chunk '" + fourCC(c) + "' at byte " + std::to_string(pos) + " claims " +
                           std::to_string(size) + " bytes, only " + std::to_string(formEnd - pos - 8) +
                           " are there");
        if (std::memcmp(c, "COMM", 4) == 0 && !haveCOMM) {
            unsigned char comm[8];
            if (size < 18 || !_read(pos + 8, comm, sizeof comm))
                return damaged("the COMM chunk is too short");
            haveCOMM = true;
            // COMM begins with channels (2 bytes), frames (4) and bits per sample (2). Bytes per
            // frame rounds bits up to whole bytes, so 2 channels at 16 bits give 4.
            const uint64_t channels = (uint64_t(comm[0]) << 8) | comm[1];
            frames = be32(comm + 2);
            const uint64_t bits = (uint64_t(comm[6]) << 8) | comm[7];
            bytesPerFrame = channels * ((bits + 7) / 8);
            if (channels == 0)
                return damaged("the COMM chunk names no channels");
        } else if (std::memcmp(c, "SSND", 4) == 0 && !haveSSND) {
            if (size < 8)
                return damaged("the SSND chunk is too short");
            haveSSND = true;
            ssndSize = size;
        } else if (std::memcmp(c, "ID3 ", 4) == 0 || std::memcmp(c, "id3 ", 4) == 0) {
            uint64_t tagEnd = 0;
            Check t = _checkID3v2(pos + 8, end, tagEnd);
            if (t.verdict != Verdict::Sound)
                return t;
        }
        // Skips the pad byte after an odd size; a last odd-sized chunk whose pad byte would lie
        // past the FORM's end is accepted.
        pos = end + (size & 1);
        if (pos > formEnd)
            pos = formEnd;  // a last odd chunk without its pad byte
    }
    if (!haveCOMM)
        return damaged("no COMM chunk");
    if (frames > 0 && !haveSSND)
        return damaged("no SSND chunk");
    // SSND has 8 bytes before its samples, so 1000 frames of 4 bytes need a chunk size of at least
    // 4008. AIFC is not measured, since its samples may be compressed.
    if (!compressed && frames > 0 && ssndSize - 8 < frames * bytesPerFrame)
        return damaged("the SSND chunk holds fewer samples than the COMM chunk says");
    return {};
}

TagContainerStructure::Check TagContainerStructure::_checkMP4() {
    if (_size < 8)
        return notAudio("too short for an MP4 file");
    // `headers` counts atoms across the whole recursive walk, so kMostHeaders bounds the total
    // rather than each level.
    int headers = 0;
    bool haveMoov = false, haveMdat = false;
    // Checks that the atoms in [begin, end) follow each other exactly to the end.
    std::function<Check(uint64_t, uint64_t, int, const std::string&)> walk =
        [&](uint64_t begin, uint64_t end, int depth, const std::string& parent) -> Check {
        uint64_t pos = begin;
        while (pos < end) {
            if (++headers > kMostHeaders)
                return damaged("too many atoms");
            unsigned char a[16];
            // When fewer than eight bytes remain in a parent, they are accepted only if they are
            // all zero inside a nested atom; at the top level they count as damage.
            if (end - pos < 8) {
                // Some writers end a user-data atom with four zero bytes.
                unsigned char rest[8] = {};
                if (_read(pos, rest, static_cast<size_t>(end - pos)) && depth > 0 &&
                    std::all_of(rest, rest + (end - pos), [](unsigned char b) { return b == 0; }))
                    return {};
                return damaged("an atom header is cut off at byte " + std::to_string(pos));
            }
            if (!_read(pos, a, 8))
                return damaged("unreadable at byte " + std::to_string(pos));
            uint64_t size = be32(a);
            uint64_t header = 8;
            if (size == 1) {
                if (end - pos < 16 || !_read(pos + 8, a + 8, 8))
                    return damaged("an atom header is cut off at byte " + std::to_string(pos));
                size = be64(a + 8);
                header = 16;
            } else if (size == 0 && depth == 0) {
                size = end - pos;  // to the end of the file
            }
            const std::string type = fourCC(a + 4);
            if (size < header || size > end - pos)
                return damaged("the atom '" + type + "' at byte " + std::to_string(pos) + " claims " +
                               std::to_string(size) + " bytes, " +
                               (parent.empty() ? std::string("the file holds ") + std::to_string(end - pos)
                                               : "its parent '" + parent + "' holds " + std::to_string(end - pos)));
            // The first atom must be one an MP4 file can start with; otherwise the file is judged
            // no MP4 rather than damaged.
            if (depth == 0 && pos == 0 && type != "ftyp" && type != "moov" && type != "free" && type != "skip" &&
                type != "wide" && type != "mdat")
                return notAudio("no MP4 file type atom");
            const uint64_t content = pos + header;
            const uint64_t atomEnd = pos + size;
            if (depth == 0 && type == "moov")
                haveMoov = true;
            if (depth == 0 && type == "mdat")
                haveMdat = true;
            static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts",
                                                      "udta", "mvex", "moof", "traf", "ilst"};
            // The children of ilst are items, walked as containers under the parent name "item",
            // which the messages show.
            bool container = parent == "ilst";  // each item holds its data atoms
            for (const char* c : kContainers)
                container = container || type == c;
            // A meta atom is walked from after its version and flags, or straight from its content
            // when a handler atom starts there at once. Beyond kDeepestAtom, no container is
            // descended into.
            if (depth < kDeepestAtom && type == "meta" && depth > 0) {
                if (size < header + 4)
                    return damaged("the meta atom is too short");
                // The item list's meta atom has a version and flags first;
                // QuickTime's own starts with its handler atom at once.
                unsigned char probe[8] = {};
                const bool bare = size >= header + 8 && _read(content, probe, 8) && std::memcmp(probe + 4, "hdlr", 4) == 0;
                Check c = walk(content + (bare ? 0 : 4), atomEnd, depth + 1, "meta");
                if (c.verdict != Verdict::Sound)
                    return c;
            } else if (depth < kDeepestAtom && container) {
                Check c = walk(content, atomEnd, depth + 1, parent == "ilst" ? "item" : type);
                if (c.verdict != Verdict::Sound)
                    return c;
            } else if (type == "stco" || type == "co64") {
                // Every chunk of audio must start inside the file.
                unsigned char t[8];
                if (atomEnd - content < 8 || !_read(content, t, 8))
                    return damaged("the chunk offset table is too short");
                // An entry count is followed by entries of 4 (stco) or 8 (co64) bytes. The count
                // is checked against the room in the atom before any entry is read, so a large
                // count cannot lead reads past the atom.
                const uint64_t count = be32(t + 4);
                const uint64_t width = type == "stco" ? 4 : 8;
                if (count > (atomEnd - content - 8) / width)
                    return damaged("the chunk offset table claims more entries than it holds");
                for (uint64_t i = 0; i < count; ++i) {
                    unsigned char e[8];
                    if (!_read(content + 8 + i * width, e, static_cast<size_t>(width)))
                        return damaged("the chunk offset table is unreadable");
                    const uint64_t offset = width == 4 ? be32(e) : be64(e);
                    // Only each chunk's start is tested against the file's length.
                    if (offset >= _size)
                        return damaged("a chunk of audio lies beyond the end of the file");
                }
            }
            pos = atomEnd;
        }
        return {};
    };
    Check c = walk(0, _size, 0, std::string());
    if (c.verdict != Verdict::Sound)
        return c;
    // Both the movie atom and the media data atom must appear at the top level.
    if (!haveMoov)
        return damaged("no movie atom (moov)");
    if (!haveMdat)
        return damaged("no media data atom (mdat)");
    return {};
}

bool TagContainerStructure::kindForPath(const std::string& path, Kind& kind) {
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto endsWith = [&upper](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return upper.size() >= n && upper.compare(upper.size() - n, n, suffix) == 0;
    };
    if (endsWith(".MP3"))
        kind = Kind::MPEG;
    else if (endsWith(".AIF") || endsWith(".AIFF"))
        kind = Kind::AIFF;
    else if ((upper.size() >= 5 && upper.compare(upper.size() - 4, 3, ".M4") == 0) || endsWith(".MP4"))
        kind = Kind::MP4;
    else
        return false;
    return true;
}

namespace {
// Runs `body` on a structure over the regular file at `path`.
template <class Body>
TagContainerStructure::Check withFile(const std::string& path, Body body) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or device; the S_ISREG test then turns
    // those away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A file that cannot be opened is not judged here; it gets the empty Check that the success
    // paths return.
    if (fd < 0)
        return {};  // not checked: opening it fails on its own
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notAudio("not a regular file");
    }
    TagContainerStructure structure(
        [fd](uint64_t offset, void* buffer, size_t length) -> long {
            ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
            return n < 0 ? -1 : static_cast<long>(n);
        },
        static_cast<uint64_t>(st.st_size));
    TagContainerStructure::Check result = body(structure);
    ::close(fd);
    return result;
}
}  // namespace

TagContainerStructure::Check TagContainerStructure::checkFile(const std::string& path, Kind kind) {
    return withFile(path, [kind](TagContainerStructure& s) { return s.check(kind); });
}

// A known extension decides which check runs. Otherwise, bytes that look like MP3, AIFF or MP4 are
// accepted without a structural check, as are FLAC, Ogg and WAVE, and anything else is no audio.
TagContainerStructure::Check TagContainerStructure::classifyFile(const std::string& path) {
    return withFile(path, [&path](TagContainerStructure& s) -> Check {
        Kind named = Kind::MPEG;
        if (kindForPath(path, named))
            return s.check(named);
        Kind found = Kind::MPEG;
        bool otherAudio = false;
        if (s.detect(found, otherAudio) || otherAudio)
            return {};
        return notAudio("the file's bytes are no audio container");
    });
}
