// The comment in an audio file's own tags, on MP3, M4A and AIFF files made by
// lame, ffmpeg and sox, checked against ffprobe and exiftool, with the Sound
// Check and gapless frames and the audio left alone.
#include "portable/library/FileComment.h"

#include "portable/soundcheck/iTunNORMTag.h"

#include "../soundcheck/TagFixtures.h"

#include <gtest/gtest.h>

#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kelo::String;
using namespace tagfixtures;

// The three containers every parameterised test runs against; extension() and the switch in
// fresh() give each its file ending and its maker.
enum class Format { MP3, M4A, AIFF };

// Returns the ending with its dot; the name generator at the suite's instantiation adds 1 to the
// pointer to drop it, so MP3 yields a test name ending in "mp3".
const char* extension(Format f) { return f == Format::MP3 ? ".mp3" : f == Format::M4A ? ".m4a" : ".aiff"; }

// Written by addPlayerFrames and afterwards only compared back as text through playerFrames, so
// the tests need them stable, not meaningful.
const char* kNorm = " 000003E8 000003E8 000009C4 000009C4 00000000 00000000 00007FFF 00007FFF 00000000 00000000";
const char* kSmpb = " 00000000 00000210 00000A4C 000000000000AC44 00000000 00000000 00000000";
const char* kPgap = "1";

// The frames and items that belong to the player's gapless playback and
// Sound Check: description or item name -> text.
std::map<std::string, std::string> playerFrames(const std::filesystem::path& path, Format format) {
    // Keyed by description (ID3v2) or full item name (MP4), so two maps compare equal only when
    // the same frames with the same texts are present.
    std::map<std::string, std::string> out;
    // Held for as long as any TagLib object here lives, so this helper's tag access does not
    // interleave with other holders of tagLibLock.
    std::lock_guard<std::mutex> lock(tagLibLock);
    if (format == Format::M4A) {
        // The false asks TagLib not to read the audio properties; only the tag is needed.
        TagLib::MP4::File file(path.c_str(), false);
        // Only freeform items under the iTunes prefix are kept; a multi-value item is joined with
        // "|" so it compares as one string.
        for (const auto& [key, item] : file.tag()->itemMap())
            if (key.startsWith("----:com.apple.iTunes:"))
                out[key.to8Bit(true)] = item.toStringList().toString("|").to8Bit(true);
        return out;
    }
    // The unique_ptr owns the file, and the tag pointer belongs to that file, so the tag stays
    // valid through the loop and is freed on every return.
    std::unique_ptr<TagLib::File> file;
    TagLib::ID3v2::Tag* tag = nullptr;
    if (format == Format::MP3) {
        auto* mpeg = new TagLib::MPEG::File(path.c_str(), false);
        file.reset(mpeg);
        // With false, TagLib returns null instead of creating a tag when the MP3 has none.
        tag = mpeg->ID3v2Tag(false);
    } else {
        auto* aiff = new TagLib::RIFF::AIFF::File(path.c_str(), false);
        file.reset(aiff);
        tag = aiff->tag();
    }
    // An untagged file gives an empty map, which the bare-file test expects after its write.
    if (!tag) return out;
    for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        // Frames with a description count as the player's; the plain comment has none and is left
        // to plainCommentFrames.
        if (comment && !comment->description().isEmpty())
            out[comment->description().to8Bit(true)] = comment->text().to8Bit(true);
    }
    return out;
}

// The comment frames without a description: language and text.
std::vector<std::pair<std::string, std::string>> plainCommentFrames(const std::filesystem::path& path, Format format) {
    // Same as playerFrames with the opposite filter; for M4A the tag stays null and the vector is
    // empty, so the tests call it only for MP3 and AIFF.
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard<std::mutex> lock(tagLibLock);
    std::unique_ptr<TagLib::File> file;
    TagLib::ID3v2::Tag* tag = nullptr;
    if (format == Format::MP3) {
        auto* mpeg = new TagLib::MPEG::File(path.c_str(), false);
        file.reset(mpeg);
        tag = mpeg->ID3v2Tag(false);
    } else if (format == Format::AIFF) {
        auto* aiff = new TagLib::RIFF::AIFF::File(path.c_str(), false);
        file.reset(aiff);
        tag = aiff->tag();
    }
    if (!tag) return out;
    for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        // The language is copied with its explicit size; frames are listed in tag order, so a
        // second plain frame would show up as a second entry.
        if (comment && comment->description().isEmpty())
            out.emplace_back(std::string(comment->language().data(), comment->language().size()),
                             comment->text().to8Bit(true));
    }
    return out;
}

