#include "portable/library/FileComment.h"

#include "portable/soundcheck/ID3v2TagFile.h"
#include "portable/soundcheck/SafeFileReplacement.h"
#include "portable/soundcheck/TagLibFiles.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include "keloCore/DebugLog.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

const char* const kMP4CommentKey = "\251cmt";

enum class Kind { None, MPEG, AIFF, MP4 };

Kind kindOf(const std::filesystem::path& path) {
    std::string upper = path.filename().string();
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto endsWith = [&](const char* suffix) {
        std::string s(suffix);
        return upper.size() >= s.size() && upper.compare(upper.size() - s.size(), s.size(), s) == 0;
    };
    if (endsWith(".MP3")) return Kind::MPEG;
    if (endsWith(".AIF") || endsWith(".AIFF")) return Kind::AIFF;
    if ((upper.size() >= 5 && upper.compare(upper.size() - 4, 3, ".M4") == 0) || endsWith(".MP4")) return Kind::MP4;
    return Kind::None;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// Only regular files go to the tag library: it would block on a FIFO.
bool regularFileIdentity(const std::filesystem::path& path, Identity& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return true;
}

TagLib::String toTagLib(const kelo::String& s) {
    std::u16string_view units = s.view();
    TagLib::ByteVector bytes;
    bytes.resize(static_cast<unsigned int>(units.size() * 2));
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[static_cast<unsigned int>(2 * i)] = static_cast<char>(units[i] & 0xFF);
        bytes[static_cast<unsigned int>(2 * i + 1)] = static_cast<char>(units[i] >> 8);
    }
    return TagLib::String(bytes, TagLib::String::UTF16LE);
}

kelo::String fromTagLib(const TagLib::String& s) {
    TagLib::ByteVector bytes = s.data(TagLib::String::UTF16LE);
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[static_cast<unsigned int>(2 * i)]) |
                                         (static_cast<unsigned char>(bytes[static_cast<unsigned int>(2 * i + 1)]) << 8));
    return kelo::String(units);
}

// The file opened by the tag library with the container that holds its comment.
struct OpenFile {
    std::shared_ptr<TagLib::File> file;
    TagLib::ID3v2::Tag* id3v2 = nullptr;  // MP3, AIFF: null while the file has no ID3v2 tag
    TagLib::MP4::Tag* mp4 = nullptr;
    Kind kind = Kind::None;
    Identity identity;

    // Opens without reading audio properties. False for a file that is
    // missing, of another type or not valid as its type.
    bool open(const std::filesystem::path& path) {
        kind = kindOf(path);
        if (kind == Kind::None || !regularFileIdentity(path, identity)) return false;
        switch (kind) {
            case Kind::MPEG: {
                auto mpeg = TagLibFiles::openMPEG(path.string());
                file = mpeg;
                // Without a single MPEG frame there is no MP3 to tag.
                if (!mpeg->isValid() || mpeg->firstFrameOffset() < 0) return false;
                if (mpeg->hasID3v2Tag()) id3v2 = mpeg->ID3v2Tag(false);
                return true;
            }
            case Kind::AIFF: {
                // The audio properties are read to be sure it is an AIFF file
                // at all: the tag library takes an empty file for a valid one.
                auto aiff = TagLibFiles::openAIFF(path.string(), true);
                file = aiff;
                if (!aiff->isValid() || !aiff->audioProperties() || aiff->audioProperties()->channels() <= 0)
                    return false;
                if (aiff->hasID3v2Tag()) id3v2 = aiff->tag();
                return true;
            }
            case Kind::MP4: {
                auto mp4file = TagLibFiles::openMP4(path.string());
                file = mp4file;
                if (!mp4file->isValid()) return false;
                mp4 = mp4file->tag();
                return mp4 != nullptr;
            }
            case Kind::None: break;
        }
        return false;
    }

    bool save() { return kind == Kind::MP4 && file->save(); }
};

// The comment frames without a description, the player's comment. When there
// are several, the one in English comes first.
std::vector<TagLib::ID3v2::CommentsFrame*> plainCommentFrames(TagLib::ID3v2::Tag* tag) {
    std::vector<TagLib::ID3v2::CommentsFrame*> frames;
    if (!tag) return frames;
    for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment && comment->description().isEmpty()) frames.push_back(comment);
    }
    std::stable_partition(frames.begin(), frames.end(),
                          [](TagLib::ID3v2::CommentsFrame* f) { return f->language() == TagLib::ByteVector("eng", 3); });
    return frames;
}

TagLib::String mp4Comment(TagLib::MP4::Tag* tag) {
    if (!tag->contains(kMP4CommentKey)) return TagLib::String();
    return tag->item(kMP4CommentKey).toStringList().toString("\n");
}


}  // namespace

