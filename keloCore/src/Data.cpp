/*
 * Implements byte buffers held by shared objects of three kinds. An inline object keeps its bytes
 * right after itself in the same allocation; an external object points at caller memory and may
 * free it; a vector-backed object serves the mutable class. Hashing, equality, ordering and
 * description work on the common byte pointer and length, whatever the kind. The mutable methods
 * change the vector and then call sync before the object is used again.
 */
#include "keloCore/Data.h"

#include "keloCore/String.h"
#include "keloCore/detail/Objects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kelo {

namespace detail {

namespace {

// Bytes are stored directly after the object, so one allocation holds both.
class InlineDataObject final : public DataObject {
public:
    InlineDataObject(const void* bytes, size_t n) noexcept : DataObject(false) {
        auto* dst = reinterpret_cast<uint8_t*>(this + 1);
        if (n) std::memcpy(dst, bytes, n);
        _bytes = dst;
        _length = n;
    }
    static InlineDataObject* create(const void* bytes, size_t n) {
        // Sizing the raw block as the object plus n bytes is what gives this + 1 room for the
        // copy.
        void* mem = ::operator new(sizeof(InlineDataObject) + n);
        return new (mem) InlineDataObject(bytes, n);
    }

protected:
    // Pairs with the raw operator new in create: it runs the destructor, then does a raw delete
    // rather than a delete of the object.
    void destroy() const noexcept override {
        auto* self = const_cast<InlineDataObject*>(this);
        self->~InlineDataObject();
        ::operator delete(static_cast<void*>(self));
    }
};

}  // namespace

ExternalDataObject::ExternalDataObject(const void* bytes, size_t length, bool freeWhenDone) noexcept
    : DataObject(false), _free(freeWhenDone) {
    _bytes = static_cast<const uint8_t*>(bytes);
    _length = length;
}

// Memory handed over with freeWhenDone must come from the malloc family, since std::free releases
// it.
ExternalDataObject::~ExternalDataObject() {
    if (_free) std::free(const_cast<uint8_t*>(_bytes));
}

// Both parts depend only on the bytes and the length, so equal data always hash alike.
size_t DataObject::hash() const noexcept {
    // Long data hash their first bytes and their length only.
    return hashBytes(_bytes, _length < 256 ? _length : 256) ^ static_cast<uint32_t>(_length * 0x9E3779B1u);
}

bool DataObject::equals(const Object& other) const noexcept {
    const auto& o = static_cast<const DataObject&>(other);
    return _length == o._length && (_length == 0 || std::memcmp(_bytes, o._bytes, _length) == 0);
}

// Orders lexicographically by bytes, then shorter first: "ab" against "abc" ties on two bytes and
// returns -1.
int DataObject::tieBreak(const Object& other) const noexcept {
    const auto& o = static_cast<const DataObject&>(other);
    size_t n = _length < o._length ? _length : o._length;
    if (int c = n ? std::memcmp(_bytes, o._bytes, n) : 0) return c;
    return _length < o._length ? -1 : (_length > o._length ? 1 : 0);
}

// Lowercase hex with a space after every four bytes, so 01 02 03 04 05 gives "<01020304 05>".
std::string DataObject::description() const {
    std::string s = "<";
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < _length; ++i) {
        if (i && i % 4 == 0) s.push_back(' ');
        s.push_back(digits[_bytes[i] >> 4]);
        s.push_back(digits[_bytes[i] & 0xF]);
    }
    s.push_back('>');
    return s;
}

}  // namespace detail

namespace {
detail::DataObject* dataObject(detail::Object* o) { return static_cast<detail::DataObject*>(o); }
}  // namespace

// A null pointer with a nonzero length gives null data. With a zero length it gives empty data,
// since memcpy is skipped.
Data::Data(const void* bytes, size_t length) {
    if (!bytes && length) return;
    _obj = detail::InlineDataObject::create(bytes, length);
}

Data::Data(std::vector<uint8_t>&& bytes) { _obj = new detail::VectorDataObject(std::move(bytes), false); }

Data::Data(NoCopyTag, const void* bytes, size_t length, bool freeWhenDone) {
    if (!bytes && length) return;
    _obj = new detail::ExternalDataObject(bytes, length, freeWhenDone);
}

const uint8_t* Data::bytes() const noexcept { return _obj ? dataObject(_obj)->bytes() : nullptr; }

CFIndex Data::length() const noexcept { return _obj ? static_cast<CFIndex>(dataObject(_obj)->length()) : 0; }

String Data::hex(bool upperCase) const {
    if (!_obj) return String();
    return String::hexString(bytes(), static_cast<size_t>(length()), upperCase);
}

// Creates or truncates the file with mode 0644 before umask. Short writes continue from where they
// stopped, and EINTR retries the write. A failing close also reports false, and empty data yields
// an empty file.
bool Data::writeToFile(const std::filesystem::path& path) const {
    if (!_obj) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const uint8_t* p = bytes();
    size_t left = static_cast<size_t>(length());
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

namespace {
detail::VectorDataObject* mutableData(detail::Object* o) { return static_cast<detail::VectorDataObject*>(o); }
}  // namespace

MutableData::MutableData(CFIndex capacity) {
    std::vector<uint8_t> v;
    if (capacity > 0) v.reserve(static_cast<size_t>(capacity));
    _obj = new detail::VectorDataObject(std::move(v), true);
}

MutableData::MutableData(AsCopyTag, const Data& source, CFIndex capacity) {
    if (source.isNull()) return;
    std::vector<uint8_t> v;
    // Reserves only when the requested capacity is larger than the bytes being copied.
    if (capacity > source.length()) v.reserve(static_cast<size_t>(capacity));
    v.assign(source.bytes(), source.bytes() + source.length());
    _obj = new detail::VectorDataObject(std::move(v), true);
}

void MutableData::appendBytes(const void* bytes, size_t length) {
    if (!_obj || !length) return;
    auto* d = mutableData(_obj);
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The insert may reallocate the vector, so sync is called right after, before any other use of
    // the object.
    d->vec().insert(d->vec().end(), p, p + length);
    d->sync();
}

void MutableData::append(const Data& data) {
    if (data.isNull()) return;
    // Inserting a vector's own range into it can read freed storage once the vector reallocates,
    // so the bytes are copied out first.
    if (data._object() == _obj) {  // appending to itself
        std::vector<uint8_t> copy(bytes(), bytes() + length());
        appendBytes(copy.data(), copy.size());
        return;
    }
    appendBytes(data.bytes(), static_cast<size_t>(data.length()));
}

void MutableData::setLength(CFIndex length) {
    if (!_obj) return;
    auto* d = mutableData(_obj);
    // Negative lengths clamp to zero, and growth fills with zero bytes.
    d->vec().resize(length > 0 ? static_cast<size_t>(length) : 0, 0);
    d->sync();
}

// The pointer stays valid only until the next append or setLength, either of which may reallocate.
uint8_t* MutableData::mutableBytes() { return _obj ? mutableData(_obj)->vec().data() : nullptr; }

}  // namespace kelo
