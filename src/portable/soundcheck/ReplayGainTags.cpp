/*
 * Reads and writes the four REPLAYGAIN_* texts for each supported format: ID3v2 user-text frames
 * through ID3v2TagFile and its editor for MP3 and AIFF, and MP4 freeform items and Vorbis comments
 * through TagLib. Each format's reader turns what it finds into Entry values with upper-cased
 * names. `exactly` compares those entries with the wanted texts, so a file that already matches is
 * never written. The edit functions rewrite or add one copy of each wanted name and drop every
 * other copy. The public read() and write() pick a format from the path, check the file, then
 * dispatch; every failure leaves through fail() as a Failure, and TagLib work runs under
 * tagLibLock.
 */
#include "portable/soundcheck/ReplayGainTags.h"

#include "portable/soundcheck/ID3v2TagFile.h"
#include "portable/soundcheck/SafeFileReplacement.h"
#include "portable/soundcheck/TagContainerStructure.h"
#include "portable/soundcheck/TagLibFiles.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace {

// Matched only at the start of an upper-cased name by isReplayGainName.
constexpr const char* kPrefix = "REPLAYGAIN_";
// The freeform items' mean and the form in which names are written there.
const std::string kMP4Mean = "----:com.apple.iTunes:";

// Only ASCII letters change, so the bytes of multi-byte UTF-8 sequences pass through untouched.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// rfind with position 0 tests only a match at the very start, so "X_REPLAYGAIN_GAIN" does not
// count; the name must already be upper case.
bool isReplayGainName(const std::string& upperName) {
    return upperName.rfind(kPrefix, 0) == 0;
}

// Built once. This order also sets the order in which editID3 appends frames that are new.
const std::array<std::string, 4>& writtenNames() {
    static const std::array<std::string, 4> names = {ReplayGainTags::trackGainKey, ReplayGainTags::trackPeakKey,
                                                     ReplayGainTags::albumGainKey, ReplayGainTags::albumPeakKey};
    return names;
}

// Exact comparison, so the caller upper-cases the name first.
bool isWrittenName(const std::string& upperName) {
    for (const std::string& name : writtenNames())
        if (name == upperName)
            return true;
    return false;
}

// Fixed-point text without the locale's say in it.
std::string fixed(double value, int digits) {
    // std::to_chars ignores the locale, so a comma never replaces the point; fixed(0.5, 6) gives
    // "0.500000".
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return std::string(buffer, result.ptr);
}

