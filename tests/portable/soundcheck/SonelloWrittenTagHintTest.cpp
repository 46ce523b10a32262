// The marker's position after the tag library rewrote a file's tag, found
// from the container alone, and the tag object's memory of a whole-file
// search that found nothing: real MP3, AIFF and M4A files from sox, lame and
// ffmpeg, written through the library route.
#include "portable/soundcheck/SonelloWrittenTagHint.h"

#include "portable/soundcheck/iTunNORMTag.h"

#include "TagFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace tagfixtures;

namespace {

const std::string kMarker("iTunNORM\0", 9);

class SonelloWrittenTagHintTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "lame", "ffmpeg"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    }

    // Writes the values for `dB` through the tag library (the file has no text yet).
    void writeThroughLibrary(const fs::path& p, double dB) {
        unsigned long hint = 0;
        auto tag = iTunNORMTag::instantiate(p, hint, true, true);
        ASSERT_FALSE(tag->isMapped());
        ASSERT_TRUE(tag->setDBChange(dB, nullptr));
    }

    TempDir _dir;
};

TEST_F(SonelloWrittenTagHintTest, FindsTheWrittenMarkerInEachContainer) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"plain.mp3", [&](const fs::path& p) { makeMp3(_dir.path(), p); }},
        {"plain.aiff", [](const fs::path& p) { makeAiff(p); }},
        {"moov-last.m4a", [](const fs::path& p) { makeM4a(p, "aac", false); }},
        {"moov-first.m4a", [](const fs::path& p) { makeM4a(p, "aac", true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = _dir / c.name;
        c.make(p);
        unsigned long hint = 0;
        EXPECT_FALSE(SonelloWrittenTagHint::find(std::filesystem::path(p.string()), hint)) << "no marker yet";

        writeThroughLibrary(p, 3.0);
        const std::string bytes = readFile(p);
        const size_t marker = bytes.find(kMarker);
        ASSERT_NE(marker, std::string::npos);
        ASSERT_TRUE(SonelloWrittenTagHint::find(std::filesystem::path(p.string()), hint));
        EXPECT_EQ(hint, marker) << "the first marker in the file";

        // The hint leads the read straight to the text.
        unsigned long used = hint;
        auto tag = iTunNORMTag::instantiate(p, used, false, false);
        EXPECT_TRUE(tag->isMapped());
        EXPECT_EQ(used, marker);
        int values[iTunNORMTag::valueCount];
        tag->getValues(values);
        EXPECT_EQ(values[0], 501);
        EXPECT_EQ(values[2], 1253);
    }
}

TEST_F(SonelloWrittenTagHintTest, NoHintWithoutAContainerThatHoldsTheMarker) {
    // A marker outside the container (in the audio of a WAV, after the ID3v2
    // tag of an MP3) is left to the full search; broken sizes end the walk.
    const fs::path wav = _dir / "a.wav";
    makeWav(wav);
    writeFile(wav, readFile(wav) + kMarker + std::string(120, ' '));

    const fs::path mp3 = _dir / "a.mp3";
    makeMp3(_dir.path(), mp3);
    writeThroughLibrary(mp3, 3.0);
    std::string bytes = readFile(mp3);
    const size_t inTag = bytes.find(kMarker);
    bytes[inTag] = 'x';  // no marker left in the tag, one in the audio after it
    writeFile(mp3, bytes + kMarker);

    const fs::path aiff = _dir / "a.aiff";
    makeAiff(aiff);
    bytes = readFile(aiff);
    bytes.replace(16, 4, std::string("\x7F\xFF\xFF\xF0", 4));  // the first chunk claims ~2 GB
    writeFile(aiff, bytes + kMarker);

    const fs::path empty = _dir / "empty.m4a";
    writeFile(empty, "");
    for (const fs::path& p : {wav, mp3, aiff, empty, _dir / "missing.mp3", _dir.path()}) {
        unsigned long hint = 7;
        EXPECT_FALSE(SonelloWrittenTagHint::find(std::filesystem::path(p.string()), hint)) << p;
        EXPECT_EQ(hint, 7u) << p;
    }
}

TEST_F(SonelloWrittenTagHintTest, ASearchThatFoundNothingHoldsOnlyWhileTheFileIsUnchanged) {
    const fs::path p = _dir / "plain.aiff";
    makeAiff(p);
    unsigned long hint = 0;
    auto first = iTunNORMTag::instantiate(p, hint, false, true);
    ASSERT_FALSE(first->isMapped());
    ASSERT_TRUE(first->searchedWithoutText().has_value());
    const iTunNORMTag::SearchedFile searched = *first->searchedWithoutText();
    first.reset();

    // Unchanged: the next object takes the library route and passes the
    // knowledge on; it writes as any library-route object does.
    auto writer = iTunNORMTag::instantiate(p, hint, true, true, &searched);
    EXPECT_FALSE(writer->isMapped());
    EXPECT_TRUE(writer->searchedWithoutText().has_value());
    EXPECT_TRUE(writer->setDBChange(3.0, nullptr));
    writer.reset();

    // Changed (the write added the text): the old knowledge is refused and
    // the search finds the text.
    auto reader = iTunNORMTag::instantiate(p, hint, false, false, &searched);
    EXPECT_TRUE(reader->isMapped());
    EXPECT_FALSE(reader->searchedWithoutText().has_value()) << "a found text leaves nothing to remember";
    EXPECT_EQ(hint, readFile(p).find(kMarker));

    // The same for a change that keeps the size: another program fills in a
    // Sound Check frame whose text was no value before.
    const fs::path q = _dir / "other.aiff";
    makeAiff(q);
    if (python().empty())
        GTEST_SKIP() << "Python with mutagen is not installed (python3-mutagen)";
    runPython("import mutagen.aiff as a, mutagen.id3 as i\nf = a.AIFF('" + q.string() +
              "')\nf.add_tags()\nf.tags.add(i.COMM(encoding=0, lang='eng', desc='iTunNORM', text='" +
              std::string(90, 'x') + "'))\nf.save()");
    auto look = iTunNORMTag::instantiate(q, hint = 0, false, true);
    ASSERT_TRUE(look->searchedWithoutText().has_value());
    const iTunNORMTag::SearchedFile before = *look->searchedWithoutText();
    look.reset();
    std::string bytes = readFile(q);
    const std::string text = " 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00000000 00000000 00000000 00000000";
    ASSERT_NE(bytes.find(std::string(90, 'x')), std::string::npos);
    bytes.replace(bytes.find(std::string(90, 'x')), text.size(), text);
    ::usleep(20000);  // a later modification time than the first look's
    writeFile(q, bytes);
    hint = 0;
    auto again = iTunNORMTag::instantiate(q, hint, false, true, &before);
    EXPECT_TRUE(again->isMapped());
    int values[iTunNORMTag::valueCount];
    again->getValues(values);
    EXPECT_EQ(values[0], 501);

    // Objects of the mapped route, and searches of other files, give nothing to pass on.
    EXPECT_FALSE(again->searchedWithoutText().has_value());
}

}  // namespace
