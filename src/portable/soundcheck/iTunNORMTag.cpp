#include "portable/soundcheck/iTunNORMTag.h"

#include "portable/soundcheck/ID3v2TagFile.h"
#include "portable/soundcheck/TagContainerStructure.h"
#include "portable/soundcheck/SafeFileReplacement.h"
#include "portable/soundcheck/TagLibFiles.h"
#include "portable/soundcheck/checkHex.h"

#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfile.h>

#include "keloCore/DebugLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

std::mutex tagLibLock;

namespace {
const unsigned char kMarker[9] = {'i', 'T', 'u', 'n', 'N', 'O', 'R', 'M', 0};
// What follows the marker when it is the name of an MP4 freeform item whose
// value is the text: the rest of a 106-byte "data" atom of type 1 (text),
// locale 0, and the text's first blank.
const unsigned char kMP4DataAtomTail[16] = {0, 0, 0x6A, 'd', 'a', 't', 'a', 0, 0, 0, 1, 0, 0, 0, 0, ' '};
const char* const kDescription = "iTunNORM";
const char* const kMP4ItemKey = "----:com.apple.iTunes:iTunNORM";
constexpr int kPlayerVersion8 = 0x80000;

// Where the text starts for a marker at `pos`, or -1 when the marker is not
// followed by a valid text in one of the two known layouts. At least 99 bytes
// lie between `pos` and the end of the data.
long textPositionForMarker(const unsigned char* data, unsigned long size, unsigned long pos) {
    const char* end = reinterpret_cast<const char*>(data) + size;
    const char* afterMarker = reinterpret_cast<const char*>(data + pos + 9);
    if (*afterMarker == ' ' && checkHex(afterMarker, end))
        return static_cast<long>(pos + 9);
    if (std::memcmp(afterMarker, kMP4DataAtomTail, sizeof kMP4DataAtomTail) == 0 && checkHex(afterMarker + 15, end))
        return static_cast<long>(pos + 24);
    return -1;
}

// The longest stretch that a marker and its text take: the MP4 layout.
constexpr size_t kMarkerSpan = 24 + 90;

// Where the text starts in `window`, the `got` bytes read at a hint, or -1
// when no marker that qualifies starts there. The window holds what the file
// has from the hint on, up to a marker's span, so the file has at least
// hint + 100 bytes when got is 100 or more, and ends with the window when
// got is less than the span.
long textInWindow(const unsigned char* window, long got) {
    if (got < 100 || std::memcmp(window, kMarker, sizeof kMarker) != 0)
        return -1;
    return textPositionForMarker(window, static_cast<unsigned long>(got), 0);
}

// The file's container structure, read through the open file.
TagContainerStructure structureOf(const MemoryMappable& file) {
    return TagContainerStructure(
        [&file](uint64_t offset, void* buffer, size_t length) -> long {
            try {
                return static_cast<long>(file.readAt(static_cast<int64_t>(offset), buffer, length));
            } catch (const MemoryMappable::MemoryMappableException&) {
                return -1;
            }
        },
        static_cast<uint64_t>(file.size()));
}

// The text's position in the file when the marker at `hint` qualifies and is
// the one players read, or -1;
// the text is copied to `text`.
long textAtHint(const MemoryMappable& file, unsigned long hint, char* text) {
    const auto size = static_cast<unsigned long>(file.size());
    if (size < 100 || hint > size - 100)
        return -1;
    unsigned char window[kMarkerSpan];
    size_t got = file.readAt(static_cast<int64_t>(hint), window, std::min<size_t>(kMarkerSpan, size - hint));
    long at = textInWindow(window, static_cast<long>(got));
    if (at < 0 || !structureOf(file).confirmsMarker(hint))
        return -1;
    std::memcpy(text, window + at, 90);
    return static_cast<long>(hint) + at;
}

// Searches the whole file for the first marker that qualifies, reading it in
// blocks; `marker` and `text` receive the marker's offset and the text. The
// file has at least 100 bytes. Returns the text's position or -1.
long searchText(const MemoryMappable& file, unsigned long& marker, char* text) {
    constexpr size_t kBlock = 64 * 1024;  // well above a marker's span; allocated from the heap, not mapped
    const auto size = static_cast<unsigned long>(file.size());
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    unsigned long base = 0;  // file offset of block[0]
    size_t asked = std::min<size_t>(kBlock, size);
    size_t length = file.readAt(0, block.get(), asked);
    size_t from = 0;  // where the search goes on inside the block
    std::unique_ptr<TagContainerStructure> structure;  // made for the first candidate
    for (;;) {
        const bool toTheEnd = length < asked || base + length >= size;
        unsigned long found = 0;
        if (from < length && sharediTunNORM0Search.searchInData(block.get() + from, length - from, found)) {
            size_t pos = from + found;
            if (size - (base + pos) < 99)
                return -1;  // every later marker is even closer to the end
            if (!toTheEnd && length - pos < kMarkerSpan) {
                // The marker's text runs past the block: read on from the marker.
                base += pos;
                asked = std::min<size_t>(kBlock, size - base);
                length = file.readAt(static_cast<int64_t>(base), block.get(), asked);
                from = 0;
                continue;
            }
            if (length - pos < 99)
                return -1;  // the file became shorter while it was read
            long at = textPositionForMarker(block.get(), length, pos);
            // The same bytes outside the tag players read (another frame, a
            // stale copy, audio samples) are no value.
            if (at >= 0 && !structure)
                structure.reset(new TagContainerStructure(structureOf(file)));
            if (at >= 0 && structure->confirmsMarker(base + pos)) {
                marker = base + pos;
                std::memcpy(text, block.get() + at, 90);
                return static_cast<long>(base) + at;
            }
            from = pos + 1;
            continue;
        }
        if (toTheEnd)
            return -1;
        // No marker starts before the block's last eight bytes; one may
        // start among them and end in the next block.
        size_t next = std::max(from, length - (sizeof kMarker - 1));
        base += next;
        asked = std::min<size_t>(kBlock, size - base);
        length = file.readAt(static_cast<int64_t>(base), block.get(), asked);
        from = 0;
    }
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;  // anything else reads as a zero digit
}

void writeHexDigits(char* out, int value) {
    static const char digits[] = "0123456789ABCDEF";
    uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 7; i >= 0; --i) {
        out[i] = digits[bits & 0xF];
        bits >>= 4;
    }
}