// A high surrogate followed by a low one becomes one code point. For example, D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes. A lone surrogate is encoded in
// three bytes like any other unit below 0x10000.
std::string utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Widens each byte to one UTF-16 unit. This keeps ASCII as it is, such as the names and the texts
// that gainText and peakText make.
std::u16string latin(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The argument true asks TagLib for UTF-8.
std::string toStd(const TagLib::String& text) {
    return text.to8Bit(true);
}

// One tag entry as found: its upper-case name and its text.
struct Entry {
    std::string name;
    std::string text;
};

// Whether a list of entries already holds exactly `wanted` for the four
// written names: each wanted one once with its text, no other spelling or
// copy, none of the unwanted ones.
bool exactly(const std::vector<Entry>& entries, const ReplayGainTags::Texts& wanted) {
    // For example, if "-6.48 dB" is wanted for track gain but two entries carry that name, count
    // is 2 and the result is false. An album gain that is present but unwanted gives count 1 and
    // also false. Names outside the four are never looked at.
    for (const std::string& name : writtenNames()) {
        int count = 0;
        bool same = true;
        for (const Entry& entry : entries)
            if (entry.name == name) {
                ++count;
                auto it = wanted.find(name);
                same = same && it != wanted.end() && it->second == entry.text;
            }
        if (wanted.count(name) ? count != 1 || !same : count != 0)
            return false;
    }
    return true;
}

// Keeps any REPLAYGAIN_* name, not only the four; emplace never overwrites, which is what keeps
// the first copy.
ReplayGainTags::Texts textsOf(const std::vector<Entry>& entries) {
    ReplayGainTags::Texts texts;
    for (const Entry& entry : entries)
        if (isReplayGainName(entry.name))
            texts.emplace(entry.name, entry.text);  // the first of each name
    return texts;
}

// Throws, so callers can use it where a return would otherwise be needed.
[[noreturn]] void fail(const boost::filesystem::path& path, const std::string& reason) {
    throw ReplayGainTags::Failure("ReplayGain tags of " + path.string() + ": " + reason);
}

// A file that is no longer there or no regular file is not opened with the
// tag library, which would report it as merely untagged.
void requireFile(const boost::filesystem::path& path) {
    // stat follows links, so a link to a regular file passes.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        fail(path, "the file cannot be opened");
    if (st.st_size == 0)
        fail(path, "the file is empty");
}

// --- ID3v2 (MP3, AIFF) ---

std::vector<Entry> id3Entries(ID3v2TagEditor& editor, std::vector<size_t>* indices = nullptr) {
    // Frames that are not user texts are skipped. When `indices` is given, it holds each entry's
    // frame index in the same order as the entries, rising.
    std::vector<Entry> entries;
    std::u16string description, text;
    for (size_t i = 0; i < editor.frameCount(); ++i)
        if (editor.userText(i, description, text)) {
            // Some writers end the text with a zero character.
            while (!text.empty() && text.back() == u'\0')
                text.pop_back();
            // Upper-casing the description lets "replaygain_track_gain" match the written names.
            entries.push_back({upper(utf8(description)), utf8(text)});
            if (indices)
                indices->push_back(i);
        }
    return entries;
}

void loadID3(ID3v2TagFile& file, const boost::filesystem::path& path, ReplayGainTags::Format format) {
    std::string error;
    // AIFF is the only format mapped to the AIFF container; every other format is read as MPEG.
    const auto kind = format == ReplayGainTags::Format::AIFF ? TagContainerStructure::Kind::AIFF
                                                             : TagContainerStructure::Kind::MPEG;
    if (!file.load(path, kind, error))
        fail(path, error);
}

// Makes the tag's texts `texts`; false when it held exactly those already.
bool editID3(ID3v2TagEditor& editor, const ReplayGainTags::Texts& texts) {
    // Example: track gain frames sit at 3 and 7, album gain at 9, and only the track pair is
    // wanted. Frame 3 is rewritten under the upper-case name, and frames 7 and 9 are removed.
    // Track peak, if it has no frame, is appended.
    std::vector<size_t> indices;
    std::vector<Entry> entries = id3Entries(editor, &indices);
    if (exactly(entries, texts))
        return false;
    // The first frame of a name is rewritten where it stands, the others go.
    std::vector<size_t> remove;
    std::map<std::string, size_t> kept;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!isWrittenName(entries[i].name))
            continue;
        auto wanted = texts.find(entries[i].name);
        if (wanted != texts.end() && !kept.count(entries[i].name)) {
            kept[entries[i].name] = indices[i];
            // The name written is the wanted key, so a lower-case spelling found in the file is
            // replaced by the upper-case one.
            editor.setUserText(static_cast<long>(indices[i]), latin(wanted->first), latin(wanted->second));
        } else {
            remove.push_back(indices[i]);
        }
    }
    // Indices were collected in rising order. Removing from the highest down keeps each remaining
    // index pointing at its frame.
    for (auto it = remove.rbegin(); it != remove.rend(); ++it)
        editor.removeFrame(*it);
    // Wanted names that no frame held are added, with -1 in place of an index.
    for (const std::string& name : writtenNames()) {
        auto wanted = texts.find(name);
        if (wanted != texts.end() && !kept.count(name))
            editor.setUserText(-1, latin(wanted->first), latin(wanted->second));
    }
    return true;
}

bool writeID3(const boost::filesystem::path& path, ReplayGainTags::Format format, const ReplayGainTags::Texts& texts) {
    ID3v2TagFile file;
    loadID3(file, path, format);
    if (!editID3(file.editor(), texts))
        return false;
    std::string error;
    // With false, even a tag that fits in its place goes through a checked copy of the whole file
    // rather than a write into it.
    if (!file.save(error, false))
        fail(path, error);
    return true;
}

// --- MP4 ---

std::vector<Entry> mp4Entries(const TagLib::MP4::Tag& tag, std::vector<TagLib::String>* keys = nullptr) {
    std::vector<Entry> entries;
    const TagLib::MP4::ItemMap& items = tag.itemMap();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const std::string key = toStd(it->first);
        // The key must begin with the mean, compared without regard to case, and name something
        // after it.
        if (key.size() <= kMP4Mean.size() || upper(key.substr(0, kMP4Mean.size())) != upper(kMP4Mean))
            continue;
        const TagLib::StringList strings = it->second.toStringList();
        // Only the item's first string counts; an item with no strings reads as empty text.
        entries.push_back({upper(key.substr(kMP4Mean.size())), strings.isEmpty() ? std::string() : toStd(strings.front())});
        if (keys)
            keys->push_back(it->first);
    }
    return entries;
}

