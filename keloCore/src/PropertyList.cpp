// PLACEHOLDER: the property-list reader and writer are being written
// separately and replace this file. Until then nothing can be read or written.
#include "keloCore/PropertyList.h"

#include "keloCore/Data.h"

namespace kelo::PropertyList {

CFObject read(const uint8_t*, size_t, PropertyListOptions) { return CFObject(); }

Data writeXML(const CFObject&) { return Data(); }

}  // namespace kelo::PropertyList
