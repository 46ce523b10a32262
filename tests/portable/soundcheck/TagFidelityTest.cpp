// SONELLO_SLOW_TEST: runs the outside tools many times.
//
// Files as other tools write their tags (v2.2, v2.3 and v2.4 tags with
// volume and mood frames the tag library does not keep, another tool's TXXX
// or APE iTunNORM, an M4A with a stale copy of its movie atom, AIFF samples
// that happen to hold the marker), each written through both routes and read
// back with mutagen and exiftool: the value lands where players read it,
// every other frame stays byte for byte, the audio stays the same. Damaged
// files are refused and left as they were.
#include "portable/library/FileComment.h"
#include "portable/soundcheck/AdjustedComment.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include "TagFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tagfixtures;

namespace {

const std::string kPlus3 = " 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00000000 00000000 00000000 00000000";

std::string script() {
    const char* source = std::getenv("SONELLO_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/support/tag_fidelity_fixtures.py";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// What mutagen and a direct walk of the tag see, split into the value
// players read and everything else.
struct Seen {
    std::vector<std::string> values;  // "norm" lines
    std::vector<std::string> rest;    // every other line but the value's length
    std::vector<std::string> valueLengths;
};

Seen seen(const fs::path& p) {
    Seen s;
    for (const std::string& line : lines(mustRun(python() + " " + quote(script()) + " dump " + quote(p.string())))) {
        if (line.rfind("norm ", 0) == 0)
            s.values.push_back(line.substr(5));
        else if (line.rfind("rawnorm ", 0) == 0)
            s.valueLengths.push_back(line.substr(8));
        else if (line.rfind("normlength ", 0) != 0)
            s.rest.push_back(line);
    }
    return s;
}

// A file without a tag gets one (version 2.4): only its version line differs.
std::vector<std::string> withoutNewTag(std::vector<std::string> after, const std::vector<std::string>& before) {
    if (std::find(before.begin(), before.end(), "version none") != before.end() &&
        std::find(after.begin(), after.end(), "version 4") != after.end())
        *std::find(after.begin(), after.end(), "version 4") = "version none";
    return after;
}

std::vector<std::string> exiftoolValues(const fs::path& p) {
    std::vector<std::string> out;
    for (const std::string& line : lines(mustRun("exiftool -a -u -n -S -Comment -VolumeNormalization " + quote(p.string())))) {
        for (const char* prefix : {"Comment: (iTunNORM) ", "VolumeNormalization: "})
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line.substr(std::string(prefix).size()));
    }
    return out;
}

class TagFidelityTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "lame", "ffmpeg", "exiftool"})
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        if (python().empty())
            GTEST_SKIP() << "Python with mutagen is not installed (python3-mutagen)";
        makeWav(_dir / "source.wav");
        mustRun("lame --quiet --noreplaygain " + quote((_dir / "source.wav").string()) + " " +
                quote((_dir / "plain.mp3").string()) + " 2>&1");
        makeAiff(_dir / "plain.aiff");
        makeM4a(_dir / "plain.m4a", "aac", false);
        fs::create_directories(_dir / "files");
        _names = lines(mustRun(python() + " " + quote(script()) + " make " + quote((_dir / "files").string()) + " " +
                               quote((_dir / "plain.mp3").string()) + " " + quote((_dir / "plain.aiff").string()) +
                               " " + quote((_dir / "plain.m4a").string())));
    }

    TempDir _dir;
    std::vector<std::string> _names;
};

}  // namespace

