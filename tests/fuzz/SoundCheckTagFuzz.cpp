// SONELLO_FUZZ_CORE
// Any bytes as an MP3, AIFF or M4A file (the first byte picks the type) given
// to the Sound Check tag code: the marker search with its structural
// confirmation, the hinted read, the write (in place or frame by frame, on a
// copy) and the file comment. No crash; and a write either refuses the file
// or leaves its audio (what follows an MP3's tag, an AIFF's sample chunk, an
// MP4's media data) byte for byte the same.

#include "portable/library/FileComment.h"
#include "portable/soundcheck/ID3v2TagEditor.h"
#include "portable/soundcheck/TagContainerStructure.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

std::string folder() {
    static const std::string path = [] {
        char name[] = "/tmp/sonello-fuzz-tag-XXXXXX";
        const char* made = ::mkdtemp(name);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    return path;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
           uint32_t(uint8_t(b[at + 3]));
}

// The bytes a decoder reads as audio, found from the container's headers
// (independently of the code under test, and only for sound files).
std::string audioOf(const std::string& b, TagContainerStructure::Kind kind) {
    using Kind = TagContainerStructure::Kind;
    if (kind == Kind::MPEG) {
        if (b.size() >= 10 && b.compare(0, 3, "ID3") == 0) {
            const size_t size = (size_t(b[6] & 0x7F) << 21) | (size_t(b[7] & 0x7F) << 14) | (size_t(b[8] & 0x7F) << 7) |
                                size_t(b[9] & 0x7F);
            const size_t end = 10 + size + ((b[3] == 4 && (b[5] & 0x10)) ? 10 : 0);
            return end <= b.size() ? b.substr(end) : std::string();
        }
        return b;
    }
    std::string audio;
    if (kind == Kind::AIFF) {
        for (size_t pos = 12; pos + 8 <= b.size();) {
            const size_t size = be32(b, pos + 4);
            if (b.compare(pos, 4, "SSND") == 0)
                audio += b.substr(pos + 8, size);
            if (b.compare(pos, 4, "COMM") == 0)
                audio += b.substr(pos + 8, size);
            pos += 8 + size + (size & 1);
        }
        return audio;
    }
    for (size_t pos = 0; pos + 8 <= b.size();) {
        size_t size = be32(b, pos);
        if (size < 8)
            break;
        if (b.compare(pos + 4, 4, "mdat") == 0)
            audio += b.substr(pos + 8, size - 8);
        pos += size;
    }
    return audio;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const char* const kEndings[] = {".mp3", ".aiff", ".m4a"};
    const int type = data[0] % 3;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = folder() + "/file" + kEndings[type];

    // The structure, straight from memory.
    TagContainerStructure structure(
        [&bytes](uint64_t offset, void* buffer, size_t length) -> long {
            if (offset >= bytes.size())
                return 0;
            const size_t n = std::min<size_t>(length, bytes.size() - offset);
            std::memcpy(buffer, bytes.data() + offset, n);
            return static_cast<long>(n);
        },
        bytes.size());
    uint64_t marker = 0;
    const bool live = structure.liveMarker(marker);
    if (live && (marker + 99 > bytes.size() || bytes.compare(marker, 9, std::string("iTunNORM\0", 9)) != 0))
        std::abort();  // a confirmed marker is a marker with its text
    const auto kind = static_cast<TagContainerStructure::Kind>(type);
    const TagContainerStructure::Check check = structure.check(kind);

    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    int values[iTunNORMTag::valueCount];
    try {
        unsigned long hint = live ? static_cast<unsigned long>(marker) : (size > 8 ? data[1] * 256u + data[2] : 0);
        auto tag = iTunNORMTag::instantiate(path, hint, false, true);
        tag->getValues(values);
    } catch (const std::exception&) {
    }

    const std::string audioBefore = audioOf(bytes, kind);
    bool written = false;
    try {
        unsigned long hint = 0;
        auto tag = iTunNORMTag::instantiate(path, hint, true, true);
        written = tag->setDBChange(static_cast<double>(data[0]) / 10.0 - 12.0, values);
    } catch (const std::exception&) {
    }
    const std::string after = readAll(path);
    if (written && check.verdict != TagContainerStructure::Verdict::Sound)
        std::abort();  // a damaged file was written
    if (written && audioOf(after, kind) != audioBefore)
        std::abort();  // the audio changed
    if (!written && after != bytes)
        std::abort();  // a refused write changed the file

    kelo::String comment;
    if (FileComment::read(path, comment)) {
        const std::string beforeComment = readAll(path);
        const bool commented = FileComment::write(path, kelo::String("Adjusted by Sonello 03/14/2021 09:26:53\n"));
        const std::string now = readAll(path);
        if (commented && audioOf(now, kind) != audioOf(beforeComment, kind))
            std::abort();
        if (!commented && now != beforeComment)
            std::abort();
    }
    ::unlink(path.c_str());
    return 0;
}