bool identityOf(const boost::filesystem::path& path, dev_t& device, ino_t& inode) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

bool searchedFileAt(const boost::filesystem::path& path, iTunNORMTag::SearchedFile& file) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.size = st.st_size;
    file.modified = st.st_mtim;
    file.changed = st.st_ctim;
    return true;
}

bool sameFile(const iTunNORMTag::SearchedFile& a, const iTunNORMTag::SearchedFile& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
}

bool isRegularFile(const boost::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Puts what the library saved in the file's place; false, with the reason
// logged, when that failed (the file is then as it was).
bool commitSaved(TagLib::File& file) {
    try {
        TagLibFiles::commit(file);
        return true;
    } catch (const SafeFileReplacement::Failure& failure) {
        kelo::Logger::wantedLogger()("Sonello: Writing the tag failed: %s", failure.what());
        return false;
    }
}

// Nothing is written into a file that is no audio or whose container is
// damaged: the tag library would write where no reader looks, or cut the
// audio off.
void refuseUnsoundFile(const boost::filesystem::path& path) {
    TagContainerStructure::Kind kind;
    struct stat st;
    if (!TagContainerStructure::kindForPath(path.string(), kind) || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return;
    if (st.st_size == 0)
        throw MemoryMappable::FileEmptyException();
    const TagContainerStructure::Check check = TagContainerStructure::checkFile(path.string(), kind);
    if (check.verdict == TagContainerStructure::Verdict::NotAudio)
        throw iTunNORMTag::NotAudioFileException();
    if (check.verdict == TagContainerStructure::Verdict::Damaged)
        throw iTunNORMTag::DamagedFileException();
}

bool endsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}
}  // namespace

const FastDataSearch sharediTunNORM0Search(kMarker, sizeof kMarker);

const char* const iTunNORMTag::defaultText =
    " 000003E8 000003E8 000009C4 000009C4 00000000 00000000 00000000 00000000 00000000 00000000";

std::shared_ptr<iTunNORMTag> iTunNORMTag::instantiate(const boost::filesystem::path& path, unsigned long& hint,
                                                      bool writable, bool create) {
    return instantiate(path, hint, writable, create, nullptr);
}

