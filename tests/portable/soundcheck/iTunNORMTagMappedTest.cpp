// The mapped route on hand-made files: finding the text, the hint, rewriting
// digits in place. The text sits where players read it: in the comment frame
// of an ID3v2 tag at the start of the file, or in the iTunNORM item of an
// MP4 movie atom; the same bytes anywhere else are not taken.
#include "portable/soundcheck/iTunNORMTag.h"

#include "TagFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>

using namespace tagfixtures;

namespace {
const std::string kMarker("iTunNORM\0", 9);
const std::string kMP4Tail("\0\0\x6A" "data\0\0\0\x01\0\0\0\0", 15);
const std::string kText = " 000003E8 000003E8 000009C4 000009C4 00000000 00000000 00000000 00000000 00000000 00000000";

std::string id3Layout(const std::string& text) { return kMarker + text + std::string(1, '\0'); }

std::string be32(size_t v) {
    return {char((v >> 24) & 0xFF), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
std::string syncsafe(size_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
std::string id3Frame(const std::string& id, const std::string& body) {
    return id + syncsafe(body.size()) + std::string(2, '\0') + body;
}
// An ID3v2.4 tag at the start whose comment frame described "iTunNORM" holds
// `afterMarker` (the text and its zero byte) with the marker at `markerAt`
// (34 or more: a filler frame comes first), followed by `rest`.
std::string id3File(size_t markerAt, const std::string& afterMarker, const std::string& rest = "") {
    std::string frames =
        id3Frame("PRIV", std::string(markerAt - 34, 'x')) + id3Frame("COMM", std::string("\0eng", 4) + kMarker + afterMarker);
    return std::string("ID3\x04\0\0", 6) + syncsafe(frames.size()) + frames + rest;
}
std::string atom(const std::string& type, const std::string& body) { return be32(8 + body.size()) + type + body; }
// An MP4 file whose movie atom's iTunNORM item has its name's marker at
// `markerAt` (108 or more: a free atom comes first), followed by the
// item's data atom `dataAtom` (from kMP4Tail's first byte on, as the mapped
// layout reads it), then a media data atom of `mdat` bytes.
std::string mp4File(size_t markerAt, const std::string& dataAtom, size_t mdat = 8) {
    std::string item = atom("----", atom("mean", std::string(4, '\0') + "com.apple.iTunes") + be32(20) + "name" +
                                        std::string(4, '\0') + "iTunNORM" + std::string(1, '\0') + dataAtom);
    std::string moov = atom("moov", atom("udta", atom("meta", std::string(4, '\0') + atom("ilst", item))));
    return atom("ftyp", std::string("M4A \0\0\0\0", 8)) + atom("free", std::string(markerAt - 108, 'x')) + moov +
           atom("mdat", std::string(mdat, 'y'));
}
// The data atom of the mapped layout, after the marker's zero byte.
std::string mp4Data(const std::string& text) { return kMP4Tail + text; }

class iTunNORMTagMappedTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name, const std::string& bytes) {
        fs::path p = _dir / name;
        writeFile(p, bytes);
        return p;
    }
    std::vector<int> values(const std::shared_ptr<iTunNORMTag>& tag) {
        std::vector<int> v(10);
        tag->getValues(v.data());
        return v;
    }
    TempDir _dir;
};
}  // namespace

TEST_F(iTunNORMTagMappedTest, FindsTheTextInBothLayoutsAndSetsTheHint) {
    struct Case {
        std::string bytes;
        size_t marker;
    };
    std::string decoyFirst = id3File(5300, kText + '\0', std::string(100, 'y'));
    decoyFirst.replace(5000, 14, kMarker + " 0000");
    const Case cases[] = {
        {id3File(5000, kText + '\0', std::string(100, 'y')), 5000},
        {mp4File(5000, mp4Data(kText)), 5000},
        // A marker without a valid text first, then the real one.
        {decoyFirst, 5300},
    };
    for (const Case& c : cases) {
        fs::path p = file("f.bin", c.bytes);
        unsigned long hint = 0;
        auto tag = iTunNORMTag::instantiate(p, hint, false, false);
        ASSERT_TRUE(tag->isMapped());
        EXPECT_TRUE(tag->tagExists());
        EXPECT_EQ(hint, c.marker);
        EXPECT_EQ(values(tag), (std::vector<int>{1000, 1000, 2500, 2500, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_F(iTunNORMTagMappedTest, HintIsTriedFirstAndCorrectedWhenWrong) {
    // The live text, and a second valid one after the tag (in the audio, as
    // a player sees it): a hint to the second is wrong, not a choice.
    std::string second = " 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00000000 00000000 00000000 00000000";
    std::string bytes = id3File(300, kText + '\0', std::string(300, 'x') + id3Layout(second) + std::string(200, 'x'));
    unsigned long firstMarker = 300, secondMarker = bytes.rfind(kMarker);
    fs::path p = file("f.bin", bytes);

    unsigned long hint = firstMarker;
    auto tag = iTunNORMTag::instantiate(p, hint, false, false);
    EXPECT_EQ(hint, firstMarker) << "a correct hint stays";
    EXPECT_EQ(values(tag)[0], 1000);

    for (unsigned long wrong : {0UL, 17UL, secondMarker, secondMarker + 1, static_cast<unsigned long>(bytes.size()) - 50,
                                static_cast<unsigned long>(bytes.size()) + 1000, ~0UL}) {
        hint = wrong;
        tag = iTunNORMTag::instantiate(p, hint, false, false);
        EXPECT_EQ(hint, firstMarker) << "wrong hint " << wrong;
        EXPECT_EQ(values(tag)[0], 1000);
    }
}

TEST_F(iTunNORMTagMappedTest, ReadOnlyLookAtTheHintNeedsItsHundredBytes) {
    // The hinted marker counts only with at least 100 bytes from it to the end
    // of the file; one short and the search has to find it (a marker with 99
    // bytes left still qualifies there), so the result is the same.
    for (const std::string& tail : {std::string(1, '\0'), std::string()}) {
        std::string bytes = id3File(300, kText + tail);
        fs::path p = file("f.bin", bytes);
        for (bool writable : {false, true}) {
            unsigned long hint = 300;
            auto tag = iTunNORMTag::instantiate(p, hint, writable, false);
            ASSERT_TRUE(tag->isMapped()) << tail.size() << writable;
            EXPECT_EQ(hint, 300u);
            EXPECT_EQ(values(tag)[2], 2500);
        }
    }
    // Where no file is, the look at the hint fails and the long way throws.
    fs::create_directory(_dir / "folder.mp3");
    ASSERT_EQ(::mkfifo((_dir / "fifo.mp3").c_str(), 0600), 0);
    for (const char* name : {"folder.mp3", "fifo.mp3"}) {
        unsigned long hint = 300;
        EXPECT_THROW(iTunNORMTag::instantiate(_dir / name, hint, false, false), MemoryMappable::FileOpenException)
            << name;
    }
    unsigned long hint = 300;
    EXPECT_THROW(iTunNORMTag::instantiate(_dir / "missing.mp3", hint, false, false), iTunNORMTag::FileVanishedException);
}

TEST_F(iTunNORMTagMappedTest, SearchFindsTheTextWhereverItLiesInALargeFile) {
    // The file is searched in pieces: markers and texts that straddle 64 KiB
    // and 128 KiB (where pieces of power-of-two sizes end) are found all the
    // same, and a marker without a valid text just before still loses.
    const std::string decoy = kMarker + " 0000";
    for (size_t boundary : {size_t(65536), size_t(131072)}) {
        for (long shift = -130; shift <= 10; shift += 7) {
            for (int layout = 0; layout < 2; ++layout) {
                const size_t markerAt = boundary + shift;
                std::string bytes = layout ? mp4File(markerAt, mp4Data(kText), 0)
                                           : id3File(markerAt, kText + '\0', std::string(40, 'y'));
                bytes.replace(markerAt - 300, decoy.size(), decoy);
                fs::path p = file("big.bin", bytes);
                unsigned long hint = 0;
                auto tag = iTunNORMTag::instantiate(p, hint, false, false);
                ASSERT_TRUE(tag->isMapped()) << boundary << " " << shift << " " << layout;
                EXPECT_EQ(hint, markerAt) << boundary << " " << shift << " " << layout;
                EXPECT_EQ(values(tag)[2], 2500);
            }
        }
    }
}

TEST_F(iTunNORMTagMappedTest, MarkersWithoutAValidTextAreNotTaken) {
    std::string valid89 = kText.substr(0, 89);
    std::string mp4Size107 = kMarker + std::string("\0\0\x6B" "data\0\0\0\x01\0\0\0\0", 15) + kText + " ";
    const std::string cases[] = {
        std::string(200, 'x') + kMarker + valid89,              // file ends one character short
        std::string(200, 'x') + mp4Size107,                     // data atom of another size
        std::string(200, 'x') + kMarker + "x" + kText,          // neither layout
        std::string(200, 'x') + "iTunNORM" + kText + kText,     // marker without its zero byte
    };
    for (const std::string& bytes : cases) {
        fs::path p = file("f.bin", bytes);
        unsigned long hint = 200;
        // Not an audio file either: nothing supports the tag.
        EXPECT_THROW(iTunNORMTag::instantiate(p, hint, false, true), iTunNORMTag::NoTagSupportedException);
        EXPECT_EQ(hint, 200u) << "the hint is only changed on success";
        EXPECT_EQ(readFile(p), bytes);
    }
}

TEST_F(iTunNORMTagMappedTest, RewritesOnlyChangedDigitsInPlace) {
    std::string lower = " 000003e8 000003e8 000009c4 000009c4 0000abcd ffffffff 00007fff 00007ffe 00000012 ffffffff";
    std::string bytes = id3File(1000, lower + '\0', std::string(1000, 'y'));
    fs::path p = file("f.bin", bytes);
    unsigned long hint = 0;
    auto tag = iTunNORMTag::instantiate(p, hint, true, false);
    ASSERT_TRUE(tag->isMapped());
    EXPECT_EQ(values(tag), (std::vector<int>{1000, 1000, 2500, 2500, 0xABCD, -1, 0x7FFF, 0x7FFE, 0x12, -1}));

    int written[10];
    EXPECT_TRUE(tag->simulateSetDBChange(3.0, written));
    EXPECT_EQ(readFile(p), bytes) << "a simulation writes nothing";
    EXPECT_TRUE(tag->setDBChange(3.0, written));
    EXPECT_EQ(std::vector<int>(written, written + 10),
              (std::vector<int>{501, 501, 1253, 1253, 0xABCD, -1, 0, 0, 0x12, -1}));
    tag.reset();

    std::string expected = " 000001F5 000001F5 000004E5 000004E5 0000abcd ffffffff 00000000 00000000 00000012 ffffffff";
    std::string after = readFile(p);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after, id3File(1000, expected + '\0', std::string(1000, 'y')));

    // Same change again: nothing differs, the file is not touched.
    tag = iTunNORMTag::instantiate(p, hint, true, false);
    EXPECT_FALSE(tag->simulateSetDBChange(3.0, nullptr));
    EXPECT_FALSE(tag->setDBChange(3.0, nullptr));
    EXPECT_EQ(readFile(p), after);
}

TEST_F(iTunNORMTagMappedTest, ChangesFromTheEdgeCases) {
    struct Case {
        std::string text;
        double dB;
        bool changes;
        std::string expected;
    };
    const std::string peaks = " 000003E8 000003E8 000009C4 000009C4 00000000 00000000 00001000 00002000 00000000 00000000";
    const Case cases[] = {
        {kText, 0.0, false, kText},
        {peaks, 0.0, true, kText},  // only the peaks are zeroed
        {kText, -30.0, true,
         " 0000FFFE 0000FFFE 0000FFFE 0000FFFE 00000000 00000000 00000000 00000000 00000000 00000000"},
        {kText, 40.0, true,
         " 00000001 00000001 00000001 00000001 00000000 00000000 00000000 00000000 00000000 00000000"},
    };
    for (const Case& c : cases) {
        std::string bytes = mp4File(150, mp4Data(c.text), 10);
        fs::path p = file("f.m4a", bytes);
        unsigned long hint = 150;
        auto tag = iTunNORMTag::instantiate(p, hint, true, false);
        ASSERT_TRUE(tag->isMapped());
        EXPECT_EQ(tag->setDBChange(c.dB, nullptr), c.changes) << c.dB;
        tag.reset();
        EXPECT_EQ(readFile(p), mp4File(150, mp4Data(c.expected), 10)) << c.dB;
    }
}

TEST_F(iTunNORMTagMappedTest, WritingNeedsAWritableObjectAndAFileStillThere) {
    std::string bytes = id3File(200, kText + '\0');
    fs::path p = file("f.bin", bytes);
    unsigned long hint = 0;
    auto readOnly = iTunNORMTag::instantiate(p, hint, false, false);
    EXPECT_THROW(readOnly->setDBChange(3.0, nullptr), iTunNORMTag::SaveErrorException);
    // With the hint now right, the read-only object is made from one read.
    ASSERT_EQ(hint, 200u);
    readOnly = iTunNORMTag::instantiate(p, hint, false, false);
    ASSERT_TRUE(readOnly->isMapped());
    EXPECT_TRUE(readOnly->simulateSetDBChange(3.0, nullptr));
    EXPECT_THROW(readOnly->setDBChange(3.0, nullptr), iTunNORMTag::SaveErrorException);
    readOnly.reset();
    EXPECT_EQ(readFile(p), bytes);

    // The file disappears between instantiation and writing: the digits would
    // go into a deleted file, which is a failure, not a success.
    auto tag = iTunNORMTag::instantiate(p, hint, true, false);
    fs::rename(p, _dir / "moved.bin");
    EXPECT_THROW(tag->setDBChange(3.0, nullptr), iTunNORMTag::SaveErrorException);
    fs::remove(_dir / "moved.bin");
    EXPECT_THROW(tag->setDBChange(3.0, nullptr), iTunNORMTag::SaveErrorException);
}

TEST_F(iTunNORMTagMappedTest, TextChangedByAnotherProgramBeforeTheWriteIsLeftAlone) {
    std::string bytes = id3File(500, kText + '\0', std::string(500, 'y'));
    fs::path p = file("f.bin", bytes);
    unsigned long hint = 0;
    auto tag = iTunNORMTag::instantiate(p, hint, true, false);
    ASSERT_TRUE(tag->isMapped());
    // Another tagger rewrites the values in place meanwhile: writing only our
    // changed digits would mix its values with ours.
    std::string theirs = bytes;
    theirs.replace(500 + 9, kText.size(), " 00000100 00000100 00000280 00000280 00000000 00000000 00000000 00000000 00000000 00000000");
    {
        std::fstream out(p.string(), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(500 + 9);
        out.write(theirs.data() + 500 + 9, static_cast<std::streamsize>(kText.size()));
    }
    EXPECT_THROW(tag->setDBChange(3.0, nullptr), iTunNORMTag::SaveErrorException);
    tag.reset();
    EXPECT_EQ(readFile(p), theirs);

    // A fresh object reads their values and may write.
    tag = iTunNORMTag::instantiate(p, hint, true, false);
    EXPECT_EQ(values(tag)[0], 0x100);
    EXPECT_TRUE(tag->setDBChange(3.0, nullptr));
    EXPECT_EQ(values(tag)[0], 501);
}

TEST_F(iTunNORMTagMappedTest, MappingFailuresSurfaceWhenNoContainerHelps) {
    file("empty.mp3", "");
    file("empty.m4a", "");
    fs::create_directory(_dir / "folder.mp3");
    unsigned long hint = 0;
    EXPECT_THROW(iTunNORMTag::instantiate(_dir / "empty.mp3", hint, false, true), MemoryMappable::FileEmptyException);
    EXPECT_THROW(iTunNORMTag::instantiate(_dir / "empty.m4a", hint, true, true), MemoryMappable::FileEmptyException);
    EXPECT_THROW(iTunNORMTag::instantiate(_dir / "folder.mp3", hint, false, true), MemoryMappable::FileOpenException);
    EXPECT_THROW(iTunNORMTag::instantiate(_dir / "missing.m4a", hint, true, true), iTunNORMTag::FileVanishedException);
    EXPECT_EQ(fs::file_size(_dir / "empty.m4a"), 0u);

    // Larger than 2^31 - 1 bytes (sparse): zeros are no MP4 file, and
    // nothing is written into it.
    fs::path big = _dir / "big.m4a";
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 2147483648LL), 0);
    ::close(fd);
    EXPECT_THROW(iTunNORMTag::instantiate(big, hint, true, true), iTunNORMTag::NotAudioFileException);
    EXPECT_EQ(fs::file_size(big), 2147483648ULL);
}