TEST_F(TagFidelityTest, ValueLandsWherePlayersReadItAndEverythingElseStays) {
    // Whether the file already holds the value where players read it (then
    // the first write is made in place).
    const std::map<std::string, bool> inPlaceFirst = {
        {"v23-padded.mp3", false},          {"v23-unpadded.mp3", false},
        {"v24-with-value.mp3", true},       {"v22-unpadded.mp3", false},
        {"txxx-value.mp3", false},          {"ape-value.mp3", false},
        {"untagged.mp3", false},            {"id3-before-ssnd.aiff", true},
        {"id3-after-ssnd-pattern-in-samples.aiff", false},
        {"no-id3-pattern-in-samples.aiff", false},
        {"stale-free-copy.m4a", true},      {"with-value.m4a", true},
    };
    ASSERT_EQ(_names.size(), inPlaceFirst.size());
    for (const std::string& name : _names) {
        SCOPED_TRACE(name);
        const fs::path p = _dir / "files" / name;
        const Seen before = seen(p);
        const std::string audio = audioChecksum(p);
        const bool isID3 = p.extension() != ".m4a";

        // First write: in place where the value is there, else through the
        // frame editor (MP3, AIFF) or the tag library (M4A).
        unsigned long hint = 0;
        auto tag = iTunNORMTag::instantiate(p, hint, true, true);
        EXPECT_EQ(tag->isMapped(), inPlaceFirst.at(name));
        EXPECT_TRUE(tag->setDBChange(3.0, nullptr));
        tag.reset();
        Seen after = seen(p);
        EXPECT_EQ(after.values, std::vector<std::string>{kPlus3});
        EXPECT_EQ(exiftoolValues(p), std::vector<std::string>{kPlus3});
        EXPECT_EQ(withoutNewTag(after.rest, before.rest), before.rest)
            << "every other frame, item and the tag's version stay";
        if (isID3) {
            EXPECT_EQ(after.valueLengths, std::vector<std::string>{"91"});
        }
        EXPECT_EQ(audioChecksum(p), audio);

        // Second write: now in place, found by the search and again by the hint.
        unsigned long found = 0;
        for (double dB : {-2.0, 3.0}) {
            const unsigned long tried = found;
            tag = iTunNORMTag::instantiate(p, found, true, false);
            EXPECT_TRUE(tag->isMapped());
            EXPECT_TRUE(tag->setDBChange(dB, nullptr));
            tag.reset();
            if (tried) {
                EXPECT_EQ(found, tried) << "the hint was right";
            }
        }
        hint = found;
        after = seen(p);
        EXPECT_EQ(after.values, std::vector<std::string>{kPlus3});
        EXPECT_EQ(withoutNewTag(after.rest, before.rest), before.rest);
        EXPECT_EQ(audioChecksum(p), audio);

        // Read through the hint as a library scan does.
        unsigned long readHint = hint;
        auto reader = iTunNORMTag::instantiate(p, readHint, false, false);
        EXPECT_TRUE(reader->isMapped());
        int values[iTunNORMTag::valueCount];
        reader->getValues(values);
        EXPECT_EQ(values[0], 0x1F5);
    }
}

TEST_F(TagFidelityTest, AMarkerOutsideTheTagIsNoValue) {
    // The in-place route took these before; now they read as having no value.
    for (const char* name : {"txxx-value.mp3", "ape-value.mp3", "no-id3-pattern-in-samples.aiff"}) {
        SCOPED_TRACE(name);
        const fs::path p = _dir / "files" / name;
        unsigned long hint = 0;
        EXPECT_THROW(iTunNORMTag::instantiate(p, hint, false, false), iTunNORMTag::NoTagException);
        auto tag = iTunNORMTag::instantiate(p, hint, false, true);
        EXPECT_FALSE(tag->tagExists());
    }
    // The stale copy comes first in the file; the live value is read.
    unsigned long hint = 0;
    auto tag = iTunNORMTag::instantiate(_dir / "files" / "stale-free-copy.m4a", hint, false, false);
    int values[iTunNORMTag::valueCount];
    tag->getValues(values);
    EXPECT_EQ(values[0], 0x400);
}

TEST_F(TagFidelityTest, GenreOfAV22TagStillReadsAsItsName) {
    const fs::path p = _dir / "files" / "v22-unpadded.mp3";
    unsigned long hint = 0;
    iTunNORMTag::instantiate(p, hint, true, true)->setDBChange(1.0, nullptr);
    const std::string out = mustRun("exiftool -S -Genre -ID3Size " + quote(p.string()));
    EXPECT_NE(out.find("Genre: Rock"), std::string::npos) << out;
    std::vector<std::string> genre;
    for (const std::string& line : seen(p).rest)
        if (line.rfind("genre ", 0) == 0)
            genre.push_back(line);
    EXPECT_EQ(genre, std::vector<std::string>{"genre Rock"});
}

