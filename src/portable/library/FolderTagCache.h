#pragma once

#include "keloCore/Dictionary.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// What a music folder's tags said, kept between runs: for each audio file,
// by its path relative to the folder (bytes, "/" between the parts), the
// size and modification time the file had when its tags were read, and the
// track properties read from them.
//
// The file is a compact binary one, read in one pass at every start: a
// header with its own version, the entries, and a checksum over all of it.
// Anything that is not an intact cache of this version (damaged, cut short,
// foreign, older) is no cache: it reads as empty and the tags are read again.
class FolderTagCache {
public:
    struct Entry {
        int64_t size = 0;
        int64_t modifiedNanoseconds = 0;
        // Strings, integers and booleans only: an entry with other values is
        // not kept (its file is read again).
        kelo::Dictionary properties;
    };

    std::unordered_map<std::string, Entry> entries;

    // The cache in the bytes; false (and no entries) when they are no intact
    // cache of this version.
    bool parse(const uint8_t* bytes, size_t length);
    // The bytes parse() reads back.
    std::vector<uint8_t> serialize() const;

    // The cache file at path; false (and no entries) when it is missing or
    // no intact cache.
    bool read(const std::filesystem::path& path);
    // Writes the file so that it is never seen half-written; false (logged)
    // when it could not be written, and the old file is then as it was.
    bool write(const std::filesystem::path& path) const;

    // The checksum that ends the bytes, over every byte before it.
    static uint64_t checksum(const uint8_t* bytes, size_t length);
};
