#include "portable/soundcheck/SonelloWrittenTagHint.h"

#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Containers larger than this (cover art of many megabytes) are left to the
// full search rather than read whole into memory.
constexpr uint64_t kLargestContainer = 16 * 1024 * 1024;
// Chunks or atoms walked before giving up on a file of odd structure.
constexpr int kMostBoxes = 256;

// The file opened without a mapping; reads answer only when every byte asked
// for is there.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path) {
        try {
            _file = MemoryMappable::openUnmappedFile(boost::filesystem::path(path.native()), false);
        } catch (const MemoryMappable::MemoryMappableException&) {
            // An empty, unreadable or oversized file has no container to find.
        }
    }

    uint64_t size() const { return _file ? static_cast<uint64_t>(_file->size()) : 0; }
    bool read(uint64_t offset, void* buffer, size_t length) const {
        if (!_file)
            return false;
        try {
            return _file->readAt(static_cast<int64_t>(offset), buffer, length) == length;
        } catch (const MemoryMappable::MemoryMappableException&) {
            return false;
        }
    }

private:
    std::shared_ptr<MemoryMappable> _file;
};

uint32_t bigEndian32(const unsigned char* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

uint64_t bigEndian64(const unsigned char* b) {
    return (uint64_t(bigEndian32(b)) << 32) | bigEndian32(b + 4);
}

// The byte range of the tag container: [begin, end).
bool containerRange(const ReadOnlyFile& file, uint64_t& begin, uint64_t& end) {
    unsigned char head[12];
    if (file.size() < sizeof head || !file.read(0, head, sizeof head))
        return false;

    if (std::memcmp(head, "ID3", 3) == 0) {
        // Ten header bytes, the size in four 7-bit bytes, a footer when flagged.
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
            return false;
        uint64_t size = (uint64_t(head[6]) << 21) | (uint64_t(head[7]) << 14) | (uint64_t(head[8]) << 7) | head[9];
        begin = 0;
        end = 10 + size + ((head[5] & 0x10) ? 10 : 0);
        return true;
    }

    if (std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
        uint64_t pos = 12;
        for (int i = 0; i < kMostBoxes && pos + 8 <= file.size(); ++i) {
            unsigned char chunk[8];
            if (!file.read(pos, chunk, sizeof chunk))
                return false;
            const uint64_t size = bigEndian32(chunk + 4);
            if (std::memcmp(chunk, "ID3 ", 4) == 0 || std::memcmp(chunk, "id3 ", 4) == 0) {
                begin = pos + 8;
                end = begin + size;
                return true;
            }
            pos += 8 + size + (size & 1);
        }
        return false;
    }

    if (std::memcmp(head + 4, "ftyp", 4) == 0) {
        uint64_t pos = 0;
        for (int i = 0; i < kMostBoxes && pos + 8 <= file.size(); ++i) {
            unsigned char atom[16];
            if (!file.read(pos, atom, 8))
                return false;
            uint64_t size = bigEndian32(atom);
            if (size == 1) {
                if (pos + 16 > file.size() || !file.read(pos + 8, atom + 8, 8))
                    return false;
                size = bigEndian64(atom + 8);
            } else if (size == 0) {
                size = file.size() - pos;
            }
            if (size < 8)
                return false;
            if (std::memcmp(atom + 4, "moov", 4) == 0) {
                begin = pos;
                end = pos + size;
                return true;
            }
            pos += size;
        }
    }
    return false;
}

}  // namespace

bool SonelloWrittenTagHint::find(const std::filesystem::path& path, unsigned long& hint) {
    ReadOnlyFile file(path);
    uint64_t begin = 0, end = 0;
    if (!containerRange(file, begin, end))
        return false;
    if (end > file.size())
        end = file.size();
    if (end <= begin || end - begin > kLargestContainer)
        return false;
    const size_t length = static_cast<size_t>(end - begin);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[length]);
    if (!file.read(begin, bytes.get(), length))
        return false;
    unsigned long found = 0;
    if (!sharediTunNORM0Search.searchInData(bytes.get(), length, found))
        return false;
    hint = static_cast<unsigned long>(begin + found);
    return true;
}