std::shared_ptr<iTunNORMTag> iTunNORMTag::instantiate(const boost::filesystem::path& path, unsigned long& hint,
                                                      bool writable, bool create,
                                                      const SearchedFile* searchedBefore) {
    auto tag = std::make_shared<iTunNORMTag>(PrivateConstruction());
    SearchedFile current;
    if (searchedBefore && searchedFileAt(path, current) && sameFile(current, *searchedBefore))
        tag->_searchedWithoutText = current;
    const bool searchedAlready = tag->_searchedWithoutText.has_value();
    tag->_writable = writable;
    if (writable)
        refuseUnsoundFile(path);

    // The mapped route: find the marker and its text in the file's image.
    // The image is read, not mapped: only the bytes at the hint are needed in
    // the common case, and mapping a file and unmapping it again costs many
    // times more than reading those bytes.
    //
    // Reading with a correct hint is what a library scan does for nearly
    // every file, and its cost is the system calls: an object that only
    // reads takes the marker's bytes in one read without opening the file
    // for keeps or asking for its size (the read shows where the file ends).
    // Nothing is written through such an object, so what a mapping would
    // demand of the file (a regular file below the size limit) does not
    // matter; directories and FIFOs fail the read and go the long way. A hint
    // of 0 is no hint (no audio file starts with the marker): such files are
    // searched at once rather than read twice.
    bool hintRead = false;  // the bytes at the hint were read and hold no text
    if (!writable && !searchedAlready && hint != 0 && hint <= static_cast<unsigned long>(INT64_MAX)) {
        // The text must also be confirmed as the one players read, which
        // takes the container's headers from the file's start. A text near
        // the start (an MP3's tag) comes with them in the same read; one
        // further on is read with the bytes before it, where the headers of
        // an MP4's item list or an AIFF's ID3 chunk lie.
        constexpr size_t kBlock = TagContainerStructure::blockSize;
        unsigned char first[kBlock];
        unsigned char before[kBlock];
        const unsigned char* window = nullptr;
        long firstGot = -1, beforeGot = -1, got = -1;
        uint64_t beforeStart = 0;
        if (hint + kMarkerSpan <= kBlock) {
            firstGot = MemoryMappable::readFileBytes(path, 0, first, kBlock);
            window = first + hint;
            if (firstGot >= 0)
                got = std::max(0L, std::min(firstGot - static_cast<long>(hint), static_cast<long>(kMarkerSpan)));
        } else {
            beforeStart = hint + kMarkerSpan - kBlock;
            beforeGot = MemoryMappable::readFileBytes(path, static_cast<int64_t>(beforeStart), before, kBlock);
            window = before + (hint - beforeStart);
            if (beforeGot >= 0)
                got = std::max(0L, beforeGot - static_cast<long>(hint - beforeStart));
        }
        long at = got >= 0 ? textInWindow(window, got) : -1;
        if (at >= 0) {
            TagContainerStructure structure(
                [&path](uint64_t offset, void* buffer, size_t length) {
                    return MemoryMappable::readFileBytes(path, static_cast<int64_t>(offset), buffer, length);
                },
                TagContainerStructure::unknownSize);
            if (firstGot >= 0)
                structure.primeBlock(0, first, static_cast<size_t>(firstGot));
            if (beforeGot >= 0)
                structure.primeBlock(beforeStart, before, static_cast<size_t>(beforeGot));
            if (!structure.confirmsMarker(hint))
                at = -1;
        }
        if (at >= 0) {
            std::memcpy(tag->_text, window + at, textLength);
            tag->_textPosition = hint + static_cast<unsigned long>(at);
            tag->_mapped = true;
            return tag;
        }
        hintRead = got >= 0;
    }

    std::unique_ptr<ExceptionBase> mappingFailure;
    try {
        std::shared_ptr<MemoryMappable> file = MemoryMappable::openUnmappedFile(path, writable);
        long textPosition = -1;
        unsigned long markerPosition = hint;
        if (file->size() >= 100 && !searchedAlready) {
            if (!hintRead)
                textPosition = textAtHint(*file, hint, tag->_text);
            if (textPosition < 0) {
                // What the search finds holds for the file only if the file
                // stayed the one that was opened and did not change meanwhile.
                SearchedFile before, after;
                const bool known = searchedFileAt(path, before);
                textPosition = searchText(*file, markerPosition, tag->_text);
                if (textPosition < 0 && known && searchedFileAt(path, after) && sameFile(before, after) &&
                    !file->isDetached())
                    tag->_searchedWithoutText = before;
            }
        }
        if (textPosition >= 0) {
            tag->_mappedFile = std::move(file);
            tag->_textPosition = static_cast<unsigned long>(textPosition);
            tag->_mapped = true;
            hint = markerPosition;
            return tag;
        }
    } catch (const MemoryMappable::MemoryMappableException& e) {
        mappingFailure.reset(e.clone());
    }

    // The library route. Only regular files are handed to the tag library (it
    // would block on a FIFO and cannot read a directory).
    tag->_path = path;
    std::string upper = path.string();
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    bool haveContainer = false;
    // The tag library takes random bytes named ".aiff" for an AIFF file.
    TagContainerStructure::Kind kind;
    if (!writable && TagContainerStructure::kindForPath(path.string(), kind) && isRegularFile(path) &&
        TagContainerStructure::checkFile(path.string(), kind).verdict == TagContainerStructure::Verdict::NotAudio) {
        if (mappingFailure)
            mappingFailure.release()->rethrow();
        throw NotAudioFileException();
    }
    {
        std::lock_guard<std::mutex> lock(tagLibLock);
        try {
            if (isRegularFile(path)) {
                if (endsWith(upper, ".MP3")) {
                    auto file = TagLibFiles::openMPEG(path);
                    tag->_tagLibFile = file;
                    // Without a single MPEG frame (an empty file, one cut off
                    // inside its tag) it is no MP3 that a tag could be written to.
                    if (file->isValid() && file->firstFrameOffset() >= 0 && (file->hasID3v2Tag() || create))
                        tag->_id3v2Tag = file->ID3v2Tag(true);
                } else if (endsWith(upper, ".AIF") || endsWith(upper, ".AIFF")) {
                    auto file = TagLibFiles::openAIFF(path);
                    tag->_tagLibFile = file;
                    if (file->isValid())
                        tag->_id3v2Tag = file->tag();
                } else if ((upper.size() >= 5 && upper.compare(upper.size() - 4, 3, ".M4") == 0) ||
                           endsWith(upper, ".MP4")) {
                    auto file = TagLibFiles::openMP4(path);
                    tag->_tagLibFile = file;
                    if (file->isValid())
                        tag->_mp4Tag = file->tag();
                }
            }
            haveContainer = tag->_id3v2Tag || tag->_mp4Tag;
            if (haveContainer && !identityOf(path, tag->_device, tag->_inode))
                haveContainer = false;
            if (tag->_id3v2Tag) {
                for (TagLib::ID3v2::Frame* frame : tag->_id3v2Tag->frameList("COMM")) {
                    auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
                    if (comment && comment->description() == kDescription) {
                        tag->_commentFrame = comment;
                        break;
                    }
                }
            } else if (tag->_mp4Tag && tag->_mp4Tag->contains(kMP4ItemKey)) {
                TagLib::StringList strings = tag->_mp4Tag->item(kMP4ItemKey).toStringList();
                tag->_mp4ItemFound = strings.size() == 1 && strings.front().size() >= textLength;
            }
        } catch (const std::exception&) {
            haveContainer = false;
        }
        if (!haveContainer || (!tag->_commentFrame && !tag->_mp4ItemFound && !create)) {
            tag->_commentFrame = nullptr;
            tag->_id3v2Tag = nullptr;
            tag->_mp4Tag = nullptr;
            tag->_tagLibFile.reset();
        }
    }
    if (!haveContainer) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
            throw FileVanishedException();
        if (mappingFailure)
            mappingFailure.release()->rethrow();
        const TagContainerStructure::Check check = TagContainerStructure::classifyFile(path.string());
        if (check.verdict == TagContainerStructure::Verdict::NotAudio)
            throw NotAudioFileException();
        if (check.verdict == TagContainerStructure::Verdict::Damaged)
            throw DamagedFileException();
        throw NoTagSupportedException();
    }
    if (!tag->_tagLibFile)
        throw NoTagException();
    return tag;
}

