#pragma once

// Property-list reading (XML format 1.0 and binary) and XML writing.

#include "keloCore/CFObject.h"

#include <cstddef>
#include <cstdint>

namespace kelo {

class Data;

enum PropertyListOptions : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    // Arrays and dictionaries read can be changed in place, their leaves can't.
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

namespace PropertyList {

// The value in the bytes; a null handle when they are not a valid property list.
CFObject read(const uint8_t* bytes, size_t length, PropertyListOptions options);
// The value as an XML property list (UTF-8); null when it can't be written.
Data writeXML(const CFObject& value);

}  // namespace PropertyList

}  // namespace kelo