// Adds the Sound Check and gapless frames the player writes.
void addPlayerFrames(const std::filesystem::path& path, Format format) {
    std::lock_guard<std::mutex> lock(tagLibLock);
    if (format == Format::M4A) {
        TagLib::MP4::File file(path.c_str(), false);
        auto* tag = file.tag();
        // Each item holds a one-element string list with the fixed text.
        tag->setItem("----:com.apple.iTunes:iTunNORM", TagLib::MP4::Item(TagLib::StringList(kNorm)));
        tag->setItem("----:com.apple.iTunes:iTunSMPB", TagLib::MP4::Item(TagLib::StringList(kSmpb)));
        tag->setItem("----:com.apple.iTunes:iTunPGAP", TagLib::MP4::Item(TagLib::StringList(kPgap)));
        // An ASSERT failing here returns only from this helper; the calling test carries on with a
        // file lacking the frames.
        ASSERT_TRUE(file.save());
        return;
    }
    // Builds one English Latin-1 comment frame with the given description; addFrame hands
    // ownership of the new frame to the tag.
    auto add = [](TagLib::ID3v2::Tag* tag, const char* description, const char* text) {
        auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::Latin1);
        frame->setLanguage(TagLib::ByteVector("eng", 3));
        frame->setDescription(description);
        frame->setText(text);
        tag->addFrame(frame);
    };
    if (format == Format::MP3) {
        TagLib::MPEG::File file(path.c_str(), false);
        // True creates the ID3v2 tag if the encoder wrote none.
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        add(tag, "iTunNORM", kNorm);
        add(tag, "iTunSMPB", kSmpb);
        add(tag, "iTunPGAP", kPgap);
        // Writes ID3v2.3 only and strips nothing, so any other tag the encoder left stays in the
        // file.
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::MPEG::File::StripNone, TagLib::ID3v2::v3));
    } else {
        TagLib::RIFF::AIFF::File file(path.c_str(), false);
        add(file.tag(), "iTunNORM", kNorm);
        add(file.tag(), "iTunSMPB", kSmpb);
        add(file.tag(), "iTunPGAP", kPgap);
        // AIFF carries its ID3v2 tag inside the file too, saved as version 2.3 like the MP3.
        ASSERT_TRUE(file.save(TagLib::ID3v2::v3));
    }
}

// What ffprobe reads as the file's comment.
std::string ffprobeComment(const std::filesystem::path& path) {
    // nw=1:nk=1 prints the bare value without section wrapper or key: the comment plus a newline,
    // or nothing when there is no comment.
    return mustRun("ffprobe -v error -show_entries format_tags=comment -of default=nw=1:nk=1 " + quote(path.string()));
}

class FileCommentTest : public ::testing::TestWithParam<Format> {
protected:
    // A skip here skips every test of the suite, for all three formats.
    static void SetUpTestSuite() {
        if (!haveTool("ffmpeg") || !haveTool("lame") || !haveTool("sox") || !haveTool("ffprobe"))
            GTEST_SKIP() << "ffmpeg, ffprobe, lame and sox are needed to make and check the audio files";
    }

    // A fresh file of the format without any comment; with the player's frames when asked.
    std::filesystem::path fresh(const std::string& name, bool withPlayerFrames) {
        // Each test's file lives in its own fixture TempDir, named by the caller plus the format's
        // ending.
        const std::filesystem::path path = std::filesystem::path(dir.path().string()) / (name + extension(GetParam()));
        switch (GetParam()) {
            case Format::MP3: makeMp3(dir.path(), path.string()); break;
            case Format::M4A: makeM4a(path.string(), "aac", false); break;
            case Format::AIFF: makeAiff(path.string()); break;
        }
        // The frames are added after encoding, so a fresh file has exactly three described frames
        // and no plain comment.
        if (withPlayerFrames) addPlayerFrames(path, GetParam());
        return path;
    }

    TempDir dir;
};

