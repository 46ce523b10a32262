#pragma once

// Property-list reading (XML format 1.0 and binary) and XML writing.

#include "keloCore/CFObject.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelo {

class Data;

enum PropertyListOptions : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    // Arrays and dictionaries read can be changed in place, their leaves can't.
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

namespace PropertyList {

// Where an XML property list stopped being valid (line and column from 1;
// 0 where unknown, as for a binary one) and why.
struct ReadError {
    long line = 0;
    long column = 0;
    std::string reason;
};

// The value in the bytes; a null handle when they are not a valid property
// list, with `error` (when given) telling where and why.
CFObject read(const uint8_t* bytes, size_t length, PropertyListOptions options, ReadError* error = nullptr);
// The value as an XML property list (UTF-8); null when it can't be written.
Data writeXML(const CFObject& value);

}  // namespace PropertyList

}  // namespace kelo