iTunNORMTag::~iTunNORMTag() {
    if (_tagLibFile) {
        std::lock_guard<std::mutex> lock(tagLibLock);
        _commentFrame = nullptr;
        _id3v2Tag = nullptr;
        _mp4Tag = nullptr;
        _tagLibFile.reset();
    }
}

bool iTunNORMTag::tagExists() const {
    return _mapped || _commentFrame || _mp4ItemFound;
}

std::string iTunNORMTag::_privateLibraryText() const {
    if (_commentFrame)
        return _commentFrame->text().to8Bit(false);
    if (_mp4Tag && _mp4Tag->contains(kMP4ItemKey)) {
        TagLib::StringList strings = _mp4Tag->item(kMP4ItemKey).toStringList();
        if (strings.size() == 1)
            return strings.front().to8Bit(false);
    }
    return std::string();
}

void iTunNORMTag::getValues(int* values) const {
    if (_mapped) {
        valuesFromText(_text, values);
        return;
    }
    std::string text;
    if (_tagLibFile) {
        std::lock_guard<std::mutex> lock(tagLibLock);
        text = _privateLibraryText();
    }
    valuesFromText(text.size() >= static_cast<size_t>(textLength) ? text.c_str() : defaultText, values);
}

void iTunNORMTag::valuesFromText(const char* text, int* values) {
    for (int i = 0; i < valueCount; ++i) {
        uint32_t bits = 0;
        for (int j = 1; j <= 8; ++j)
            bits = (bits << 4) | static_cast<uint32_t>(hexDigitValue(text[9 * i + j]));
        values[i] = static_cast<int>(bits);
    }
}