TEST_P(FileCommentTest, CommentIsCreatedReplacedAndRemovedBesideThePlayersFrames) {
    const std::filesystem::path path = fresh("song", true);
    const auto framesBefore = playerFrames(path, GetParam());
    // One each for iTunNORM, iTunSMPB and iTunPGAP.
    ASSERT_EQ(framesBefore.size(), 3u);
    // Taken before any write and compared after each, so a change to the audio itself fails the
    // test.
    const std::string audio = audioChecksum(path.string());

    // The Sound Check frame is a comment frame too, but not the comment.
    String comment("unchanged");
    // The output starts as "unchanged", so read must actively clear it when the file has no
    // comment.
    ASSERT_TRUE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), "");

    const std::string first = "Adjusted by Sonello 03/14/2021 09:26:53\nFirst words";
    ASSERT_TRUE(FileComment::write(path, String(first)));
    ASSERT_TRUE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), first);
    // ffprobe is an independent reader of the same tag.
    EXPECT_EQ(ffprobeComment(path), first + "\n");
    if (GetParam() != Format::M4A) {
        // Exactly one plain frame, and a newly created one is tagged as English.
        EXPECT_EQ(plainCommentFrames(path, GetParam()),
                  (std::vector<std::pair<std::string, std::string>>{{"eng", first}}));
    }

    // Replaced, not added beside; text outside Latin-1 survives.
    const std::string second = "Zweite Fassung \xE2\x98\x83 \xC3\xBC";
    ASSERT_TRUE(FileComment::write(path, String(second)));
    ASSERT_TRUE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), second);
    EXPECT_EQ(ffprobeComment(path), second + "\n");
    if (GetParam() != Format::M4A) {
        // Still one plain frame after the second write shows the old one was replaced, not kept
        // beside the new one.
        EXPECT_EQ(plainCommentFrames(path, GetParam()).size(), 1u);
    }

    // The player's frames keep their texts across both writes.
    EXPECT_EQ(playerFrames(path, GetParam()), framesBefore);
    EXPECT_EQ(audioChecksum(path.string()), audio);

    // The empty comment takes the frame away again.
    ASSERT_TRUE(FileComment::write(path, String("")));
    ASSERT_TRUE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), "");
    // Once the frame is gone ffprobe prints nothing at all, not even a newline.
    EXPECT_EQ(ffprobeComment(path), "");
    if (GetParam() != Format::M4A) {
        EXPECT_TRUE(plainCommentFrames(path, GetParam()).empty());
    }
    EXPECT_EQ(playerFrames(path, GetParam()), framesBefore);
    EXPECT_EQ(audioChecksum(path.string()), audio);
}

TEST_P(FileCommentTest, FileWithoutAnyTagGetsOneAndExiftoolReadsTheComment) {
    const std::filesystem::path path = fresh("bare", false);
    const std::string audio = audioChecksum(path.string());
    String comment("unchanged");
    // A file with no tag at all reads as success with an empty comment, not as a failure.
    ASSERT_TRUE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), "");

    ASSERT_TRUE(FileComment::write(path, String("plain words")));
    ASSERT_TRUE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), "plain words");
    EXPECT_EQ(audioChecksum(path.string()), audio);
    // exiftool is optional: the cross-check runs only where it is installed.
    if (haveTool("exiftool")) {
        EXPECT_EQ(mustRun("exiftool -s3 -Comment " + quote(path.string())), "plain words\n");
    }
    // Writing the comment must not add any described frames or iTunes items.
    EXPECT_TRUE(playerFrames(path, GetParam()).empty());
}

