#include "portable/soundcheck/FastDataSearch.h"

#include <cstring>

FastDataSearch::FastDataSearch(const void* pattern, int length) {
    if (length < 0 || (length > 0 && !pattern))
        length = 0;
    _length = length;
    const auto* bytes = static_cast<const unsigned char*>(pattern);
    _pattern.assign(bytes, bytes + length);
    for (int position = length; position >= 1; --position) {
        _positions[_pattern[position - 1]].push_back(position);
        if (_occurs[_pattern[position - 1]])
            _distinct = false;
        _occurs[_pattern[position - 1]] = true;
        if (position <= 256)
            _alignment[_pattern[position - 1]] = static_cast<unsigned char>(position - 1);
    }
}

bool FastDataSearch::searchInData(const void* data, unsigned long length, unsigned long& offset) const {
    if (_length == 0 || !data)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const unsigned char* pattern = _pattern.data();
    const unsigned long m = static_cast<unsigned long>(_length);
    if (length < m)
        return false;

    // Probes lie m bytes apart, so every occurrence covers exactly one of
    // them. Once the alignments of a probed byte have failed, no occurrence
    // covers that byte, so the next probe is m bytes on as well: the skip
    // never shrinks, not even on data made mostly of a byte the pattern ends
    // with (the marker's zero byte in quiet 16-bit audio).
    unsigned long probe = m - 1;
    if (_distinct) {
        // Each probed byte has at most one alignment, from the table, whose
        // first byte decides nearly every comparison. A byte not in the
        // pattern has 0 there: its "alignment" starts at a byte other than
        // the pattern's first and fails at once, so the loop needs no branch
        // per probe on what the data holds. Four probes are checked at a time
        // while every alignment of them fits in the data.
        const unsigned char first = pattern[0];
        auto matchesAt = [&](unsigned long start) {
            return bytes[start] == first && std::memcmp(bytes + start + 1, pattern + 1, m - 1) == 0;
        };
        for (; probe + 4 * m <= length; probe += 4 * m) {
            const unsigned long s0 = probe - _alignment[bytes[probe]];
            const unsigned long s1 = probe + m - _alignment[bytes[probe + m]];
            const unsigned long s2 = probe + 2 * m - _alignment[bytes[probe + 2 * m]];
            const unsigned long s3 = probe + 3 * m - _alignment[bytes[probe + 3 * m]];
            if (((bytes[s0] == first) | (bytes[s1] == first) | (bytes[s2] == first) | (bytes[s3] == first)) == 0)
                continue;
            for (unsigned long start : {s0, s1, s2, s3})
                if (matchesAt(start)) {
                    offset = start;
                    return true;
                }
        }
        for (; probe < length; probe += m) {
            if (!_occurs[bytes[probe]])
                continue;
            const unsigned long start = probe - _alignment[bytes[probe]];
            if (start + m > length)
                return false;
            if (matchesAt(start)) {
                offset = start;
                return true;
            }
        }
        return false;
    }
    for (; probe < length; probe += m) {
        const unsigned char probed = bytes[probe];
        if (!_occurs[probed])
            continue;
        // Positions run from last to first, so alignments go leftmost first
        // and the first match is the leftmost occurrence.
        for (int position : _positions[probed]) {
            const unsigned long start = probe - static_cast<unsigned long>(position - 1);
            if (start + m > length)
                return false;  // so does every later alignment
            if (std::memcmp(bytes + start, pattern, m) == 0) {
                offset = start;
                return true;
            }
        }
    }
    return false;
}
