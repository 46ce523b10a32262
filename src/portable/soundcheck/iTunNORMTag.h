#pragma once

#include "portable/platformwrapper/ExceptionBase.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/soundcheck/FastDataSearch.h"
#include "portable/soundcheck/TagCompanionEdit.h"

#include <boost/filesystem/path.hpp>

#include <filesystem>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <time.h>

namespace TagLib {
class File;
namespace ID3v2 {
class Tag;
class CommentsFrame;
}  // namespace ID3v2
namespace MP4 {
class Tag;
}  // namespace MP4
}  // namespace TagLib

// The tag library is not thread-safe: every use of it in the process
// (opening, reading, writing, saving, closing) holds this mutex.
extern std::mutex tagLibLock;

// The marker that precedes the Sound Check text in both containers:
// "iTunNORM" and a zero byte.
extern const FastDataSearch sharediTunNORM0Search;

// The Sound Check value of one audio file: ten 32-bit values stored as the
// text " XXXXXXXX" x 10 in an ID3v2 comment frame with the description
// "iTunNORM" (MP3, AIFF) or in the MP4 item "----:com.apple.iTunes:iTunNORM".
//
// The text is looked for first in the file's bytes, where it is read and
// rewritten in place (the mapped route); only if that fails is the file opened
// with the tag library (the library route). The mapped route reads the bytes
// with plain reads instead of mapping the file: the stored hint usually finds
// the text at once, and reading those bytes is far cheaper than mapping and
// unmapping the file. A read-only object with a correct hint costs one
// open, one read and one close, which the platform may hand to the kernel
// in a single system call.
class iTunNORMTag {
public:
    SONELLO_DECLARE_EXCEPTION(iTunNORMTagException, ExceptionBase);
    SONELLO_DECLARE_EXCEPTION(NoTagException, iTunNORMTagException);
    SONELLO_DECLARE_EXCEPTION(SaveErrorException, iTunNORMTagException);
    SONELLO_DECLARE_EXCEPTION(NoTagSupportedException, NoTagException);
    // Bytes that are no audio container at all (text, random bytes).
    SONELLO_DECLARE_EXCEPTION(NotAudioFileException, NoTagSupportedException);
    // A container whose sizes disagree with each other or with the file's
    // length: nothing is written into it.
    SONELLO_DECLARE_EXCEPTION(DamagedFileException, iTunNORMTagException);
    // The file is gone from its path.
    SONELLO_DECLARE_EXCEPTION(FileVanishedException, iTunNORMTagException);
    // The file may not be written (permissions, a read-only file system).
    SONELLO_DECLARE_EXCEPTION(NotWritableException, SaveErrorException);

    // FLAC and Ogg Vorbis files (by their extension): their formats have no
    // place for the value, so they are levelled by ReplayGain tags alone and
    // Sound Check passes them by.
    static bool formatWithoutSoundCheck(const std::filesystem::path& path);

    static constexpr int valueCount = 10;
    static constexpr int textLength = 90;
    // The values of a file without a usable text: no change, no peak.
    static const char* const defaultText;

    // `hint`: where the marker was found last time (tried first, updated when
    // the text is found in the mapped image). `writable` must be set when
    // values are to be written. `create` lets the object exist for a file
    // without the text (the first write adds it); otherwise such a file
    // throws NoTagException.
    static std::shared_ptr<iTunNORMTag> instantiate(const boost::filesystem::path& path, unsigned long& hint,
                                                    bool writable, bool create);

    // A file as a search of its whole image found it without a text: its
    // device, inode, size and modification and change times.
    struct SearchedFile {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified = {};
        struct timespec changed = {};
    };
    // The same; `searchedBefore` (may be null) is what an earlier object
    // learnt of the file (searchedWithoutText). While the file is still
    // exactly that file its image holds no text now either, so the hint and
    // the search are skipped: a job that looks at a file several times pays
    // for one search of an untagged file, not for one per look. The file is
    // still opened as always, so that it fails in the same way.
    static std::shared_ptr<iTunNORMTag> instantiate(const boost::filesystem::path& path, unsigned long& hint,
                                                    bool writable, bool create, const SearchedFile* searchedBefore);
    // Set on a library-route object when the file was searched whole (or
    // the search was skipped as above) and did not change meanwhile.
    const std::optional<SearchedFile>& searchedWithoutText() const { return _searchedWithoutText; }
    ~iTunNORMTag();
    iTunNORMTag(const iTunNORMTag&) = delete;
    iTunNORMTag& operator=(const iTunNORMTag&) = delete;

