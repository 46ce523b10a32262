/*
 * Turns the folder tag cache into a checksummed little-endian byte image and back, and moves that
 * image to and from disk. serialize() builds the bytes with Writer, using one scratch Writer per
 * entry so that an entry that can't be kept is dropped whole, then fills the count and length into
 * the header and appends the checksum. parse() checks magic, checksum, version and length before
 * it decodes anything with Reader, whose failure stays set, and replaces entries only when every
 * byte decodes. read() loads the whole file with POSIX calls and hands it to parse(); write()
 * serializes and saves through SafeSave.
 */
#include "portable/library/FolderTagCache.h"

#include "keloCore/Boolean.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"
#include "portable/model/SafeSave.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Layout (all numbers little-endian):
//   "SNLOTAGS" u32 version, u32 entry count, u64 length of the entries
//   entries: u32 path length, path bytes, i64 size, i64 modified (ns),
//            u8 property count, properties
//   property: u8 key length, key (UTF-16 units, u16 each), u8 type, value
//     type 1 string: u32 unit count, UTF-16 units
//     type 2 integer: i64;  type 4 boolean: u8
//   u64 checksum (FNV-1a) of every byte before it
constexpr char kMagic[8] = {'S', 'N', 'L', 'O', 'T', 'A', 'G', 'S'};
// parse() rejects any other version, so a change of layout needs a new number, and files of the
// old layout then read as no cache.
constexpr uint32_t kVersion = 2;
// Magic, version, entry count and payload length: 8 + 4 + 4 + 8 = 24 bytes, which puts the count
// at offset 12 and the length at offset 16.
constexpr size_t kHeaderLength = 8 + 4 + 4 + 8;
constexpr size_t kChecksumLength = 8;
// Bounds that no real entry reaches; a cache past them is damaged.
constexpr uint32_t kMaxPathLength = 1 << 16;
// 1 << 20 units is 1048576 UTF-16 units, two mebibytes of string; serialize() drops entries past
// it, so parse() never rejects a cache that serialize() produced.
constexpr uint32_t kMaxStringUnits = 1 << 20;
// A file larger than this is no cache of ours (a million files' worth).
constexpr off_t kMaxFileLength = off_t(1) << 30;

// These codes are stored in the file, so an existing code must keep its meaning.
enum PropertyType : uint8_t { kString = 1, kInteger = 2, kBoolean = 4 };

}  // namespace

