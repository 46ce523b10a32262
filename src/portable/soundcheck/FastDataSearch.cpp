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
        _occurs[_pattern[position - 1]] = true;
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