std::string iTunNORMTag::textFromValues(const int* values) {
    std::string text(textLength, ' ');
    for (int i = 0; i < valueCount; ++i)
        writeHexDigits(&text[9 * i + 1], values[i]);
    return text;
}

bool iTunNORMTag::_privateComputeValues(double dB, int* newValues, int* oldValues) const {
    getValues(oldValues);
    std::copy(oldValues, oldValues + valueCount, newValues);
    newValues[0] = newValues[1] = dBChangeToNormValue(dB, 1000.0);
    newValues[2] = newValues[3] = dBChangeToNormValue(dB, 2500.0);
    newValues[6] = newValues[7] = 0;
    return !std::equal(newValues, newValues + valueCount, oldValues);
}

bool iTunNORMTag::setDBChange(double dB, int* values) {
    int newValues[valueCount];
    int oldValues[valueCount];
    _privateComputeValues(dB, newValues, oldValues);
    bool changed = _privateWrite(newValues, oldValues, false);
    if (values)
        std::copy(newValues, newValues + valueCount, values);
    return changed;
}

bool iTunNORMTag::simulateSetDBChange(double dB, int* values) {
    int newValues[valueCount];
    int oldValues[valueCount];
    _privateComputeValues(dB, newValues, oldValues);
    bool changed = _privateWrite(newValues, oldValues, true);
    if (values)
        std::copy(newValues, newValues + valueCount, values);
    return changed;
}

bool iTunNORMTag::setValues(const int* values) {
    int oldValues[valueCount];
    getValues(oldValues);
    return _privateWrite(values, oldValues, false);
}