bool FileComment::read(const std::filesystem::path& path, kelo::String& out) {
    std::lock_guard<std::mutex> lock(tagLibLock);
    try {
        OpenFile f;
        if (!f.open(path)) return false;
        if (f.mp4) {
            out = fromTagLib(mp4Comment(f.mp4));
        } else {
            auto frames = plainCommentFrames(f.id3v2);
            out = frames.empty() ? kelo::String("") : fromTagLib(frames.front()->text());
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {
// MP3 and AIFF: the comment frame is edited inside the existing tag, every
// other frame kept byte for byte (the tag library would render the tag anew
// and drop what it does not know). Only the comment that read() shows is
// changed; an empty comment removes that one frame and no other. False when
// the tag already shows `wanted` (nothing changed).
bool editID3v2Comment(ID3v2TagEditor& editor, const std::u16string& wanted) {
    const std::vector<size_t> plain = editor.plainComments();
    ID3v2TagEditor::Comment current;
    const bool have = !plain.empty() && editor.comment(plain.front(), current);
    std::u16string shown = current.text;
    while (!shown.empty() && shown.back() == u'\0') shown.pop_back();
    if (wanted.empty()) {
        if (!have) return false;
        editor.removeFrame(plain.front());
        return true;
    }
    if (have && shown == wanted) return false;
    current.description.clear();
    current.text = wanted;
    editor.setComment(have ? static_cast<long>(plain.front()) : -1, current);
    return true;
}

// MP4: the item "\251cmt"; false when it already holds `text`.
bool editMP4Comment(TagLib::MP4::Tag& tag, const kelo::String& text) {
    const bool empty = text.length() == 0;
    if (fromTagLib(mp4Comment(&tag)).view() == text.view() && (empty || tag.contains(kMP4CommentKey))) return false;
    if (empty)
        tag.removeItem(kMP4CommentKey);
    else
        tag.setItem(kMP4CommentKey, TagLib::MP4::Item(TagLib::StringList(toTagLib(text))));
    return true;
}

bool writeID3v2Comment(const std::filesystem::path& path, Kind kind, const kelo::String& text) {
    Identity identity;
    if (!regularFileIdentity(path, identity)) return false;
    ID3v2TagFile file;
    std::string error;
    if (!file.load(boost::filesystem::path(path.native()),
                   kind == Kind::MPEG ? TagContainerStructure::Kind::MPEG : TagContainerStructure::Kind::AIFF, error))
        return false;
    if (!editID3v2Comment(file.editor(), std::u16string(text.view()))) return true;
    if (file.save(error)) return true;
    kelo::Logger::wantedLogger()("Sonello: Writing the comment failed: %s", error.c_str());
    return false;
}
}  // namespace

TagCompanionEdit FileComment::companionEdit(const std::filesystem::path& path, const kelo::String& comment) {
    const kelo::String text = comment.isNull() ? kelo::String("") : comment;
    TagCompanionEdit edit;
    switch (kindOf(path)) {
        case Kind::MPEG:
        case Kind::AIFF:
            edit.id3v2 = [wanted = std::u16string(text.view())](ID3v2TagEditor& editor) {
                editID3v2Comment(editor, wanted);
            };
            break;
        case Kind::MP4:
            edit.mp4 = [text](TagLib::MP4::Tag& tag) { editMP4Comment(tag, text); };
            break;
        case Kind::None:
            break;
    }
    return edit;
}

bool FileComment::write(const std::filesystem::path& path, const kelo::String& comment) {
    const kelo::String text = comment.isNull() ? kelo::String("") : comment;
    std::lock_guard<std::mutex> lock(tagLibLock);
    const Kind kind = kindOf(path);
    if (kind == Kind::MPEG || kind == Kind::AIFF) {
        try {
            return writeID3v2Comment(path, kind, text);
        } catch (const std::exception&) {
            return false;
        }
    }
    try {
        OpenFile f;
        if (!f.open(path)) return false;

        if (!f.mp4) return false;
        // The tag library would move the media data of a damaged file
        // without fixing what points into it.
        if (TagContainerStructure::checkFile(path.string(), TagContainerStructure::Kind::MP4).verdict !=
            TagContainerStructure::Verdict::Sound)
            return false;
        if (!editMP4Comment(*f.mp4, text)) return true;

        if (f.file->readOnly()) return false;
        // Saving into a file that was deleted or replaced since it was opened
        // would write where nobody looks.
        Identity now;
        if (!regularFileIdentity(path, now) || !(now == f.identity)) return false;
        if (!f.save()) return false;
        TagLibFiles::commit(*f.file);
        return true;
    } catch (const SafeFileReplacement::Failure& failure) {
        kelo::Logger::wantedLogger()("Sonello: Writing the comment failed: %s", failure.what());
        return false;
    } catch (const std::exception&) {
        return false;
    }
}