TEST_P(FileCommentTest, SameCommentLeavesTheFileUntouched) {
    const std::filesystem::path path = fresh("same", true);
    // After this write the file already holds "kept", so the second write below sees the same
    // text.
    ASSERT_TRUE(FileComment::write(path, String("kept")));
    const std::string bytes = readFile(path.string());
    struct stat before;
    // mtime is compared to the nanosecond: a save, even of identical bytes, would move it, so
    // equal times show no save happened.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(FileComment::write(path, String("kept")));
    EXPECT_EQ(readFile(path.string()), bytes);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_P(FileCommentTest, ReadOnlyAndVanishedFilesFailAndStayAsTheyWere) {
    const std::filesystem::path path = fresh("locked", true);
    ASSERT_TRUE(FileComment::write(path, String("before")));
    const std::string bytes = readFile(path.string());
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(path.c_str(), 0444);
    // Without root a 0444 file cannot be opened for writing, so the write must fail directly.
    if (::geteuid() != 0) {
        EXPECT_FALSE(FileComment::write(path, String("after")));
    } else {
        // Root writes anything, so the write is tried in a child that gives up root.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit code 3 marks failing to drop privileges, kept apart from the write's result;
            // the group goes first because after setuid the process may no longer change it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            ::_exit(FileComment::write(path, String("after")) ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Exit codes: 0 means the write failed as wanted, 1 means it succeeded.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the read-only file was written";
    }
    // The failed write left every byte as it was, and the earlier comment still reads back.
    EXPECT_EQ(readFile(path.string()), bytes);
    String comment;
    ASSERT_TRUE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), "before");

    std::filesystem::remove(path);
    comment = String("untouched");
    // A failed read leaves the caller's string untouched.
    EXPECT_FALSE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), "untouched");
    // A write to a vanished path must fail without creating the file.
    EXPECT_FALSE(FileComment::write(path, String("after")));
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Formats, FileCommentTest, ::testing::Values(Format::MP3, Format::M4A, Format::AIFF),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return std::string(extension(info.param) + 1);
                         });

// Files the tags can't be kept in: other types, garbage under a known
// ending, folders. Nothing is written, nothing is read.
TEST(FileComment, UnsupportedOrDamagedFilesFailWithoutChange) {
    TempDir dir;
    const std::filesystem::path base(dir.path().string());
    std::vector<std::filesystem::path> paths;
    if (haveTool("sox")) {
        makeWav((base / "tone.wav").string());
        paths.push_back(base / "tone.wav");
    }
    // A run of one repeated byte under an MP3 ending, so no valid tag or audio can be found.
    writeFile((base / "garbage.mp3").string(), std::string(4000, '\x5A'));
    writeFile((base / "garbage.m4a").string(), "not a movie at all");
    writeFile((base / "empty.aiff").string(), "");
    // A directory with an MP3 ending; it has no bytes to compare, so only the results are checked.
    std::filesystem::create_directory(base / "folder.mp3");
    paths.insert(paths.end(), {base / "garbage.mp3", base / "garbage.m4a", base / "empty.aiff", base / "folder.mp3"});

    for (const auto& path : paths) {
        SCOPED_TRACE(path.filename().string());
        const bool folder = std::filesystem::is_directory(path);
        const std::string bytes = folder ? std::string() : readFile(path.string());
        String comment("untouched");
        EXPECT_FALSE(FileComment::read(path, comment));
        EXPECT_EQ(comment.stdString(), "untouched");
        EXPECT_FALSE(FileComment::write(path, String("words")));
        if (!folder) {
            EXPECT_EQ(readFile(path.string()), bytes);
        }
    }
}

// Another tagger's comment in another language is the comment, and is the
// frame that gets replaced.
TEST(FileComment, ExistingCommentInAnotherLanguageIsReadAndReplaced) {
    if (!haveTool("lame") || !haveTool("sox")) GTEST_SKIP() << "lame and sox are needed to make the MP3 file";
    TempDir dir;
    const std::filesystem::path path = std::filesystem::path(dir.path().string()) / "other.mp3";
    makeMp3(dir.path(), path.string());
    {
        std::lock_guard<std::mutex> lock(tagLibLock);
        TagLib::MPEG::File file(path.c_str(), false);
        // A UTF-16 frame with no description and German language, as another tagger might write
        // it.
        auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF16);
        frame->setLanguage(TagLib::ByteVector("deu", 3));
        frame->setText(TagLib::String("Grüße", TagLib::String::UTF8));
        file.ID3v2Tag(true)->addFrame(frame);
        // Saved as ID3v2.4, unlike the player's frames, so reading is checked on that version too.
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::MPEG::File::StripNone, TagLib::ID3v2::v4));
    }
    String comment;
    ASSERT_TRUE(FileComment::read(path, comment));
    EXPECT_EQ(comment.stdString(), "Grüße");
    ASSERT_TRUE(FileComment::write(path, String("Neu")));
    // The frame is replaced in place: the language stays "deu" and no English frame is added.
    EXPECT_EQ(plainCommentFrames(path, Format::MP3), (std::vector<std::pair<std::string, std::string>>{{"deu", "Neu"}}));
}

}  // namespace