bool iTunNORMTag::removeText(const boost::filesystem::path& path) {
    TagContainerStructure::Kind kind;
    if (!TagContainerStructure::kindForPath(path.string(), kind)) throw NoTagSupportedException();
    if (!isRegularFile(path)) throw FileVanishedException();
    refuseUnsoundFile(path);
    if (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        throw NotWritableException();

    std::lock_guard<std::mutex> lock(tagLibLock);
    if (kind == TagContainerStructure::Kind::MP4) {
        try {
            auto file = TagLibFiles::openMP4(path);
            if (!file->isValid() || !file->tag()) throw NoTagSupportedException();
            if (!file->tag()->contains(kMP4ItemKey)) return false;
            file->tag()->removeItem(kMP4ItemKey);
            if (!file->save() || !commitSaved(*file)) throw SaveErrorException();
            return true;
        } catch (const iTunNORMTagException&) {
            throw;
        } catch (const std::exception&) {
            throw SaveErrorException();
        }
    }
    // MP3 and AIFF: the frames are edited one by one, so that the frames the
    // tag library does not know stay as they were.
    ID3v2TagFile file;
    std::string error;
    if (!file.load(path, kind, error)) throw DamagedFileException();
    ID3v2TagEditor& editor = file.editor();
    bool removed = false;
    for (long index; (index = editor.findComment(u"iTunNORM")) >= 0; removed = true)
        editor.removeFrame(static_cast<size_t>(index));
    if (!removed) return false;
    if (!file.save(error)) {
        kelo::Logger::wantedLogger()("Sonello: Removing the tag failed: %s", error.c_str());
        throw SaveErrorException();
    }
    return true;
}

bool iTunNORMTag::_privateFileReplaced() const {
    dev_t device;
    ino_t inode;
    return !identityOf(_path, device, inode) || device != _device || inode != _inode;
}

bool iTunNORMTag::_privateWrite(const int* newValues, const int* oldValues, bool simulate) {
    bool differs = !std::equal(newValues, newValues + valueCount, oldValues);
    if (!simulate)
        _companionSaved = false;

    if (_mapped) {
        if (simulate || !differs)
            return differs;
        // A read-only object cannot take the digits (and keeps no file), and
        // a file deleted or replaced since it was opened would take them
        // where nobody sees them.
        if (!_writable || !_mappedFile || _mappedFile->isDetached())
            throw SaveErrorException();
        try {
            // The values came from the text as it was read; if another program
            // has changed it since, writing only the changed digits would mix
            // its values with ours, so nothing is written.
            char current[textLength];
            if (_mappedFile->readAt(static_cast<int64_t>(_textPosition), current, textLength) !=
                    static_cast<size_t>(textLength) ||
                std::memcmp(current, _text, textLength) != 0)
                throw SaveErrorException();
            for (int i = 0; i < valueCount; ++i) {
                if (newValues[i] == oldValues[i])
                    continue;
                char digits[8];
                writeHexDigits(digits, newValues[i]);
                _mappedFile->writeAt(static_cast<int64_t>(_textPosition) + 9 * i + 1, digits, sizeof digits);
                std::memcpy(_text + 9 * i + 1, digits, sizeof digits);
            }
            _mappedFile->sync();
        } catch (const MemoryMappable::MemoryMappableException&) {
            throw SaveErrorException();
        }
        return true;
    }

    bool needsCreation = (_id3v2Tag && !_commentFrame) || (_mp4Tag && !_mp4ItemFound);
    bool result = needsCreation || differs;
    if (simulate || !result)
        return result;
    if (!_tagLibFile || !_writable || _privateFileReplaced())
        throw SaveErrorException();
    if (::access(_path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        FileWriteFailure::note(errno);
        throw NotWritableException();
    }

    std::lock_guard<std::mutex> lock(tagLibLock);
    const std::string text = textFromValues(newValues);
    bool saved = false;
    if (_id3v2Tag) {
        TagLib::ID3v2::CommentsFrame* created = nullptr;
        TagLib::String previousText;
        TagLib::String::Type previousEncoding = TagLib::String::Latin1;
        try {
            if (!_commentFrame) {
                created = new TagLib::ID3v2::CommentsFrame(TagLib::String::Latin1);
                created->setLanguage(TagLib::ByteVector("eng", 3));
                created->setDescription(TagLib::String(kDescription, TagLib::String::Latin1));
                _id3v2Tag->addFrame(created);
                _commentFrame = created;
            } else {
                previousText = _commentFrame->text();
                previousEncoding = _commentFrame->textEncoding();
            }
            // The player's own frames end the text with a zero character;
            // the text is plain ASCII, so Latin-1 loses nothing.
            _commentFrame->setTextEncoding(TagLib::String::Latin1);
            _commentFrame->setText(TagLib::String(text + std::string(1, '\0'), TagLib::String::Latin1));
            // Saved frame by frame: the tag library would render the whole
            // tag anew, dropping or converting the frames it does not know.
            TagContainerStructure::Kind kind;
            std::string error;
            std::u16string text16(text.begin(), text.end());
            text16 += u'\0';
            saved = TagContainerStructure::kindForPath(_path.string(), kind) &&
                    ID3v2TagFile::setDescribedComment(_path, kind, u"iTunNORM", text16, error, _companion.id3v2,
                                                      &_companionSaved);
            if (!saved)
                kelo::Logger::wantedLogger()("Sonello: Writing the tag failed: %s", error.c_str());
        } catch (const std::exception&) {
            saved = false;
        }
        if (!saved) {
            // Keep the object in step with the file, which still has the old text.
            if (created) {
                _id3v2Tag->removeFrame(created, true);
                _commentFrame = nullptr;
            } else if (_commentFrame) {
                _commentFrame->setTextEncoding(previousEncoding);
                _commentFrame->setText(previousText);
            }
            throw SaveErrorException();
        }
        return true;
    }

    if (_mp4Tag) {
        bool hadItem = _mp4Tag->contains(kMP4ItemKey);
        TagLib::MP4::Item previousItem = hadItem ? _mp4Tag->item(kMP4ItemKey) : TagLib::MP4::Item();
        bool previousFound = _mp4ItemFound;
        // What the companion edit may change, to be put back if the save fails.
        std::optional<TagLib::MP4::ItemMap> itemsBefore;
        try {
            _mp4Tag->setItem(kMP4ItemKey, TagLib::MP4::Item(TagLib::StringList(TagLib::String(text, TagLib::String::Latin1))));
            _mp4ItemFound = true;
            if (_companion.mp4) {
                itemsBefore = _mp4Tag->itemMap();
                _companion.mp4(*_mp4Tag);
            }
            saved = _tagLibFile->save() && commitSaved(*_tagLibFile);
        } catch (const std::exception&) {
            saved = false;
        }
        if (saved && itemsBefore)
            _companionSaved = true;
        if (!saved && itemsBefore) {
            // The object stays in step with the file, which is as it was.
            std::vector<TagLib::String> added;
            for (const auto& item : _mp4Tag->itemMap())
                if (!itemsBefore->contains(item.first))
                    added.push_back(item.first);
            for (const TagLib::String& key : added)
                _mp4Tag->removeItem(key);
            for (const auto& item : *itemsBefore)
                _mp4Tag->setItem(item.first, item.second);
        }
        if (!saved) {
            if (hadItem)
                _mp4Tag->setItem(kMP4ItemKey, previousItem);
            else
                _mp4Tag->removeItem(kMP4ItemKey);
            _mp4ItemFound = previousFound;
            throw SaveErrorException();
        }
        return true;
    }
    throw SaveErrorException();
}

double iTunNORMTag::normValueToDBChange(int value, double scale, int peak) {
    // Values below 1 are never written here; reading them as 1 keeps the
    // result finite (a logarithm of zero or less would be infinite or NaN).
    double dB = -10.0 * std::log10(std::max(value, 1) / scale);
    if (peak > 0)
        dB = std::min(dB, 20.0 * std::log10(32768.0 / peak) - 1.0);
    return dB;
}

int iTunNORMTag::dBChangeToNormValue(double dB, double scale) {
    double value = std::round(std::pow(10.0, dB / -10.0) * scale);
    if (!(value < 65535.0))  // NaN too: the quietest value, never an undefined conversion
        return 65534;
    if (value < 1.0)
        return 1;
    return static_cast<int>(value);
}

int iTunNORMTag::maxPeak(const int* values) {
    return std::max(values[6], values[7]);
}

int iTunNORMTag::usedNormValue(const int* values, int playerVersion) {
    int r = std::max(values[0], values[1]);
    if (playerVersion > kPlayerVersion8)
        return r;
    double d = normValueToDBChange(std::max(values[2], values[3]), 2500.0, 0);
    int f = dBChangeToNormValue(d, 1000.0);
    if (playerVersion == kPlayerVersion8)
        return std::fabs(d) > std::fabs(normValueToDBChange(r, 1000.0, 0)) ? r : f;
    return std::max(r, f);
}

double iTunNORMTag::appliedDBChange(const int* values, int playerVersion) {
    int peak = playerVersion >= kPlayerVersion8 ? maxPeak(values) : 0;
    return normValueToDBChange(usedNormValue(values, playerVersion), 1000.0, peak);
}

bool iTunNORMTag::formatWithoutSoundCheck(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".flac" || ext == ".ogg" || ext == ".oga";
}
