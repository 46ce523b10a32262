/*
 * Collects encoded binary property list objects in insertion order and joins them into one file in
 * build. Each adding method encodes its value and stores the bytes through raw. It returns the new
 * object's index, which array and dict write as references of _refSize bytes. build writes the
 * magic, the objects in index order, an offset table of _offsetSize bytes per entry and a 32-byte
 * trailer. References are never checked against count().
 */
#pragma once

// Builds binary property lists ("bplist00") object by object, with any
// reference and offset size, for tests and fuzzing seeds. References are
// object indexes and may name objects added later (or none at all).

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

class BinaryPropertyListBuilder {
public:
    BinaryPropertyListBuilder(int refSize, int offsetSize) : _refSize(refSize), _offsetSize(offsetSize) {}

    size_t count() const { return _objects.size(); }

    // An integer of 2^sizeLog bytes (0 to 3) holding the low bits of value.
    size_t integer(uint64_t value, int sizeLog) {
        // The marker's low nibble is sizeLog; for example integer(300, 1) gives 0x11 0x01 0x2C,
        // and a value too wide for 2^sizeLog bytes keeps only its low bytes.
        std::vector<uint8_t> o{static_cast<uint8_t>(0x10 | sizeLog)};
        bigEndian(o, value, size_t(1) << sizeLog);
        return raw(std::move(o));
    }
    size_t integer16(uint64_t high, uint64_t low) {
        // Marker 0x14 asks for a 16-byte integer, written as the high eight bytes followed by the
        // low eight.
        std::vector<uint8_t> o{0x14};
        bigEndian(o, high, 8);
        bigEndian(o, low, 8);
        return raw(std::move(o));
    }
    size_t real32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        std::vector<uint8_t> o{0x22};
        bigEndian(o, u, 4);
        return raw(std::move(o));
    }
    size_t real(double d) { return eightBytes(0x23, d); }
    size_t date(double d) { return eightBytes(0x33, d); }
    size_t boolean(bool b) { return raw({static_cast<uint8_t>(b ? 0x09 : 0x08)}); }
    size_t data(const std::vector<uint8_t>& bytes) {
        // The header count is the byte count here and in ascii, but the number of UTF-16 code
        // units in utf16, which writes two bytes per unit.
        std::vector<uint8_t> o = header(0x40, bytes.size());
        o.insert(o.end(), bytes.begin(), bytes.end());
        return raw(std::move(o));
    }
    size_t ascii(const std::string& s) {
        std::vector<uint8_t> o = header(0x50, s.size());
        o.insert(o.end(), s.begin(), s.end());
        return raw(std::move(o));
    }
    size_t utf16(const std::u16string& s) {
        std::vector<uint8_t> o = header(0x60, s.size());
        for (char16_t c : s) bigEndian(o, c, 2);
        return raw(std::move(o));
    }
    size_t array(const std::vector<size_t>& items) {
        std::vector<uint8_t> o = header(0xA0, items.size());
        for (size_t i : items) bigEndian(o, i, static_cast<size_t>(_refSize));
        return raw(std::move(o));
    }
    size_t dict(const std::vector<std::pair<size_t, size_t>>& entries) {
        std::vector<uint8_t> o = header(0xD0, entries.size());
        for (const auto& e : entries) bigEndian(o, e.first, static_cast<size_t>(_refSize));
        for (const auto& e : entries) bigEndian(o, e.second, static_cast<size_t>(_refSize));
        return raw(std::move(o));
    }
    // An object from its encoded bytes.
    size_t raw(std::vector<uint8_t> bytes) {
        // The returned index is also the object's position in build's output and in its offset
        // table.
        _objects.push_back(std::move(bytes));
        return _objects.size() - 1;
    }

    // The whole list with the given top object; empty when an offset does
    // not fit the offset size.
    std::vector<uint8_t> build(size_t top) const {
        std::vector<uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<uint64_t> offsets;
        for (const auto& o : _objects) {
            // Offsets count from the start of the file, so the first object sits at 8, right after
            // the magic.
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        const uint64_t tableOffset = out.size();
        for (uint64_t off : offsets) {
            // For sizes of eight bytes or more every offset fits and the shift is skipped; with
            // _offsetSize 1, an offset of 256 gives 256 >> 8 = 1 and so an empty result.
            if (_offsetSize < 8 && off >> (8 * _offsetSize)) return {};
            bigEndian(out, off, static_cast<size_t>(_offsetSize));
        }
        // Trailer: six zero bytes, the offset and reference sizes, then object count, top index
        // and table offset as eight bytes each.
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<uint8_t>(_offsetSize));
        out.push_back(static_cast<uint8_t>(_refSize));
        bigEndian(out, _objects.size(), 8);
        bigEndian(out, top, 8);
        bigEndian(out, tableOffset, 8);
        return out;
    }

private:
    static void bigEndian(std::vector<uint8_t>& out, uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * (n - 1 - i))));
    }
    static std::vector<uint8_t> header(uint8_t marker, size_t n) {
        // Counts below 15 go in the marker's low nibble, so ascii("abc") starts with 0x53.
        if (n < 15) return {static_cast<uint8_t>(marker | n)};
        std::vector<uint8_t> o{static_cast<uint8_t>(marker | 0x0F)};
        // Larger counts follow a 0x_F marker as an integer object of the smallest size that holds
        // them: 300 gives 0x5F 0x11 0x01 0x2C.
        const int log = n < 0x100 ? 0 : n < 0x10000 ? 1 : n < 0x100000000ull ? 2 : 3;
        o.push_back(static_cast<uint8_t>(0x10 | log));
        bigEndian(o, n, size_t(1) << log);
        return o;
    }
    size_t eightBytes(uint8_t marker, double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        std::vector<uint8_t> o{marker};
        bigEndian(o, u, 8);
        return raw(std::move(o));
    }

    int _refSize;
    int _offsetSize;
    std::vector<std::vector<uint8_t>> _objects;
};