// Each byte is XORed in and then multiplied by the prime, so both the bytes and their order change
// the result; an empty range returns the starting value.
uint64_t FolderTagCache::checksum(const uint8_t* bytes, size_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

namespace {

// Appends little-endian values to a growing vector; it has no failure state because the vector
// grows as needed.
class Writer {
public:
    std::vector<uint8_t> bytes;

    void raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void u8(uint8_t v) { bytes.push_back(v); }
    // Low byte first: 0x1234 becomes the bytes 34 12.
    void u16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void units(std::u16string_view s) {
        for (char16_t c : s) u16(static_cast<uint16_t>(c));
    }
    // Overwrites eight bytes already written, so the caller must have reserved them, as
    // serialize() does for the payload length.
    void put64At(size_t offset, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// Reads little-endian values from a fixed byte range. The first short read sets a flag that stays
// set, and every later read yields 0 or null, so a caller can read several values and check
// failed() once.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : _p(p), _end(p + n) {}

    bool failed() const { return _failed; }
    bool atEnd() const { return _p == _end; }

    // The remaining length is compared instead of computing _p + n, so a huge n from a damaged
    // file can't move the pointer past the end.
    const uint8_t* take(size_t n) {
        if (_failed || static_cast<size_t>(_end - _p) < n) {
            _failed = true;
            return nullptr;
        }
        const uint8_t* at = _p;
        _p += n;
        return at;
    }
    uint8_t u8() {
        const uint8_t* b = take(1);
        return b ? b[0] : 0;
    }
    uint32_t u32() {
        const uint8_t* b = take(4);
        if (!b) return 0;
        uint32_t v = 0;
        // Built from the last byte down: the bytes 01 00 00 00 give 1.
        for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }
    uint64_t u64() {
        const uint8_t* b = take(8);
        if (!b) return 0;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }
    // `count` UTF-16 units into out.
    bool units(size_t count, std::u16string& out) {
        // With count 0, take(0) succeeds and out becomes empty; callers bound count (at most 255
        // or kMaxStringUnits), so count * 2 can't overflow.
        const uint8_t* b = take(count * 2);
        if (!b) return false;
        out.resize(count);
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        return true;
    }

private:
    const uint8_t* _p;
    const uint8_t* _end;
    bool _failed = false;
};

}  // namespace

// Everything is checked before any decoding, and entries are built in a local map, so entries
// stays empty unless every entry decodes and the bytes end exactly after the last one.
bool FolderTagCache::parse(const uint8_t* bytes, size_t length) {
    entries.clear();
    // Fewer than 32 bytes (24 of header, 8 of checksum) can't hold even a cache without entries.
    if (!bytes || length < kHeaderLength + kChecksumLength) return false;
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
    // The checksum first: nothing of a damaged file is believed.
    Reader tail(bytes + length - kChecksumLength, kChecksumLength);
    if (tail.u64() != checksum(bytes, length - kChecksumLength)) return false;

    Reader header(bytes + sizeof kMagic, kHeaderLength - sizeof kMagic);
    const uint32_t version = header.u32();
    const uint32_t count = header.u32();
    const uint64_t payload = header.u64();
    // The stored length must match what lies between header and checksum; an empty cache is 32
    // bytes with payload 0.
    if (version != kVersion || payload != length - kHeaderLength - kChecksumLength) return false;

    Reader in(bytes + kHeaderLength, static_cast<size_t>(payload));
    // Keys repeat in every entry: each distinct one becomes a string once.
    std::unordered_map<std::u16string, kelo::String> keys;
    std::u16string buffer;
    std::unordered_map<std::string, Entry> parsed;
    // The count comes from the file, so the reservation is capped by what the payload could hold
    // (an entry needs at least 22 bytes), and a forged count can't reserve huge memory.
    parsed.reserve(std::min<uint32_t>(count, static_cast<uint32_t>(payload / 20 + 1)));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pathLength = in.u32();
        // Empty paths are rejected, matching serialize(), which never writes them.
        if (pathLength == 0 || pathLength > kMaxPathLength) return false;
        const uint8_t* path = in.take(pathLength);
        Entry entry;
        entry.size = static_cast<int64_t>(in.u64());
        entry.modifiedNanoseconds = static_cast<int64_t>(in.u64());
        const uint8_t propertyCount = in.u8();
        // Thanks to the flag that stays set, one check covers the path, size, time and count
        // reads, and path is not used unless they all succeeded.
        if (in.failed()) return false;
        std::vector<kelo::Dictionary::Entry> properties;
        properties.reserve(propertyCount);
        for (uint8_t p = 0; p < propertyCount; ++p) {
            const uint8_t keyLength = in.u8();
            // buffer holds the key only until the value is read; the key is looked up before a
            // string value overwrites it.
            if (keyLength == 0 || !in.units(keyLength, buffer)) return false;
            auto key = keys.find(buffer);
            // Each distinct key text is turned into a kelo::String only once for the whole cache.
            if (key == keys.end()) key = keys.emplace(buffer, kelo::String(std::u16string_view(buffer))).first;
            kelo::CFObject value;
            switch (in.u8()) {
            case kString: {
                const uint32_t units = in.u32();
                if (units > kMaxStringUnits || !in.units(units, buffer)) return false;
                value = kelo::String(std::u16string_view(buffer));
                break;
            }
            case kInteger:
                value = kelo::Number(static_cast<int64_t>(in.u64()));
                break;
            case kBoolean: {
                const uint8_t b = in.u8();
                // Only 0 and 1 are ever written, so any other byte means damage.
                if (b > 1) return false;
                value = kelo::Boolean(b == 1);
                break;
            }
            default:
                return false;
            }
            if (in.failed()) return false;
            properties.emplace_back(key->second, std::move(value));
        }
        entry.properties = kelo::Dictionary(std::move(properties));
        // A path twice is no cache this program wrote.
        if (!parsed.emplace(std::string(reinterpret_cast<const char*>(path), pathLength), std::move(entry)).second)
            return false;
    }
    // Bytes left after count entries mean the count and the length disagree.
    if (in.failed() || !in.atEnd()) return false;
    entries = std::move(parsed);
    return true;
}

std::vector<uint8_t> FolderTagCache::serialize() const {
    // In path order, so that the same cache is always the same bytes.
    std::vector<const std::pair<const std::string, Entry>*> sorted;
    sorted.reserve(entries.size());
    // Empty or over-long paths and null properties are skipped, since parse() would reject the
    // first two.
    for (const auto& e : entries)
        if (!e.first.empty() && e.first.size() <= kMaxPathLength && !e.second.properties.isNull()) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

    Writer out;
    out.raw(kMagic, sizeof kMagic);
    out.u32(kVersion);
    // Placeholders at offsets 12 and 16, filled in once the kept entries are known.
    out.u32(0);  // the count, once known
    out.u64(0);  // the length, once known
    uint32_t count = 0;
    for (const auto* e : sorted) {
        const kelo::Dictionary& d = e->second.properties;
        // An entry whose properties can't all be kept is left out: the file
        // is read again next time rather than remembered wrongly.
        Writer entry;
        entry.u32(static_cast<uint32_t>(e->first.size()));
        entry.raw(e->first.data(), e->first.size());
        entry.u64(static_cast<uint64_t>(e->second.size));
        entry.u64(static_cast<uint64_t>(e->second.modifiedNanoseconds));
        const kelo::CFIndex n = d.count();
        // The property count is one byte, so more than 255 properties can't be kept; 0 is then
        // written, but these scratch bytes are discarded anyway.
        bool keepable = n <= 255;
        entry.u8(static_cast<uint8_t>(keepable ? n : 0));
        for (kelo::CFIndex i = 0; keepable && i < n; ++i) {
            const kelo::String key = d.keyAtIndex(i);
            const std::u16string_view k = key.isNull() ? std::u16string_view() : key.view();
            // Key lengths are one byte too, and parse() rejects empty keys.
            if (k.empty() || k.size() > 255) {
                keepable = false;
                break;
            }
            entry.u8(static_cast<uint8_t>(k.size()));
            entry.units(k);
            const kelo::CFObject value = d.valueAtIndex(i);
            switch (value.typeID()) {
            case kelo::TypeID::String: {
                const std::u16string_view s = kelo::String(kelo::checkedCFType, value).view();
                if (s.size() > kMaxStringUnits) {
                    keepable = false;
                    // This break only leaves the switch; keepable being false ends the for loop
                    // through its condition.
                    break;
                }
                entry.u8(kString);
                entry.u32(static_cast<uint32_t>(s.size()));
                entry.units(s);
                break;
            }
            case kelo::TypeID::Number: {
                const kelo::Number number(kelo::checkedCFType, value);
                // A float would lose its fraction as an i64, so the entry is dropped and its
                // file's tags are read again.
                if (number.isFloatType()) {
                    keepable = false;
                    break;
                }
                entry.u8(kInteger);
                entry.u64(static_cast<uint64_t>(number.int64Value()));
                break;
            }
            case kelo::TypeID::Boolean:
                entry.u8(kBoolean);
                entry.u8(kelo::Boolean(kelo::checkedCFType, value).value() ? 1 : 0);
                break;
            default:
                keepable = false;
            }
        }
        // Dropping the scratch Writer leaves out no part of the entry.
        if (!keepable) continue;
        out.raw(entry.bytes.data(), entry.bytes.size());
        ++count;
    }
    // Everything after the header: with no entries kept this is 0, and the file is 32 bytes.
    const uint64_t payload = out.bytes.size() - kHeaderLength;
    // Writer has no 32-bit patch, so the count is placed at offset 12 byte by byte.
    for (int i = 0; i < 4; ++i) out.bytes[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    out.put64At(16, payload);
    // The checksum covers the filled-in header as well, so it must come after both patches.
    out.u64(checksum(out.bytes.data(), out.bytes.size()));
    return std::move(out.bytes);
}

bool FolderTagCache::read(const fs::path& path) {
    entries.clear();
    if (path.empty()) return false;
    // O_CLOEXEC keeps the descriptor out of processes this program starts.
    const int fd = ::open(SafeLoad(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    std::vector<uint8_t> bytes;
    // Only a regular, non-empty file of at most 1 GiB is read; the buffer follows fstat's size, so
    // a file that shrinks during the read ends with n == 0 and fails.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxFileLength;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            // An interrupted read is retried rather than taken as failure.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    // entries was cleared at the start, so it is also empty when the file could not be opened or
    // read.
    return ok && parse(bytes.data(), bytes.size());
}

bool FolderTagCache::write(const fs::path& path) const {
    const std::vector<uint8_t> bytes = serialize();
    std::error_code ec;
    // The error code is not checked here; the save below decides the result.
    fs::create_directories(path.parent_path(), ec);
    SafeSave save(path);
    // True only when both the write and its completion succeed.
    if (save.write(bytes.data(), bytes.size()) && save.end()) return true;
    kelo::Logger::wantedLogger()("The tag cache >>%@<< could not be written.", kelo::String(path));
    return false;
}
