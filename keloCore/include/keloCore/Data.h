#pragma once

// kelo::Data: an immutable byte sequence; kelo::MutableData: a growable one.

#include "keloCore/CFObject.h"

#include <filesystem>
#include <vector>

namespace kelo {

class String;

class Data : public CFObject {
public:
    Data() noexcept = default;  // null
    // A copy of the bytes.
    Data(const void* bytes, size_t length);
    // Takes over the vector's bytes without copying.
    explicit Data(std::vector<uint8_t>&& bytes);
    // Wraps the caller's bytes without copying. With freeWhenDone the bytes
    // (allocated with malloc) are freed with the value; otherwise the caller
    // keeps them alive for the value's lifetime.
    Data(NoCopyTag, const void* bytes, size_t length, bool freeWhenDone);
    Data(CheckedCFTypeTag, const CFObject& value) noexcept : CFObject(checkedCFType, value, TypeID::Data) {}

    const uint8_t* bytes() const noexcept;
    CFIndex length() const noexcept;
    // Two hexadecimal digits per byte.
    String hex(bool upperCase) const;
    // Creates or truncates the file and writes all bytes; false when the
    // handle is null or the file can't be opened or written.
    bool writeToFile(const std::filesystem::path& path) const;

protected:
    explicit Data(detail::Object* adopted) noexcept : CFObject(adopted) {}
    Data(CheckedCFTypeTag, const CFObject& value, bool mustBeMutable) noexcept
        : CFObject(checkedCFType, value, TypeID::Data, mustBeMutable) {}
};

class MutableData : public Data {
public:
    MutableData() noexcept = default;  // null
    // Empty; capacity is a hint (0: unlimited).
    explicit MutableData(CFIndex capacity);
    MutableData(AsCopyTag, const Data& source, CFIndex capacity = 0);
    MutableData(CheckedCFTypeTag, const CFObject& value) noexcept : Data(checkedCFType, value, true) {}

    void appendBytes(const void* bytes, size_t length);
    void append(const Data& data);
    // Growing fills with zero bytes.
    void setLength(CFIndex length);
    uint8_t* mutableBytes();
};

}  // namespace kelo
