#pragma once

// The Sound Check values of test files and of track records, as lists that
// tests compare directly.

#include "portable/model/SonelloTrackStatus.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <boost/filesystem/path.hpp>

#include <array>
#include <filesystem>
#include <vector>

namespace sonello_test {

// Writes the values of a change of `dB` into the file's tag; the values written.
inline std::vector<int> writeSoundCheckChange(const boost::filesystem::path& path, double dB) {
    unsigned long hint = 0;
    auto tag = iTunNORMTag::instantiate(path, hint, true, true);
    int values[iTunNORMTag::valueCount];
    tag->setDBChange(dB, values);
    return std::vector<int>(values, values + iTunNORMTag::valueCount);
}

// The values our own reader finds in the file's tag (the reader's
// exceptions leave it).
inline std::array<int, iTunNORMTag::valueCount> fileSoundCheckValues(const std::filesystem::path& file) {
    std::array<int, iTunNORMTag::valueCount> values{};
    unsigned long hint = 0;
    auto tag = iTunNORMTag::instantiate(boost::filesystem::path(file.string()), hint, false, false);
    tag->getValues(values.data());
    return values;
}

// The values a track's record holds; empty when it holds none.
inline std::vector<int> recordSoundCheckValues(const SonelloTrackStatus& status) {
    int values[iTunNORMTag::valueCount];
    if (!status.iTunNORMTagValues(values))
        return {};
    return std::vector<int>(values, values + iTunNORMTag::valueCount);
}

}  // namespace sonello_test