// Makes the tag's texts `texts`; false when it held exactly those already.
bool editMP4(TagLib::MP4::Tag& tag, const ReplayGainTags::Texts& texts) {
    std::vector<TagLib::String> keys;
    std::vector<Entry> entries = mp4Entries(tag, &keys);
    if (exactly(entries, texts))
        return false;
    // `keys` runs parallel to `entries`. Every spelling of the four names is removed, then each
    // wanted one is set anew in lower case, such as "----:com.apple.iTunes:replaygain_track_gain".
    for (size_t i = 0; i < entries.size(); ++i)
        if (isWrittenName(entries[i].name))
            tag.removeItem(keys[i]);
    for (const auto& [name, text] : texts)
        if (isWrittenName(name))
            tag.setItem(kMP4Mean + lower(name),
                        TagLib::MP4::Item(TagLib::StringList(TagLib::String(text, TagLib::String::UTF8))));
    return true;
}

bool writeMP4(const boost::filesystem::path& path, const ReplayGainTags::Texts& texts) {
    // Held across open, edit, save and commit, so no other TagLib use interleaves.
    std::lock_guard<std::mutex> lock(tagLibLock);
    auto file = TagLibFiles::openMP4(path);
    if (!file->isValid() || !file->tag())
        fail(path, "not readable as an MP4 file");
    if (!editMP4(*file->tag(), texts))
        return false;
    // A failed replacement inside TagLibFiles::commit is reported as this class's Failure.
    try {
        if (!file->save())
            fail(path, "the tag could not be saved");
        TagLibFiles::commit(*file);
    } catch (const SafeFileReplacement::Failure& failure) {
        fail(path, failure.what());
    }
    return true;
}

// --- Vorbis comments (FLAC, Ogg Vorbis) ---

std::vector<Entry> xiphEntries(const TagLib::Ogg::XiphComment& comment) {
    std::vector<Entry> entries;
    const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
    // Each value of a field with several values becomes its own entry. Two values under one name
    // therefore count twice in `exactly`, which forces a rewrite.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        for (const TagLib::String& value : it->second)
            entries.push_back({upper(toStd(it->first)), toStd(value)});
    return entries;
}

bool writeXiph(TagLib::File& file, TagLib::Ogg::XiphComment& comment, const boost::filesystem::path& path,
               const ReplayGainTags::Texts& texts) {
    if (exactly(xiphEntries(comment), texts))
        return false;
    // The library keeps field names in upper case, so one removal takes
    // every spelling.
    for (const std::string& name : writtenNames())
        comment.removeFields(TagLib::String(name, TagLib::String::UTF8));
    // Passing false for replace appends the field; the removal above has already cleared the four
    // names.
    for (const auto& [name, text] : texts)
        if (isWrittenName(name))
            comment.addField(TagLib::String(name, TagLib::String::UTF8), TagLib::String(text, TagLib::String::UTF8),
                             false);
    try {
        if (!file.save())
            fail(path, "the tag could not be saved");
        TagLibFiles::commit(file);
    } catch (const SafeFileReplacement::Failure& failure) {
        fail(path, failure.what());
    }
    return true;
}

}  // namespace

const char* const ReplayGainTags::trackGainKey = "REPLAYGAIN_TRACK_GAIN";
const char* const ReplayGainTags::trackPeakKey = "REPLAYGAIN_TRACK_PEAK";
const char* const ReplayGainTags::albumGainKey = "REPLAYGAIN_ALBUM_GAIN";
const char* const ReplayGainTags::albumPeakKey = "REPLAYGAIN_ALBUM_PEAK";

// The container kinds come first. Any kind other than MPEG or AIFF is taken as MP4, and the
// extension is lower-cased so that ".FLAC" also matches.
bool ReplayGainTags::formatForPath(const boost::filesystem::path& path, Format& format) {
    const std::string extension = lower(path.extension().string());
    TagContainerStructure::Kind kind;
    if (TagContainerStructure::kindForPath(path.string(), kind)) {
        format = kind == TagContainerStructure::Kind::MPEG ? Format::MPEG
                 : kind == TagContainerStructure::Kind::AIFF ? Format::AIFF
                                                             : Format::MP4;
        return true;
    }
    if (extension == ".flac") {
        format = Format::FLAC;
        return true;
    }
    if (extension == ".ogg" || extension == ".oga") {
        format = Format::OggVorbis;
        return true;
    }
    return false;
}

std::string ReplayGainTags::gainText(double dB) {
    // Example: -6.4849 gives -648.49, which rounds to -648 and becomes "-6.48 dB". An input of
    // -0.004 rounds to -0.0, which compares equal to 0.0 and is replaced. NaN and infinities
    // become "0.00 dB".
    double rounded = std::round(dB * 100.0) / 100.0;
    if (rounded == 0.0 || !std::isfinite(rounded))
        rounded = 0.0;  // no "-0.00"
    return fixed(rounded, 2) + " dB";
}

std::string ReplayGainTags::peakText(double peak16) {
    // Example: 32392 / 32768 = 0.98852539…, which prints as "0.988525". Zero, negative, NaN and
    // infinite peaks print as "0.000000".
    const double peak = peak16 / 32768.0;
    return fixed(std::isfinite(peak) && peak > 0.0 ? peak : 0.0, 6);
}

