// The binary property-list reader ("bplist00"). Every offset, reference and
// count is checked against the bytes before use; objects reached again
// through another reference are shared (or, for mutable containers, built
// again within a budget), and a container that contains itself is refused.

#include "keloCore/detail/PropertyListFormats.h"

#include <bit>
#include <cstring>

namespace kelo::detail {

namespace {

// Combines the first n bytes at p into one big-endian number, so the bytes 01 02 give 0x0102 =
// 258. With n above 8, the leading bytes are shifted out.
uint64_t readBE(const uint8_t* p, size_t n) noexcept {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// read() checks the trailer and then decodes the top object through value(). value() reaches child
// objects by index through array() and dictionary(). A shareable result is stored in _cache under
// its object index, and _state marks the containers whose children are still being read.
class BinaryReader {
public:
    BinaryReader(const uint8_t* p, size_t n, PropertyListOptions options)
        : _p(p), _n(n),
          _mutableContainers(options == kCFPropertyListMutableContainers ||
                             options == kCFPropertyListMutableContainersAndLeaves),
          _mutableLeaves(options == kCFPropertyListMutableContainersAndLeaves) {}

    // Returns an empty Ref when the trailer is inconsistent or any object reached from the top
    // object fails.
    Ref read() {
        constexpr size_t kHeader = 8, kTrailer = 32;
        // The smallest accepted input is 42 bytes: an 8-byte header, one object byte, one
        // offset-table byte and a 32-byte trailer.
        if (_n < kHeader + 1 + 1 + kTrailer) return Ref();
        // Trailer layout: the offset size is at byte 6, the reference size at byte 7, and the
        // object count, top index and table offset are 8-byte fields at bytes 8, 16 and 24.
        const uint8_t* t = _p + _n - kTrailer;
        _offsetSize = t[6];
        _refSize = t[7];
        _count = readBE(t + 8, 8);
        const uint64_t top = readBE(t + 16, 8);
        _tableOffset = readBE(t + 24, 8);
        const uint64_t trailerStart = _n - kTrailer;
        if (_offsetSize < 1 || _offsetSize > 8 || _refSize < 1 || _refSize > 8) return Ref();
        if (_count == 0 || top >= _count) return Ref();
        if (_tableOffset <= kHeader || _tableOffset >= trailerStart) return Ref();
        // The offset table must end before the trailer. Dividing the free space, instead of
        // multiplying count by size, keeps the check from overflowing.
        if (_count > (trailerStart - _tableOffset) / _offsetSize) return Ref();
        // References must be able to name every object.
        if (_refSize < 8 && _count - 1 > (uint64_t(1) << (8 * _refSize)) - 1) return Ref();
        _cache.resize(_count);
        _state.assign(_count, 0);
        // Mutable containers are not shared, so a container reached through
        // many references is built many times: bound the references followed.
        // A list without shared containers follows each of its references once.
        _budget = 4 * static_cast<uint64_t>(_n) + 65536;
        return value(top, 0, false);
    }

private:
    // Bit in _state that stays set while a container's children are being read.
    enum : uint8_t { kInProgress = 1 };

    // Precondition: index < _count, which together with the table check in read() keeps this read
    // inside the buffer. The offset must point past the header and before the table.
    bool offsetOf(uint64_t index, uint64_t& offset) const noexcept {
        offset = readBE(_p + _tableOffset + index * _offsetSize, _offsetSize);
        return offset >= 8 && offset < _tableOffset;
    }

    // The count of a string, data, array or dictionary at offset; pos moves
    // past the marker and any count object.
    bool countOf(uint64_t& pos, uint8_t marker, uint64_t& count) const noexcept {
        // A low nibble of 0xF means the count follows as an integer object of 1, 2, 4 or 8 bytes.
        // For example, 0x5F 0x10 0x14 is an ASCII string of 20 characters.
        ++pos;
        count = marker & 0x0F;
        if (count != 0x0F) return true;
        if (pos >= _tableOffset) return false;
        const uint8_t m = _p[pos];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
        const size_t bytes = size_t(1) << (m & 0x0F);
        ++pos;
        if (bytes > _tableOffset - pos) return false;
        count = readBE(_p + pos, bytes);
        pos += bytes;
        return true;
    }

    // Whether n items of the given size fit between pos and the offset table.
    bool fits(uint64_t pos, uint64_t n, uint64_t size) const noexcept {
        // size is never zero at the call sites, and the division avoids overflowing n * size.
        return pos <= _tableOffset && n <= (_tableOffset - pos) / size;
    }

    // A cached value is reused unless mutable leaves were asked for and a string or data value is
    // needed. In that case each reference gets its own object. A key must be a string whether or
    // not it was cached.
    Ref value(uint64_t index, size_t depth, bool asKey) {
        if (depth > kMaxPropertyListDepth || index >= _count) return Ref();
        if (Ref& cached = _cache[index]) {
            const TypeID type = cached->type();
            if (asKey && type != TypeID::String) return Ref();
            if (!(_mutableLeaves && !asKey && (type == TypeID::String || type == TypeID::Data))) return cached;
        }
        // Only containers set this bit. Mutable containers are never cached, so for them this
        // check is the only guard against a container that contains itself.
        if (_state[index] & kInProgress) return Ref();  // a cycle
        uint64_t pos;
        if (!offsetOf(index, pos)) return Ref();
        const uint8_t marker = _p[pos];
        const uint8_t low = marker & 0x0F;
        // Keys may only be ASCII (0x5_) or UTF-16 (0x6_) strings.
        if (asKey && (marker & 0xF0) != 0x50 && (marker & 0xF0) != 0x60) return Ref();
        Ref v;
        bool share = true;  // whether later references may share this value
        switch (marker & 0xF0) {
            case 0x00:
                if (marker != 0x08 && marker != 0x09) return Ref();
                // The markers 0x08 and 0x09 give the two shared boolean objects. Every other 0x0_
                // marker, including null and fill, is refused.
                return Ref::share(BooleanObject::get(marker == 0x09));
            case 0x10: {
                // 1, 2 and 4 bytes unsigned, 8 bytes signed, 16 bytes: the low 64 bits.
                if (low > 4) return Ref();
                const size_t bytes = size_t(1) << low;
                if (!fits(pos + 1, bytes, 1)) return Ref();
                // A 16-byte integer keeps only its last eight bytes.
                const uint64_t u = readBE(_p + pos + 1 + (bytes == 16 ? 8 : 0), bytes == 16 ? 8 : bytes);
                // Every integer becomes SInt64. Values of 1, 2 and 4 bytes are zero-extended,
                // while an 8-byte value with its top bit set comes out negative.
                v = Ref::adopt(new NumberObject(NumberType::SInt64, static_cast<int64_t>(u)));
                break;
            }
            case 0x20: {
                if (low != 2 && low != 3) return Ref();
                const size_t bytes = size_t(1) << low;
                if (!fits(pos + 1, bytes, 1)) return Ref();
                const uint64_t u = readBE(_p + pos + 1, bytes);
                // A 4-byte float is widened to double.
                const double d = bytes == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(u)))
                                            : std::bit_cast<double>(u);
                v = Ref::adopt(new NumberObject(d));
                break;
            }
            case 0x30: {
                if (marker != 0x33 || !fits(pos + 1, 8, 1)) return Ref();
                v = Ref::adopt(new DateObject(std::bit_cast<double>(readBE(_p + pos + 1, 8))));
                break;
            }
            case 0x40: {
                uint64_t n;
                if (!countOf(pos, marker, n) || !fits(pos, n, 1)) return Ref();
                std::vector<uint8_t> bytes(_p + pos, _p + pos + n);
                v = Ref::adopt(new VectorDataObject(std::move(bytes), _mutableLeaves));
                // Mutable data stays out of the cache, so every reference builds its own copy.
                share = !_mutableLeaves;
                break;
            }
            case 0x50:
            case 0x60: {
                const bool ascii = (marker & 0xF0) == 0x50;
                uint64_t n;
                if (!countOf(pos, marker, n) || !fits(pos, n, ascii ? 1 : 2)) return Ref();
                char16_t* units;
                Ref s = Ref::adopt(StringObject::createUninitialized(n, &units));
                const uint8_t* src = _p + pos;
                for (uint64_t i = 0; i < n; ++i) {
                    if (ascii) {
                        // A byte at or above 0x80 in an ASCII string refuses the whole list.
                        if (src[i] >= 0x80) return Ref();
                        units[i] = src[i];
                    } else {
                        // UTF-16 code units are read big-endian. Surrogate pairing is not checked.
                        units[i] = static_cast<char16_t>((src[2 * i] << 8) | src[2 * i + 1]);
                    }
                }
                // A string reached as a key stays immutable even when mutable leaves were asked
                // for.
                if (_mutableLeaves && !asKey) {
                    const auto* str = static_cast<const StringObject*>(s.get());
                    return Ref::adopt(new MutableStringObject(std::u16string(str->view())));
                }
                v = std::move(s);
                break;
            }
            case 0xA0:
            case 0xD0: {
                const bool dict = (marker & 0xF0) == 0xD0;
                uint64_t n;
                // A dictionary stores n key references followed by n value references, so it needs
                // twice as many bytes as an array of n.
                if (!countOf(pos, marker, n) || !fits(pos, n, dict ? 2 * _refSize : _refSize)) return Ref();
                const uint64_t refs = dict ? 2 * n : n;
                // For example, a dictionary of 3 entries takes 6 from the budget before any child
                // is read.
                if (refs > _budget) return Ref();
                _budget -= refs;
                _state[index] |= kInProgress;
                v = dict ? dictionary(pos, n, depth) : array(pos, n, depth);
                // The bit is cleared even when a child failed, so a later reference to the same
                // index is not mistaken for a cycle.
                _state[index] &= static_cast<uint8_t>(~kInProgress);
                if (!v) return Ref();
                share = !_mutableContainers;
                break;
            }
            default:
                return Ref();  // sets, UIDs and unknown markers
        }
        if (share) _cache[index] = v;
        return v;
    }

