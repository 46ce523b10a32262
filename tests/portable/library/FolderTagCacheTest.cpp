/*
 * Tests the binary tag cache format. Each test builds entries in memory, turns them into bytes
 * with serialize, and reads them back with parse, or with write and read through a file. Every
 * test after the first damages the bytes in some way and expects parse to refuse the whole cache
 * and leave no entries. sample supplies edge-case values, and expectSame compares two caches key
 * by key. The reseal helper recomputes the trailing checksum, so that the content checks are
 * tested apart from the checksum.
 */
#include "portable/library/FolderTagCache.h"

#include "keloCore/Boolean.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds three entries, each holding a size, a modification time in nanoseconds and a property
// dictionary. Between them they use the three value kinds the cache stores: Number, String and
// Boolean.
FolderTagCache sample() {
    FolderTagCache cache;
    // A non-UTF-8 path, characters outside the basic plane and a lone
    // surrogate (a tag may hold one), the largest values.
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    // The key is raw bytes with a Latin-1 "é", so a path must survive without any UTF-8
    // conversion.
    cache.entries["Artist/caf\xe9 #1 100%.mp3"] = {
        123456, 1700000000123456789LL,
        kelo::Dictionary({{kelo::String("Name"), kelo::String(std::string("Caf\xC3\xA9 \xF0\x9F\x8E\xB5"))},
                          {kelo::String("Artist"), kelo::String(std::u16string_view(lone, 3))},
                          {kelo::String("Year"), kelo::Number(2019)},
                          {kelo::String("Size"), kelo::Number(INT64_MIN)},
                          {kelo::String("Compilation"), kelo::Boolean(true)},
                          {kelo::String("Empty"), kelo::String(std::string())}})};
    // Extreme numbers: a negative modification time and INT64_MAX, so a value that was cut short
    // or had its sign changed would fail the comparison.
    cache.entries["b.flac"] = {0, -1, kelo::Dictionary({{kelo::String("Total Time"), kelo::Number(INT64_MAX)}})};
    // An entry with no properties at all must still make the round trip.
    cache.entries["c.ogg"] = {7, 8, kelo::Dictionary(std::vector<kelo::Dictionary::Entry>())};
    return cache;
}

// Entries and keys are matched by lookup, so the comparison does not depend on the order entries
// or keys come back in.
void expectSame(const FolderTagCache& a, const FolderTagCache& b) {
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (const auto& [path, entry] : a.entries) {
        SCOPED_TRACE(path);
        auto it = b.entries.find(path);
        ASSERT_NE(it, b.entries.end());
        EXPECT_EQ(it->second.size, entry.size);
        EXPECT_EQ(it->second.modifiedNanoseconds, entry.modifiedNanoseconds);
        // Equal counts plus a successful lookup for each of a's keys rule out extra keys in b.
        ASSERT_EQ(it->second.properties.count(), entry.properties.count());
        for (kelo::CFIndex i = 0; i < entry.properties.count(); ++i) {
            const kelo::String key = entry.properties.keyAtIndex(i);
            const kelo::CFObject want = entry.properties.valueAtIndex(i);
            const kelo::CFObject got = it->second.properties.valueForKey(key);
            ASSERT_EQ(got.typeID(), want.typeID()) << key.stdString();
            // Numbers are compared as int64; any type other than Number or String is treated as
            // Boolean, which matches the value kinds sample uses.
            if (want.typeID() == kelo::TypeID::Number) {
                EXPECT_EQ(kelo::Number(kelo::checkedCFType, got).int64Value(),
                          kelo::Number(kelo::checkedCFType, want).int64Value());
            } else if (want.typeID() == kelo::TypeID::String) {
                EXPECT_EQ(kelo::String(kelo::checkedCFType, got).view(), kelo::String(kelo::checkedCFType, want).view());
            } else {
                EXPECT_EQ(kelo::Boolean(kelo::checkedCFType, got).value(), kelo::Boolean(kelo::checkedCFType, want).value());
            }
        }
    }
}

// Checks a round trip through memory and through a file, and that serializing is deterministic.
TEST(FolderTagCacheTest, WhatIsWrittenReadsBackTheSame) {
    const FolderTagCache cache = sample();
    const std::vector<uint8_t> bytes = cache.serialize();
    FolderTagCache read;
    ASSERT_TRUE(read.parse(bytes.data(), bytes.size()));
    expectSame(cache, read);
    // The same cache is the same bytes.
    EXPECT_EQ(read.serialize(), bytes);

    char pattern[] = "/tmp/sonello-tagcache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The "sub" folder does not exist yet, so write must create the missing parent folder.
    const fs::path file = fs::path(pattern) / "sub" / "cache";
    EXPECT_TRUE(cache.write(file));
    FolderTagCache fromFile;
    EXPECT_TRUE(fromFile.read(file));
    expectSame(cache, fromFile);
    // A failed read of a missing file must also clear the entries left over from the successful
    // read above.
    EXPECT_FALSE(fromFile.read(fs::path(pattern) / "missing"));
    EXPECT_TRUE(fromFile.entries.empty());
    fs::remove_all(pattern);
}

