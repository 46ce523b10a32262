// SONELLO_FUZZ_CORE
// Any bytes as a music folder's tag cache: the reader neither crashes nor
// reads outside the input, and whatever it accepts is written and read back
// as the same cache. The checksum that ends a cache is put right first, so
// that the fuzzer reaches the entries rather than stopping at the checksum.

#include "portable/library/FolderTagCache.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // Exactly sized, so that overreads show.
    std::vector<uint8_t> bytes(size + 8);
    if (size) std::memcpy(bytes.data(), input, size);
    const uint64_t sum = FolderTagCache::checksum(bytes.data(), size);
    for (int i = 0; i < 8; ++i) bytes[size + i] = static_cast<uint8_t>(sum >> (8 * i));

    FolderTagCache cache;
    // The input as it is (its own last eight bytes as checksum) and with its checksum put right.
    cache.parse(input, size);
    if (!cache.parse(bytes.data(), bytes.size())) {
        if (!cache.entries.empty()) std::abort();
        return 0;
    }
    const std::vector<uint8_t> written = cache.serialize();
    FolderTagCache again;
    if (!again.parse(written.data(), written.size())) std::abort();
    if (again.entries.size() != cache.entries.size()) std::abort();
    if (again.serialize() != written) std::abort();
    return 0;
}
