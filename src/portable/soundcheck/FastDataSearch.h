#pragma once

#include <vector>

// Finds a fixed byte pattern in a block of data. It probes only every
// pattern-length-th byte and compares the pattern only where the probed byte
// occurs in it, so most bytes of the data are never read; that is what makes
// scanning whole audio files for a short marker cheap.
class FastDataSearch {
public:
    FastDataSearch(const void* pattern, int length);

    // Whether the pattern occurs in the `length` bytes at `data`; on success
    // `offset` is the position of its first (leftmost) occurrence.
    bool searchInData(const void* data, unsigned long length, unsigned long& offset) const;

    int length() const { return _length; }

private:
    std::vector<unsigned char> _pattern;
    int _length = 0;
    // For each byte value, the 1-based positions at which it occurs in the
    // pattern, from the last position to the first (empty when it does not occur).
    std::vector<int> _positions[256];
    // Whether a byte value occurs in the pattern at all: lets the probe loop
    // skip the common case without touching the lists.
    bool _occurs[256] = {};
    // When no byte occurs twice in the pattern (the marker's case), each
    // probed byte has at most one alignment: the 1-based position of each byte
    // value minus one, read from a flat table instead of the lists.
    bool _distinct = true;
    unsigned char _alignment[256] = {};
};