// An entry with a value the file can't hold is left out (its file is read
// again), the others are kept.
TEST(FolderTagCacheTest, EntryWithAnotherKindOfValueIsLeftOut) {
    FolderTagCache cache = sample();
    // 0.5 is not an integer, unlike every Number in sample, and the test expects this entry alone
    // to be dropped.
    cache.entries["d.mp3"] = {1, 2, kelo::Dictionary({{kelo::String("Rate"), kelo::Number(0.5)}})};
    const std::vector<uint8_t> bytes = cache.serialize();
    FolderTagCache read;
    ASSERT_TRUE(read.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(read.entries.size(), 3u);
    EXPECT_FALSE(read.entries.count("d.mp3"));
}

// No damaged cache is believed, in any part: every shortened copy and every
// changed byte is refused as a whole.
TEST(FolderTagCacheTest, EveryCutAndEveryChangedByteIsRefused) {
    // Every prefix is tried, down to zero bytes. After each refusal the entries must be empty, so
    // nothing is kept from a partial parse.
    const std::vector<uint8_t> bytes = sample().serialize();
    FolderTagCache read;
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(read.parse(bytes.data(), length)) << length;
        EXPECT_TRUE(read.entries.empty());
    }
    // Both the lowest and the highest bit of every byte are flipped, including the checksum bytes
    // themselves.
    for (size_t at = 0; at < bytes.size(); ++at) {
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
            std::vector<uint8_t> damaged = bytes;
            damaged[at] ^= flip;
            EXPECT_FALSE(read.parse(damaged.data(), damaged.size())) << at;
        }
    }
    // One extra trailing byte is refused too, so the length must match exactly.
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(read.parse(longer.data(), longer.size()));
}

// Bytes whose checksum is right but whose content is not what this program
// writes (another version, a count that does not match, a path twice) are
// refused too.
TEST(FolderTagCacheTest, WellSealedButForeignContentIsRefused) {
    const std::vector<uint8_t> bytes = sample().serialize();
    // Recomputes the checksum over everything but the last 8 bytes and stores it low byte first in
    // those 8, so the changed bytes pass the checksum and only the content checks can refuse them.
    auto reseal = [](std::vector<uint8_t> b) {
        const uint64_t sum = FolderTagCache::checksum(b.data(), b.size() - 8);
        for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<uint8_t>(sum >> (8 * i));
        return b;
    };
    FolderTagCache read;
    // Makes sure the unchanged bytes parse, so each failure below comes from its own change.
    ASSERT_TRUE(read.parse(bytes.data(), bytes.size()));

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // Offsets into the header and first entry: 8 holds the version (the good one lies between 1
    // and 3), and 12 the entry count (sample has 3, so 4 and 2 are both wrong). Offset 24 starts
    // the first path's four-byte length and 27 is its last byte.
    const Case cases[] = {
        {"older version", 8, 1},
        {"newer version", 8, 3},
        {"more entries than there are", 12, 4},
        {"fewer entries than there are", 12, 2},
        {"payload length off", 16, static_cast<uint8_t>(bytes[16] + 1)},
        {"first path length zero", 24, 0},
        {"first path length past the end", 27, 0x7F},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = bytes;
        changed[c.offset] = c.value;
        changed = reseal(changed);
        EXPECT_FALSE(read.parse(changed.data(), changed.size())) << c.what;
        EXPECT_TRUE(read.entries.empty()) << c.what;
    }

    // The same path twice.
    FolderTagCache two;
    two.entries["a.mp3"] = {1, 1, kelo::Dictionary(std::vector<kelo::Dictionary::Entry>())};
    two.entries["b.mp3"] = {1, 1, kelo::Dictionary(std::vector<kelo::Dictionary::Entry>())};
    // The map keeps "a.mp3" before "b.mp3", so the second serialized entry is b's.
    std::vector<uint8_t> twice = two.serialize();
    // The second entry's path byte "b" (after the header, the first entry of
    // 4 + 5 + 16 + 1 bytes and the second's length) becomes "a".
    const size_t second = 24 + 26 + 4;
    ASSERT_EQ(twice[second], 'b');
    twice[second] = 'a';
    twice = reseal(twice);
    EXPECT_FALSE(read.parse(twice.data(), twice.size()));

    // A property-list cache written by earlier versions must be refused rather than misread.
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    EXPECT_FALSE(read.parse(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
}

}  // namespace