TEST_F(TagFidelityTest, RemovingTheMarkerKeepsEveryOtherComment) {
    // An English comment that is only the marker, a German comment, and the value.
    const fs::path p = _dir / "files" / "comments.mp3";
    fs::copy_file(_dir / "files" / "v23-padded.mp3", p);
    runPython("from mutagen.id3 import ID3, COMM\nt = ID3()\nt.load('" + p.string() +
              "', translate=False)\nt.add(COMM(encoding=0, lang='eng', desc='', text='Adjusted by Sonello 03/14/2021 "
              "09:26:53\\n'))\nt.save(v2_version=3)");
    unsigned long hint = 0;
    iTunNORMTag::instantiate(p, hint, true, true)->setDBChange(3.0, nullptr);
    const Seen before = seen(p);
    const std::string audio = audioChecksum(p);

    kelo::String comment;
    ASSERT_TRUE(FileComment::read(p.string(), comment));
    ASSERT_TRUE(removeAdjustedCommentFromString(comment));
    EXPECT_EQ(comment.length(), 0);
    ASSERT_TRUE(FileComment::write(p.string(), comment));

    const Seen after = seen(p);
    std::vector<std::string> gone;
    for (const std::string& line : before.rest)
        if (std::find(after.rest.begin(), after.rest.end(), line) == after.rest.end())
            gone.push_back(line.substr(0, line.find('=')));
    // Only the English comment frame went (it shows as "raw COMM" and as mutagen's "COMM::eng").
    EXPECT_EQ(gone, (std::vector<std::string>{"raw COMM", "other COMM::eng"}));
    for (const std::string& line : after.rest)
        EXPECT_NE(std::find(before.rest.begin(), before.rest.end(), line), before.rest.end()) << line;
    EXPECT_EQ(after.values, std::vector<std::string>{kPlus3});
    EXPECT_EQ(after.valueLengths, std::vector<std::string>{"91"});
    EXPECT_TRUE(FileComment::read(p.string(), comment));
    EXPECT_EQ(comment.stdString(), "Ein Kommentar");
    EXPECT_EQ(audioChecksum(p), audio);
}

TEST_F(TagFidelityTest, DamagedAndNonAudioFilesAreRefusedAndLeftAsTheyWere) {
    const std::string aiff = readFile(_dir / "plain.aiff");
    const std::string m4a = readFile(_dir / "plain.m4a");
    const std::string mp3 = readFile(_dir / "files" / "v23-padded.mp3");
    // Adds `delta` to the size of the first chunk (AIFF: the size follows its
    // name) or atom (MP4: the size comes first) named `what`.
    auto patched = [](std::string bytes, const std::string& what, long delta) {
        const size_t name = bytes.find(what);
        const size_t at = what == "SSND" ? name + 4 : name - 4;
        uint32_t size = (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                        (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
        size = static_cast<uint32_t>(static_cast<long>(size) + delta);
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
        return bytes;
    };
    std::string random(5000, '\0');
    std::mt19937 rng(15);
    for (char& c : random)
        c = static_cast<char>(rng());
    ASSERT_NE(m4a.find("edts"), std::string::npos) << "ffmpeg writes an edit list for AAC";
    struct Case {
        const char* name;
        std::string bytes;
        enum { Damaged, NotAudio, Empty } expected;
    };
    const Case cases[] = {
        {"ssnd-too-long.aiff", patched(aiff, "SSND", 1000), Case::Damaged},
        {"truncated.aiff", aiff.substr(0, aiff.size() * 2 / 3), Case::Damaged},
        {"cut-in-comm.aiff", aiff.substr(0, 30), Case::Damaged},
        {"empty.aiff", "", Case::Empty},
        {"random.aiff", random, Case::NotAudio},
        {"edts-size.m4a", patched(m4a, "edts", 4), Case::Damaged},
        {"truncated.m4a", m4a.substr(0, m4a.size() - 300), Case::Damaged},
        {"cut-in-tag.mp3", mp3.substr(0, 200), Case::Damaged},
        {"text.mp3", std::string(3000, 'a') + "\nroot:x:0:0:root:/root:/bin/bash\n", Case::NotAudio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = _dir / c.name;
        writeFile(p, c.bytes);
        unsigned long hint = 0;
        switch (c.expected) {
        case Case::Damaged:
            EXPECT_THROW(iTunNORMTag::instantiate(p, hint, true, true), iTunNORMTag::DamagedFileException);
            break;
        case Case::NotAudio:
            EXPECT_THROW(iTunNORMTag::instantiate(p, hint, true, true), iTunNORMTag::NotAudioFileException);
            EXPECT_THROW(iTunNORMTag::instantiate(p, hint, false, true), iTunNORMTag::NotAudioFileException);
            break;
        case Case::Empty:
            EXPECT_THROW(iTunNORMTag::instantiate(p, hint, true, true), MemoryMappable::FileEmptyException);
            break;
        }
        EXPECT_FALSE(FileComment::write(p.string(), kelo::String("a comment")));
        EXPECT_EQ(readFile(p), c.bytes);
    }
}
