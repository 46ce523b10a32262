/*
 * Holds a 16-byte UUID, makes random version-4 ones and prints them in 8-4-4-4-12 groups of
 * uppercase hex. UUIDObject keeps the bytes and supplies hashing, equality and byte-wise ordering.
 * create() takes its bytes from the kernel, falls back to std::random_device, and then sets the
 * version and variant bits.
 */
#include "keloCore/UUID.h"

#include "keloCore/String.h"
#include "keloCore/detail/Objects.h"

#include <random>
#include <stdexcept>
#include <sys/random.h>

namespace kelo {

namespace detail {
namespace {

class UUIDObject final : public Object {
public:
    explicit UUIDObject(const std::array<uint8_t, 16>& b) noexcept : Object(TypeID::UUID, false), bytes(b) {}
    size_t hash() const noexcept override { return hashBytes(bytes.data(), bytes.size()); }
    bool equals(const Object& other) const noexcept override { return bytes == static_cast<const UUIDObject&>(other).bytes; }
    int tieBreak(const Object& other) const noexcept override {
        const auto& o = static_cast<const UUIDObject&>(other).bytes;
        // std::array compares its bytes lexicographically, from byte 0 on.
        return bytes < o ? -1 : (o < bytes ? 1 : 0);
    }
    std::string description() const override;
    std::array<uint8_t, 16> bytes;
};

std::string UUIDObject::description() const {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < 16; ++i) {
        // The dashes go before bytes 4, 6, 8 and 10, giving 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 0xF]);
    }
    return s;
}

}  // namespace
}  // namespace detail

UUID::UUID(const std::array<uint8_t, 16>& bytes) { _obj = new detail::UUIDObject(bytes); }

UUID UUID::create() {
    std::array<uint8_t, 16> b{};
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop continues from got, and a call
    // interrupted by a signal (EINTR) is simply retried.
    while (got < b.size()) {
        ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // No kernel randomness: fall back to the library's device.
            std::random_device rd;
            // Refills all 16 bytes, including any already read, keeping only the low byte of each
            // rd() value.
            for (auto& x : b) x = static_cast<uint8_t>(rd());
            break;
        }
        got += static_cast<size_t>(n);
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return UUID(b);
}

std::array<uint8_t, 16> UUID::bytes() const {
    // A null UUID gives 16 zero bytes.
    if (isNull()) return {};
    return static_cast<const detail::UUIDObject*>(_obj)->bytes;
}

String UUID::string() const {
    if (isNull()) return String();
    return String(_obj->description());
}

}  // namespace kelo
