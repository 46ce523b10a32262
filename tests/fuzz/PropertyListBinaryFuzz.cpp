// Any bytes given to the binary property-list reader: no crash, no read outside
// the input, and whatever it accepts can be written and read again.

#include "keloCore/Data.h"
#include "keloCore/PropertyList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // The reader takes the binary format by its first eight bytes; the fuzzer
    // varies what follows them.
    const bool magic = size >= 8 && std::memcmp(input, "bplist00", 8) == 0;
    std::vector<uint8_t> bytes(magic ? 0 : size + 8);  // exactly sized, so overreads show
    if (!magic) {
        std::memcpy(bytes.data(), "bplist00", 8);
        if (size) std::memcpy(bytes.data() + 8, input, size);
    }
    const uint8_t* data = magic ? input : bytes.data();
    size = magic ? size : bytes.size();
    for (auto options : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
        CFObject value = PropertyList::read(data, size, options);
        if (value.isNull()) continue;
        Data xml = PropertyList::writeXML(value);
        if (xml.isNull()) std::abort();
        if (PropertyList::read(xml.bytes(), static_cast<size_t>(xml.length()), options).isNull()) std::abort();
    }
    return 0;
}