    uint64_t ref(uint64_t pos) const noexcept { return readBE(_p + pos, _refSize); }

    Ref array(uint64_t pos, uint64_t n, size_t depth) {
        std::vector<Ref> items;
        items.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            // One failing item fails the whole array, and with it every enclosing container.
            Ref item = value(ref(pos + i * _refSize), depth + 1, false);
            if (!item) return Ref();
            items.push_back(std::move(item));
        }
        return Ref::adopt(new ArrayObject(std::move(items), _mutableContainers));
    }

    Ref dictionary(uint64_t pos, uint64_t n, size_t depth) {
        std::vector<DictionaryObject::Entry> entries;
        entries.reserve(n);
        // With n = 2, _refSize = 1 and pos = 100, the keys are read at 100 and 101 and the values
        // at 102 and 103.
        const uint64_t values = pos + n * _refSize;
        for (uint64_t i = 0; i < n; ++i) {
            Ref key = value(ref(pos + i * _refSize), depth + 1, true);
            if (!key) return Ref();
            Ref item = value(ref(values + i * _refSize), depth + 1, false);
            if (!item) return Ref();
            entries.emplace_back(std::move(key), std::move(item));
        }
        return Ref::adopt(new DictionaryObject(std::move(entries), _mutableContainers));
    }

    const uint8_t* _p;
    const uint64_t _n;
    const bool _mutableContainers;
    const bool _mutableLeaves;
    uint8_t _offsetSize = 0;
    uint8_t _refSize = 0;
    uint64_t _count = 0;
    uint64_t _tableOffset = 0;
    uint64_t _budget = 0;
    std::vector<Ref> _cache;
    std::vector<uint8_t> _state;
};

}  // namespace

// Each call builds a fresh reader, so no cache or budget carries over between lists.
Ref readBinaryPropertyList(const uint8_t* bytes, size_t length, PropertyListOptions options) {
    return BinaryReader(bytes, length, options).read();
}

}  // namespace kelo::detail
