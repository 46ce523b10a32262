#include "portable/soundcheck/SonelloWrittenTagHint.h"

#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/soundcheck/TagContainerStructure.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The file opened without a mapping; reads answer only when every byte asked
// for is there.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path) {
        try {
            _file = MemoryMappable::openUnmappedFile(boost::filesystem::path(path.native()), false);
        } catch (const MemoryMappable::MemoryMappableException&) {
            // An empty, unreadable or oversized file has no container to find.
        }
    }

    uint64_t size() const { return _file ? static_cast<uint64_t>(_file->size()) : 0; }
    bool read(uint64_t offset, void* buffer, size_t length) const {
        if (!_file)
            return false;
        try {
            return _file->readAt(static_cast<int64_t>(offset), buffer, length) == length;
        } catch (const MemoryMappable::MemoryMappableException&) {
            return false;
        }
    }

private:
    std::shared_ptr<MemoryMappable> _file;
};

}  // namespace

bool SonelloWrittenTagHint::find(const std::filesystem::path& path, unsigned long& hint) {
    ReadOnlyFile file(path);
    if (file.size() == 0)
        return false;
    // The walk goes straight to the frame or item that players read; a
    // search of the container would stop at the first marker, which may be
    // another tool's frame.
    TagContainerStructure structure(
        [&file](uint64_t offset, void* buffer, size_t length) -> long {
            const uint64_t available = offset < file.size() ? file.size() - offset : 0;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length, available));
            return file.read(offset, buffer, n) ? static_cast<long>(n) : -1;
        },
        file.size());
    uint64_t marker = 0;
    if (!structure.liveMarker(marker))
        return false;
    hint = static_cast<unsigned long>(marker);
    return true;
}
