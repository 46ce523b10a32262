#include "portable/library/FileComment.h"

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

    TagLib::ID3v2::Tag* createID3v2() {
        if (!id3v2) {
            if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file.get()))
                id3v2 = mpeg->ID3v2Tag(true);
            else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file.get()))
                id3v2 = aiff->tag();
        }
        return id3v2;
    }

    bool save() {
        if (kind == Kind::MP4) return file->save();
        if (!id3v2) return false;
        // Keep the tag's version: players and other tools may rely on v2.3.
        TagLib::ID3v2::Version version = id3v2->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
        if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file.get()))
            return mpeg->save(TagLib::MPEG::File::ID3v2, TagLib::MPEG::File::StripNone, version,
                              TagLib::MPEG::File::DoNotDuplicate);
        if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file.get())) return aiff->save(version);
        return false;
    }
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

bool isLatin1(const kelo::String& s) {
    for (char16_t c : s.view())
        if (c > 0xFF) return false;
    return true;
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

bool FileComment::write(const std::filesystem::path& path, const kelo::String& comment) {
    const kelo::String text = comment.isNull() ? kelo::String("") : comment;
    const bool empty = text.length() == 0;
    std::lock_guard<std::mutex> lock(tagLibLock);
    try {
        OpenFile f;
        if (!f.open(path)) return false;

        if (f.mp4) {
            TagLib::String current = mp4Comment(f.mp4);
            if (fromTagLib(current).view() == text.view() && (empty || f.mp4->contains(kMP4CommentKey))) return true;
            if (empty)
                f.mp4->removeItem(kMP4CommentKey);
            else
                f.mp4->setItem(kMP4CommentKey, TagLib::MP4::Item(TagLib::StringList(toTagLib(text))));
        } else {
            auto frames = plainCommentFrames(f.id3v2);
            if (empty) {
                if (frames.empty()) return true;
                for (TagLib::ID3v2::CommentsFrame* frame : frames) f.id3v2->removeFrame(frame, true);
            } else {
                if (!frames.empty() && fromTagLib(frames.front()->text()).view() == text.view()) return true;
                TagLib::ID3v2::CommentsFrame* frame = frames.empty() ? nullptr : frames.front();
                if (!frame) {
                    TagLib::ID3v2::Tag* tag = f.createID3v2();
                    if (!tag) return false;
                    frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::Latin1);
                    frame->setLanguage(TagLib::ByteVector("eng", 3));
                    frame->setDescription(TagLib::String());
                    tag->addFrame(frame);
                }
                frame->setTextEncoding(isLatin1(text) ? TagLib::String::Latin1 : TagLib::String::UTF16);
                frame->setText(toTagLib(text));
            }
        }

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
