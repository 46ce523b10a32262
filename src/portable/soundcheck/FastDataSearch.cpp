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

    // Every occurrence covers exactly one probed byte when probes lie at most
    // m bytes apart, so no occurrence is skipped.
    unsigned long probe = m - 1;
    if (_distinct) {
        // The same probes and the same alignments as below, with the one
        // alignment of a byte taken from the table; the first byte decides
        // nearly every alignment without a call to memcmp.
        while (probe < length) {
            const unsigned char probed = bytes[probe];
            if (!_occurs[probed]) {
                probe += m;
                continue;
            }
            const unsigned long start = probe - _alignment[probed];
            if (start + m > length)
                return false;
            if (bytes[start] == pattern[0] && std::memcmp(bytes + start + 1, pattern + 1, m - 1) == 0) {
                offset = start;
                return true;
            }
            probe = start + m;
        }
        return false;
    }
    while (probe < length) {
        if (!_occurs[bytes[probe]]) {
            probe += m;
            continue;
        }
        const std::vector<int>& positions = _positions[bytes[probe]];
        unsigned long next = probe + m;
        // Positions run from last to first, so alignments go leftmost first
        // and the first match is the leftmost occurrence.
        for (int position : positions) {
            unsigned long start = probe - static_cast<unsigned long>(position - 1);
            if (start + m > length)
                return false;
            if (std::memcmp(bytes + start, pattern, m) == 0) {
                offset = start;
                return true;
            }
            next = start + m;
        }
        probe = next;
    }
    return false;
}