    bool tagExists() const;
    // Whether the text was found in the file's bytes (else the tag library is used).
    bool isMapped() const { return _mapped; }

    void getValues(int* values) const;
    // Writes the values for a change of `dB` (positive: louder); true when the
    // file was changed. The values are copied to `values` unless it is null.
    bool setDBChange(double dB, int* values);
    // Computes the same values and says whether setDBChange would change the file.
    bool simulateSetDBChange(double dB, int* values);
    // Writes these ten values as they are (a restore of earlier ones); true
    // when the file was changed.
    bool setValues(const int* values);

    // Other edits of the same tag, saved with the next value that this object
    // writes through the tag library (a value whose text is rewritten where it
    // lies takes none): the value and, say, the marker comment that goes with
    // it then cost one rewrite of the file instead of two.
    void setCompanionEdit(TagCompanionEdit edit) { _companion = std::move(edit); }
    // Whether the last write saved the companion edit together with the value.
    bool companionSaved() const { return _companionSaved; }

    // Takes the Sound Check text out of the file (the comment frame or the
    // MP4 item), every other frame and item staying as it is. True when the
    // file had one and it is gone; false when it had none. Throws like a
    // write: the file is then as it was.
    static bool removeText(const boost::filesystem::path& path);

    // -10 * log10(value / scale), limited by a non-zero peak so that the
    // change leaves 1 dB of headroom before clipping.
    static double normValueToDBChange(int value, double scale, int peak);
    static int dBChangeToNormValue(double dB, double scale);
    // The adjustment value (scale 1000) that a player of `playerVersion`
    // (major * 65536 + minor * 256 + third) takes from the ten values.
    static int usedNormValue(const int* values, int playerVersion);
    static int maxPeak(const int* values);
    // The change in dB that a player of `playerVersion` applies to the track.
    static double appliedDBChange(const int* values, int playerVersion);

    // Parses a value text (at least 90 characters) into ten values.
    static void valuesFromText(const char* text, int* values);
    // The 90-character text of ten values, digits in upper case.
    static std::string textFromValues(const int* values);

private:
    // Only instantiate() can name this, so only it constructs objects, and it
    // can still allocate the object and its reference count in one go.
    struct PrivateConstruction {
        explicit PrivateConstruction() = default;
    };

public:
    explicit iTunNORMTag(PrivateConstruction) {}

private:

    std::string _privateLibraryText() const;
    bool _privateComputeValues(double dB, int* newValues, int* oldValues) const;
    bool _privateWrite(const int* newValues, const int* oldValues, bool simulate);
    bool _privateFileReplaced() const;

    // The mapped route: where the text lies and the text as it was read (and
    // as this object last wrote it); a writable object keeps the file open
    // (not mapped), a read-only one keeps nothing of it.
    bool _mapped = false;
    std::shared_ptr<MemoryMappable> _mappedFile;
    unsigned long _textPosition = 0;
    char _text[textLength] = {};
    // Set on the library route only, which checks before saving that the
    // file is still the one it opened.
    boost::filesystem::path _path;
    bool _writable = false;

    std::shared_ptr<TagLib::File> _tagLibFile;
    TagLib::ID3v2::Tag* _id3v2Tag = nullptr;
    TagLib::ID3v2::CommentsFrame* _commentFrame = nullptr;
    TagLib::MP4::Tag* _mp4Tag = nullptr;
    bool _mp4ItemFound = false;
    // Identity of the file the tag library opened, to refuse saving into a
    // file that was deleted or replaced meanwhile.
    dev_t _device = 0;
    ino_t _inode = 0;
    std::optional<SearchedFile> _searchedWithoutText;
    TagCompanionEdit _companion;
    bool _companionSaved = false;
};