ReplayGainTags::Texts ReplayGainTags::textsFor(double trackChange, double trackPeak16, bool album,
                                               double albumChange, double albumPeak16) {
    // Without `album` the map holds only the track pair, so write() removes any album pair in the
    // file.
    Texts texts;
    texts[trackGainKey] = gainText(trackChange);
    texts[trackPeakKey] = peakText(trackPeak16);
    if (album) {
        texts[albumGainKey] = gainText(albumChange);
        texts[albumPeakKey] = peakText(albumPeak16);
    }
    return texts;
}

// Only the four names are compared. A name present on one side and absent on the other fails, and
// other REPLAYGAIN_* texts are ignored.
bool ReplayGainTags::matches(const Texts& found, const Texts& wanted) {
    for (const std::string& name : writtenNames()) {
        auto a = found.find(name);
        auto b = wanted.find(name);
        if ((a == found.end()) != (b == wanted.end()) || (a != found.end() && a->second != b->second))
            return false;
    }
    return true;
}

ReplayGainTags::Texts ReplayGainTags::read(const boost::filesystem::path& path) {
    Format format;
    if (!formatForPath(path, format))
        fail(path, "no format with ReplayGain tags");
    // The format is settled from the name before the file is examined, so an unknown ending fails
    // without touching the disk.
    requireFile(path);
    switch (format) {
        case Format::MPEG:
        case Format::AIFF: {
            ID3v2TagFile file;
            loadID3(file, path, format);
            return textsOf(id3Entries(file.editor()));
        }
        case Format::MP4: {
            std::lock_guard<std::mutex> lock(tagLibLock);
            auto file = TagLibFiles::openMP4(path);
            if (!file->isValid() || !file->tag())
                fail(path, "not readable as an MP4 file");
            return textsOf(mp4Entries(*file->tag()));
        }
        case Format::FLAC: {
            std::lock_guard<std::mutex> lock(tagLibLock);
            auto file = TagLibFiles::openFLAC(path);
            if (!file->isValid())
                fail(path, "not readable as a FLAC file");
            // A FLAC file with no Vorbis comment yields empty texts rather than a failure.
            return file->hasXiphComment() ? textsOf(xiphEntries(*file->xiphComment())) : Texts();
        }
        case Format::OggVorbis: {
            std::lock_guard<std::mutex> lock(tagLibLock);
            auto file = TagLibFiles::openOggVorbis(path);
            if (!file->isValid() || !file->tag())
                fail(path, "not readable as an Ogg Vorbis file");
            return textsOf(xiphEntries(*file->tag()));
        }
    }
    // Reached only for a value outside the enum.
    return Texts();
}

// The lambdas keep their own copy of `texts`. They ignore editID3's and editMP4's result, so the
// other writer saves whether or not these texts changed.
TagCompanionEdit ReplayGainTags::companionEdit(const boost::filesystem::path& path, const Texts& texts) {
    Format format;
    TagCompanionEdit edit;
    if (!formatForPath(path, format))
        return edit;
    // FLAC and Ogg Vorbis, like unknown endings, leave both members of the edit empty.
    if (format == Format::MPEG || format == Format::AIFF)
        edit.id3v2 = [texts](ID3v2TagEditor& editor) { editID3(editor, texts); };
    else if (format == Format::MP4)
        edit.mp4 = [texts](TagLib::MP4::Tag& tag) { editMP4(tag, texts); };
    return edit;
}

bool ReplayGainTags::write(const boost::filesystem::path& path, const Texts& texts) {
    Format format;
    if (!formatForPath(path, format))
        fail(path, "no format with ReplayGain tags");
    requireFile(path);
    switch (format) {
        case Format::MPEG:
        case Format::AIFF:
            return writeID3(path, format, texts);
        case Format::MP4:
            return writeMP4(path, texts);
        case Format::FLAC: {
            std::lock_guard<std::mutex> lock(tagLibLock);
            auto file = TagLibFiles::openFLAC(path);
            if (!file->isValid())
                fail(path, "not readable as a FLAC file");
            // The argument true makes the comment when the file has none, so the texts can still
            // be added.
            return writeXiph(*file, *file->xiphComment(true), path, texts);
        }
        case Format::OggVorbis: {
            std::lock_guard<std::mutex> lock(tagLibLock);
            auto file = TagLibFiles::openOggVorbis(path);
            if (!file->isValid() || !file->tag())
                fail(path, "not readable as an Ogg Vorbis file");
            return writeXiph(*file, *file->tag(), path, texts);
        }
    }
    // Reached only for a value outside the enum.
    return false;
}
