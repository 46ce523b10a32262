// The tag library on our stream writes the same bytes as on its own: each
// container's tag grown past its padding (the audio behind it moved, over
// more than one block of the move), grown again and shrunk, saved side by
// side on two copies of sox, lame and ffmpeg files.
#include "portable/soundcheck/TagLibFiles.h"

#include "TagFixtures.h"

#include <gtest/gtest.h>

#include <taglib/aifffile.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include <functional>

#include <unistd.h>

using namespace tagfixtures;

namespace {

// Each test gets its own TempDir, made with the fixture and removed with it, so files from one
// test never reach another and a skipped test leaves nothing behind.
class TagLibFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing tool skips the test rather than failing it; GTEST_SKIP in SetUp keeps the test
        // body from running.
        for (const char* tool : {"sox", "lame", "ffmpeg"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    }
    TempDir _dir;
};

// One save of a comment of `length` characters through a file object; ours
// is committed into place after the save.
void saveComment(TagLib::File& file, size_t length, bool ours = false) {
    // A fatal assertion here returns from this helper only, so the caller goes on and the byte
    // comparison after the save reports the difference.
    ASSERT_TRUE(file.isValid());
    file.tag()->setComment(TagLib::String(std::string(length, 'c')));
    // MPEG files are saved as ID3v2.4 without stripping or duplicating into other tag types, so
    // both sides write the same tag form whatever the save defaults are.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
        ASSERT_TRUE(mpeg->save(TagLib::MPEG::File::ID3v2, TagLib::MPEG::File::StripNone, TagLib::ID3v2::v4,
                               TagLib::MPEG::File::DoNotDuplicate));
    } else
        ASSERT_TRUE(file.save());
    // Only our file object needs the commit; the library's own file object writes straight into
    // its file.
    if (ours) TagLibFiles::commit(file);
}

TEST_F(TagLibFilesTest, SavesTheSameBytesAsTheLibrarysOwnStream) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // The `false` asks the library not to read audio properties, which a tag save does not
        // need.
        std::function<std::unique_ptr<TagLib::File>(const fs::path&)> openOwn;
        std::function<std::shared_ptr<TagLib::File>(const fs::path&)> openOurs;
    };
    const Case cases[] = {
        {"long.mp3",
         [&](const fs::path& p) {
             const fs::path wav = _dir / "long.wav";
             // The MP3 is encoded from its own long WAV, because makeMp3 would reuse the
             // one-second source.wav.
             makeWav(wav, 80.0);  // about 1.3 MB of MP3: the move takes two blocks
             mustRun("lame --quiet --noreplaygain " + quote(wav.string()) + " " + quote(p.string()) + " 2>&1");
         },
         [](const fs::path& p) { return std::make_unique<TagLib::MPEG::File>(p.c_str(), false); },
         [](const fs::path& p) { return TagLibFiles::openMPEG(p); }},
        {"moov-first.m4a",
         [](const fs::path& p) {
             // Faststart puts the movie atom before the media data, so a tag growing inside it
             // moves all of the audio behind it.
             mustRun("ffmpeg -v error -y -f lavfi -i sine=f=440:d=80 -ac 2 -c:a aac -b:a 160k -movflags +faststart " +
                     quote(p.string()) + " 2>&1");
         },
         [](const fs::path& p) { return std::make_unique<TagLib::MP4::File>(p.c_str(), false); },
         [](const fs::path& p) { return TagLibFiles::openMP4(p); }},
        {"moov-last.m4a",
         [](const fs::path& p) {
             // Covers the other layout, with the movie atom after the media data.
             mustRun("ffmpeg -v error -y -f lavfi -i sine=f=440:d=20 -ac 2 -c:a aac -b:a 160k " + quote(p.string()) +
                     " 2>&1");
         },
         [](const fs::path& p) { return std::make_unique<TagLib::MP4::File>(p.c_str(), false); },
         [](const fs::path& p) { return TagLibFiles::openMP4(p); }},
        {"plain.aiff", [](const fs::path& p) { makeAiff(p); },
         [](const fs::path& p) { return std::make_unique<TagLib::RIFF::AIFF::File>(p.c_str(), false); },
         [](const fs::path& p) { return TagLibFiles::openAIFF(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path own = _dir / (std::string("own-") + c.name);
        const fs::path ours = _dir / (std::string("ours-") + c.name);
        c.make(own);
        // Both copies start from the same bytes, so any later difference comes from the two save
        // routes.
        fs::copy_file(own, ours);
        const std::string audio = audioChecksum(own);
        const auto sizeBefore = fs::file_size(own);
        // 3000 characters grow the tag past its padding, 9000 grow it again, and 10 shrink it;
        // each round works on what the previous round left.
        for (size_t length : {3000u, 9000u, 10u}) {
            SCOPED_TRACE(length);
            // Each file object is a temporary destroyed at the end of its statement, so both files
            // are closed before their bytes are read.
            saveComment(*c.openOwn(own), length);
            saveComment(*c.openOurs(ours), length, true);
            // ASSERT ends the whole test at the first differing round, since the later rounds
            // build on it.
            ASSERT_EQ(readFile(ours), readFile(own));
        }
        // Checked after the final shrink: the file still carries a tag that it did not have before
        // the first save.
        EXPECT_GT(fs::file_size(ours), sizeBefore) << "the tag grew";
        EXPECT_EQ(audioChecksum(ours), audio);
    }
}

TEST_F(TagLibFilesTest, AFileWithoutWritePermissionIsOpenedForReading) {
    const fs::path p = _dir / "a.mp3";
    makeMp3(_dir.path(), p);
    const std::string before = readFile(p);
    fs::permissions(p, fs::owner_read | fs::group_read | fs::others_read);
    auto file = TagLibFiles::openMPEG(p);
    ASSERT_TRUE(file->isValid());
    // The check comes after opening: as root the file stays writable and the read-only case cannot
    // be reached.
    if (::access(p.c_str(), W_OK) == 0) GTEST_SKIP() << "running as root: the file stays writable";
    EXPECT_TRUE(file->readOnly());
    // The comment changes in memory only; save must refuse, and the bytes must stay as they were.
    file->tag()->setComment("x");
    EXPECT_FALSE(file->save());
    EXPECT_EQ(readFile(p), before);
}

}  // namespace
