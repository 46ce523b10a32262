// Any bytes given to the XML property-list reader: no crash, no read outside
// the input, and whatever it accepts can be written and read again.

#include "keloCore/Data.h"
#include "keloCore/PropertyList.h"

#include <cstdlib>

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (auto options : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
        CFObject value = PropertyList::read(data, size, options);
        if (value.isNull()) continue;
        Data xml = PropertyList::writeXML(value);
        if (xml.isNull()) std::abort();
        if (PropertyList::read(xml.bytes(), static_cast<size_t>(xml.length()), options).isNull()) std::abort();
    }
    return 0;
}
