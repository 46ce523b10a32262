// SONELLO_SLOW_TEST: runs the outside tools many times.
// Real MP3, AIFF and M4A files made by sox, lame and ffmpeg, tagged by
// mutagen, written by us through both routes and checked by exiftool and
// mutagen: the text they see, the frames and items around it, the audio.
#include "portable/soundcheck/iTunNORMTag.h"

#include "TagFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tagfixtures;

namespace {
// The freeform item's full key as mutagen names it, used in the Python scripts that write the M4A
// text.
const std::string kItemKey = "----:com.apple.iTunes:iTunNORM";

enum class Kind { mp3v23, mp3v24, mp3NoTag, aiffId3, aiffNoId3, m4aAacMoovLast, m4aAlacMoovFirst, m4aAacMoovFirst };

struct Fixture {
    Kind kind;
    const char* name;
    // True for the MP3 and AIFF kinds, whose text is a COMM frame with a language; the three M4A
    // kinds use a freeform item instead.
    bool id3() const { return kind != Kind::m4aAacMoovLast && kind != Kind::m4aAlacMoovFirst && kind != Kind::m4aAacMoovFirst; }
};

// Each kind appears once; later tests pick entries by index: 0 is v23.mp3, 3 tagged.aiff, 5
// aac-moov-last.m4a, 6 alac-moov-first.m4a.
const Fixture kFixtures[] = {
    {Kind::mp3v23, "v23.mp3"},          {Kind::mp3v24, "v24.mp3"},
    {Kind::mp3NoTag, "plain.mp3"},      {Kind::aiffId3, "tagged.aiff"},
    {Kind::aiffNoId3, "plain.aif"},     {Kind::m4aAacMoovLast, "aac-moov-last.m4a"},
    {Kind::m4aAlacMoovFirst, "alac-moov-first.m4a"}, {Kind::m4aAacMoovFirst, "aac-moov-first.m4a"},
};

// Frames and items that belong to others and must survive every write: the
// player's gapless comments, a normal comment, a genre by number and by two
// names, a 300 kB picture.
const char* kId3Setup = R"PY(
import sys
from mutagen.id3 import ID3, COMM, TIT2, TCON, APIC
path, version = sys.argv[1], int(sys.argv[2])
t = ID3()
t.add(TIT2(encoding=1, text='Title'))
t.add(TCON(encoding=0, text=['(17)']))
t.add(COMM(encoding=0, lang='eng', desc='iTunSMPB', text=' 00000000 00000210 00000A11 000000000000AC44'))
t.add(COMM(encoding=0, lang='eng', desc='iTunPGAP', text='0'))
t.add(COMM(encoding=1, lang='eng', desc='', text='a normal comment'))
t.add(APIC(encoding=0, mime='image/png', type=3, desc='cover', data=bytes(range(256)) * 1200))
if path.lower().endswith(('.aif', '.aiff')):
    import mutagen.aiff
    f = mutagen.aiff.AIFF(path)
    f.add_tags()
    for frame in t.values():
        f.tags.add(frame)
    f.save(v2_version=version)
else:
    t.save(path, v2_version=version)
)PY";

// Adds a title, a comment and an iTunSMPB freeform item, which every write of the iTunNORM item
// has to keep.
const char* kMp4Setup = R"PY(
import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4(sys.argv[1])
f['\xa9nam'] = ['Title']
f['\xa9cmt'] = ['a normal comment']
f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000840 000001C0 000000000000AC00')]
f.save()
)PY";

// What mutagen sees: the iTunNORM texts, the tag version, and a digest of
// everything else.
const char* kMutagenDump = R"PY(
import sys, hashlib, mutagen
from mutagen.id3 import ID3
from mutagen.mp4 import MP4
path = sys.argv[1]
if path.lower().endswith(('.m4a', '.mp4')):
    t = MP4(path).tags or {}
    norm = [bytes(v).decode('latin-1') for v in t.get('----:com.apple.iTunes:iTunNORM', [])]
    others = sorted(k + '=' + hashlib.md5(repr(v).encode()).hexdigest() for k, v in t.items() if k != '----:com.apple.iTunes:iTunNORM')
    version = '-'
else:
    if path.lower().endswith(('.aif', '.aiff')):
        import mutagen.aiff
        t = mutagen.aiff.AIFF(path).tags
    else:
        try:
            # Compared as mutagen understands them: the tag library writes
            # some frames in their v2.4 form (a genre "(17)" as "17").
            t = ID3(path)
        except mutagen.id3.ID3NoHeaderError:
            t = None
    if t is None:
        print('version none')
        sys.exit(0)
    frames = [f for f in t.getall('COMM') if f.desc == 'iTunNORM']
    norm = ['|'.join(f.text) + '|lang=' + f.lang for f in frames]
    others = sorted(k + '=' + hashlib.md5(repr(v).encode()).hexdigest() for k, v in t.items() if not k.startswith('COMM:iTunNORM'))
    version = str(t.version[1])
print('version', version)
for n in norm:
    print('norm', n)
for o in others:
    print('other', o)
)PY";

// The script's errors are merged into the output, and mustRun fails the test on a nonzero exit, so
// a broken dump never passes silently.
std::string mutagenDump(const fs::path& p) { return mustRun(python() + " -c " + quote(kMutagenDump) + " " + quote(p.string()) + " 2>&1"); }

// Splits on newlines and returns the rest of each line after the prefix; a last line without a
// newline still counts. Example: "norm x\nother y" with prefix "norm " gives {"x"}; empty text
// gives an empty vector.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // A line shorter than the prefix compares unequal, so it is dropped rather than read past
        // its end.
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return out;
}

// The iTunNORM texts that exiftool reports (comment "(iTunNORM) text" in
// ID3, "VolumeNormalization" in MP4).
std::vector<std::string> exiftoolTexts(const fs::path& p) {
    // -a keeps duplicate tags, so a second iTunNORM text would show up; -S prints each as "Name:
    // value", which the prefixes below rely on.
    std::string out = mustRun("exiftool -a -u -n -S -Comment -VolumeNormalization " + quote(p.string()));
    std::vector<std::string> texts;
    // ID3 texts come first and MP4 texts after; a fixture has only one of the two tag kinds.
    for (const std::string& v : linesStartingWith(out, "Comment: (iTunNORM) "))
        texts.push_back(v);
    for (const std::string& v : linesStartingWith(out, "VolumeNormalization: "))
        texts.push_back(v);
    return texts;
}

// Counts every raw occurrence of the marker in the whole file, audio included, so a stale copy
// left anywhere raises the count.
size_t countMarkers(const fs::path& p) {
    std::string bytes = readFile(p);
    size_t n = 0;
    for (size_t pos = bytes.find("iTunNORM"); pos != std::string::npos; pos = bytes.find("iTunNORM", pos + 1))
        ++n;
    return n;
}

// Walks the chunks of an AIFF file: sizes must add up to the file, odd
// chunks padded.
bool aiffChunksValid(const fs::path& p, std::string& why) {
    std::string b = readFile(p);
    // Big-endian 32-bit read; callers keep at + 4 within the string: the header check needs 12
    // bytes, and the loop needs pos + 8.
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    };
    if (b.size() < 12 || b.compare(0, 4, "FORM") != 0 || b.compare(8, 4, "AIFF") != 0) {
        why = "no FORM/AIFF header";
        return false;
    }
    // The FORM size counts everything after its own 8-byte header, so a 1000-byte file must say
    // 992.
    if (be32(4) + 8 != b.size()) {
        why = "FORM size " + std::to_string(be32(4)) + " for a file of " + std::to_string(b.size());
        return false;
    }
    size_t pos = 12;
    // Each chunk is an 8-byte header plus its data, padded to even length: a 3-byte chunk at 12
    // puts the next one at 24. A size that runs past the end leaves pos beyond the file, and the
    // check below fails.
    while (pos + 8 <= b.size()) {
        uint32_t size = be32(pos + 4);
        pos += 8 + size + (size & 1);
    }
    if (pos != b.size()) {
        why = "chunks end at " + std::to_string(pos) + " of " + std::to_string(b.size());
        return false;
    }
    return true;
}

class iTunNORMTagFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "lame", "ffmpeg", "exiftool"})
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        // python() returns an empty string when neither interpreter can import mutagen.
        if (python().empty())
            GTEST_SKIP() << "Python with mutagen is not installed (python3-mutagen)";
    }

    // Builds a fresh file for each fixture; both MP3 kinds encode from a source.wav shared in the
    // test folder, and the tagged AIFF always gets an ID3v2.3 tag.
    fs::path make(const Fixture& f) {
        fs::path p = _dir / f.name;
        switch (f.kind) {
        case Kind::mp3v23:
        case Kind::mp3v24:
            makeMp3(_dir.path(), p);
            mustRun(python() + " -c " + quote(kId3Setup) + " " + quote(p.string()) +
                    (f.kind == Kind::mp3v23 ? " 3" : " 4") + " 2>&1");
            break;
        case Kind::mp3NoTag:
            makeMp3(_dir.path(), p);
            break;
        case Kind::aiffId3:
            makeAiff(p);
            mustRun(python() + " -c " + quote(kId3Setup) + " " + quote(p.string()) + " 3 2>&1");
            break;
        case Kind::aiffNoId3:
            makeAiff(p);
            break;
        case Kind::m4aAacMoovLast:
        case Kind::m4aAlacMoovFirst:
        case Kind::m4aAacMoovFirst:
            // ALAC only for its own kind; every kind except moov-last gets the movie atom before
            // the media data.
            makeM4a(p, f.kind == Kind::m4aAlacMoovFirst ? "alac" : "aac", f.kind != Kind::m4aAacMoovLast);
            mustRun(python() + " -c " + quote(kMp4Setup) + " " + quote(p.string()) + " 2>&1");
            break;
        }
        return p;
    }

    // Everything an outside reader must see after a write of `text`.
    void expectTagged(const fs::path& p, const Fixture& f, const std::string& text, const std::string& audio,
                      const std::string& before, const char* step) {
        SCOPED_TRACE(std::string(f.name) + ", " + step);
        EXPECT_EQ(audioChecksum(p), audio) << "audio changed";
        // The marker count covers the whole file, so exactly one means a single frame or item and
        // no leftover copy.
        EXPECT_EQ(countMarkers(p), 1u) << "exactly one iTunNORM frame or item";
        std::string dump = mutagenDump(p);
        std::vector<std::string> norms = linesStartingWith(dump, "norm ");
        ASSERT_EQ(norms.size(), 1u) << dump;
        // The dump adds the frame's language to ID3 texts; MP4 items are printed as the text
        // alone.
        EXPECT_EQ(norms[0], f.id3() ? text + "|lang=eng" : text);
        // Other frames and items, and the tag's version, exactly as before.
        EXPECT_EQ(linesStartingWith(dump, "other "), linesStartingWith(before, "other "));
        std::vector<std::string> beforeVersion = linesStartingWith(before, "version ");
        // The version is compared only when the file had an ID3 tag before: M4A files print "-",
        // and the untagged kinds printed "version none".
        if (beforeVersion != std::vector<std::string>{"-"} && f.kind != Kind::aiffNoId3 && f.kind != Kind::mp3NoTag) {
            EXPECT_EQ(linesStartingWith(dump, "version "), beforeVersion);
        }
        EXPECT_EQ(exiftoolTexts(p), std::vector<std::string>{text});
        if (f.kind == Kind::aiffId3 || f.kind == Kind::aiffNoId3) {
            std::string why;
            EXPECT_TRUE(aiffChunksValid(p, why)) << why;
            // `sox --i -s` prints the sample count: one second at 44100 Hz gives 44100.
            EXPECT_EQ(mustRun("sox --i -s " + quote(p.string())), "44100\n") << "sox still reads the AIFF";
        }
    }

    // getValues fills all ten ints of the stored text.
    std::vector<int> values(const std::shared_ptr<iTunNORMTag>& tag) {
        std::vector<int> v(10);
        tag->getValues(v.data());
        return v;
    }

    TempDir _dir;
};

// +3 dB: 501 (0x1F5) on scale 1000 and 1253 (0x4E5) on scale 2500, as in the conversion tests.
const std::string kPlus3 = " 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00000000 00000000 00000000 00000000";
// -2 dB: 1000·10^0.2 = 1584.9 gives 0x631, and 2500·10^0.2 = 3962.2 gives 0xF7A.
const std::string kMinus2 = " 00000631 00000631 00000F7A 00000F7A 00000000 00000000 00000000 00000000 00000000 00000000";
// -5 dB: 1000·10^0.5 = 3162.3 gives 0xC5A, and 2500·10^0.5 = 7905.7 gives 0x1EE2.
const std::string kMinus5 = " 00000C5A 00000C5A 00001EE2 00001EE2 00000000 00000000 00000000 00000000 00000000 00000000";
}  // namespace

TEST_F(iTunNORMTagFilesTest, CreatedThenRewrittenInPlaceThenReplacedThroughTheLibrary) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        fs::path p = make(f);
        const std::string audio = audioChecksum(p);
        const std::string before = mutagenDump(p);
        // Every fixture starts without any iTunNORM text, so step 1 has to create it.
        ASSERT_EQ(countMarkers(p), 0u);
        // Passed by reference; after a mapped find it holds the marker's offset in the file, as
        // step 2 checks.
        unsigned long hint = 0;

        // Without `create` a file without the text has no tag object.
        if (f.kind == Kind::mp3NoTag) {
            // With create false, the untagged MP3 gives NoTagSupportedException and all other
            // kinds give NoTagException.
            EXPECT_THROW(iTunNORMTag::instantiate(p, hint, true, false), iTunNORMTag::NoTagSupportedException);
        } else
            EXPECT_THROW(iTunNORMTag::instantiate(p, hint, true, false), iTunNORMTag::NoTagException);

        // 1. Created through the tag library.
        auto tag = iTunNORMTag::instantiate(p, hint, true, true);
        EXPECT_FALSE(tag->isMapped());
        EXPECT_FALSE(tag->tagExists());
        // A new tag starts from 0 dB on both scales: 1000 and 2500, with the other values zero.
        EXPECT_EQ(values(tag), (std::vector<int>{1000, 1000, 2500, 2500, 0, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(tag->simulateSetDBChange(0.0, nullptr)) << "a missing tag always needs writing";
        EXPECT_TRUE(tag->setDBChange(3.0, nullptr));
        EXPECT_TRUE(tag->tagExists());
        // The tag object is released before the outside tools read the file.
        tag.reset();
        expectTagged(p, f, kPlus3, audio, before, "created");

        // 2. Found in the mapped image and rewritten in place.
        const auto size = fs::file_size(p);
        hint = 0;
        tag = iTunNORMTag::instantiate(p, hint, true, false);
        EXPECT_TRUE(tag->isMapped());
        // The hint now points at the marker's bytes in the file.
        EXPECT_EQ(readFile(p).compare(hint, 8, "iTunNORM"), 0);
        EXPECT_EQ(values(tag), (std::vector<int>{501, 501, 1253, 1253, 0, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(tag->setDBChange(-2.0, nullptr));
        tag.reset();
        EXPECT_EQ(fs::file_size(p), size);
        expectTagged(p, f, kMinus2, audio, before, "rewritten in place");

        // 3. A text the mapped route cannot take (UTF-16 frame, MP4 data atom
        // of 107 bytes), written by mutagen: read and replaced by the library.
        std::string script =
            f.id3() ? "import sys, mutagen\nfrom mutagen.id3 import COMM\n"
                      "f = mutagen.File(sys.argv[1])\nf.tags.delall('COMM:iTunNORM:eng')\n"
                      "f.tags.add(COMM(encoding=1, lang='eng', desc='iTunNORM', text=' 000003e8 000003E8 000009c4 000009C4 00000000 00000000 00001234 00000000 00000000 00000000'))\n"
                      "f.save(v2_version=f.tags.version[1]) if f.tags.version[1] in (3, 4) else f.save()\n"
                    : "import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                      "f['" + kItemKey + "'] = [MP4FreeForm(b' 000003e8 000003E8 000009c4 000009C4 00000000 00000000 00001234 00000000 00000000 00000000 ')]\nf.save()\n";
        mustRun(python() + " -c " + quote(script) + " " + quote(p.string()) + " 2>&1");
        // mutagen's rewrite must leave the audio untouched, or the later checks would compare
        // against the wrong checksum.
        ASSERT_EQ(audioChecksum(p), audio);
        hint = 0;
        tag = iTunNORMTag::instantiate(p, hint, true, false);
        EXPECT_FALSE(tag->isMapped());
        EXPECT_TRUE(tag->tagExists());
        // Mixed-case hex is read, and 0x1234 comes back as value 6.
        EXPECT_EQ(values(tag), (std::vector<int>{1000, 1000, 2500, 2500, 0, 0, 0x1234, 0, 0, 0}));
        EXPECT_TRUE(tag->setDBChange(-5.0, nullptr));
        // The second call finds the values equal and writes nothing, returning false.
        EXPECT_FALSE(tag->setDBChange(-5.0, nullptr)) << "same values again: no write";
        tag.reset();
        expectTagged(p, f, kMinus5, audio, before, "replaced through the library");

        // And the next instantiation takes the mapped route again.
        tag = iTunNORMTag::instantiate(p, hint, false, false);
        EXPECT_TRUE(tag->isMapped());
        // 0xC5A is the first value of the -5 dB text written in step 3.
        EXPECT_EQ(values(tag)[0], 0xC5A);
    }
}

TEST_F(iTunNORMTagFilesTest, TagsWrittenByMutagenReadTheSameInEitherCase) {
    // Latin-1 frames and 106-byte data atoms are found in the mapped image;
    // UTF-16 frames and an item with one more character only by the library.
    for (const Fixture& f : {kFixtures[0], kFixtures[3], kFixtures[5]}) {
        for (std::string text : {" 0000abcd 000001f5 000004e5 000004e5 00000000 00000000 00007fff ffffffff 00000000 00000000",
                                 " 0000ABCD 000001F5 000004E5 000004E5 00000000 00000000 00007FFF FFFFFFFF 00000000 00000000"}) {
            // libraryOnly selects a UTF-16 frame for ID3 or a trailing space for MP4, the two
            // forms that only the library route finds.
            for (bool libraryOnly : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + text + (libraryOnly ? " library" : " mapped"));
                fs::path p = make(f);
                std::string script = f.id3()
                    ? "import sys, mutagen\nfrom mutagen.id3 import COMM\nf = mutagen.File(sys.argv[1])\n"
                      "f.tags.add(COMM(encoding=int(sys.argv[3]), lang='eng', desc='iTunNORM', text=sys.argv[2]))\n"
                      "f.save(v2_version=3)\n"
                    : "import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                      "f['" + kItemKey + "'] = [MP4FreeForm((sys.argv[2] + (' ' if sys.argv[3] == '1' else '')).encode())]\n"
                      "f.save()\n";
                // The text and the 0/1 flag reach the script as argv[2] and argv[3].
                mustRun(python() + " -c " + quote(script) + " " + quote(p.string()) + " " + quote(text) +
                        (libraryOnly ? " 1" : " 0") + " 2>&1");
                unsigned long hint = 0;
                auto tag = iTunNORMTag::instantiate(p, hint, false, false);
                EXPECT_EQ(tag->isMapped(), !libraryOnly);
                // FFFFFFFF reads back as -1, in either case of hex.
                EXPECT_EQ(values(tag), (std::vector<int>{0xABCD, 0x1F5, 0x4E5, 0x4E5, 0, 0, 0x7FFF, -1, 0, 0}));
                tag.reset();
                if (libraryOnly) {
                    // Kept values go back as they were, FFFFFFFF included.
                    tag = iTunNORMTag::instantiate(p, hint, true, false);
                    EXPECT_TRUE(tag->setDBChange(3.0, nullptr));
                    tag.reset();
                    EXPECT_EQ(exiftoolTexts(p), std::vector<std::string>{
                        " 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00000000 00000000 00000000 00000000"});
                }
            }
        }
    }
}

TEST_F(iTunNORMTagFilesTest, BadFilesGiveTheirExceptionAndStayIntact) {
    // v23.mp3 carries the 300 kB picture, so the first 2000 bytes end inside its ID3v2 tag.
    Fixture mp3 = kFixtures[0];
    fs::path good = make(mp3);
    std::string goodBytes = readFile(good);
    unsigned long hint = 0;

    // Cut off inside the ID3v2 tag: the tag claims more than the file holds.
    fs::path cut = _dir / "cut.mp3";
    writeFile(cut, goodBytes.substr(0, 2000));
    EXPECT_THROW(iTunNORMTag::instantiate(cut, hint, true, true), iTunNORMTag::DamagedFileException);
    // The exception leaves the truncated file byte for byte as written.
    EXPECT_EQ(readFile(cut), goodBytes.substr(0, 2000));

    // Cut off in the middle of the audio: the tag is intact and usable.
    fs::path half = _dir / "half.mp3";
    // Dropping the last 5000 bytes cuts only audio; the tag at the start stays whole.
    writeFile(half, goodBytes.substr(0, goodBytes.size() - 5000));
    std::string halfAudio = audioChecksum(half);
    auto tag = iTunNORMTag::instantiate(half, hint, true, true);
    EXPECT_TRUE(tag->setDBChange(3.0, nullptr));
    tag.reset();
    EXPECT_EQ(audioChecksum(half), halfAudio);
    EXPECT_EQ(exiftoolTexts(half), std::vector<std::string>{kPlus3});

    // A file that disappears between instantiation and writing.
    fs::path gone = _dir / "gone.mp3";
    writeFile(gone, goodBytes);
    tag = iTunNORMTag::instantiate(gone, hint, true, true);
    // The write must go by path through the library, so that the rename below makes the save fail.
    ASSERT_FALSE(tag->isMapped());
    fs::rename(gone, _dir / "elsewhere.mp3");
    EXPECT_THROW(tag->setDBChange(3.0, nullptr), iTunNORMTag::SaveErrorException);
    tag.reset();
    // The moved file keeps its bytes, and no new file appears under the old name.
    EXPECT_EQ(readFile(_dir / "elsewhere.mp3"), goodBytes);
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(iTunNORMTagFilesTest, FilesWithoutWritePermissionThrowSaveError) {
    // Root ignores permission bits; the immutable attribute stops it.
    fs::path p = make(kFixtures[5]);
    fs::path mapped = make(kFixtures[6]);
    {
        unsigned long hint = 0;
        auto tag = iTunNORMTag::instantiate(mapped, hint, true, true);
        // +1 dB gives 1000·10^-0.1 = 794.3, so the 794 checked below.
        ASSERT_TRUE(tag->setDBChange(1.0, nullptr));
    }
    bool root = ::geteuid() == 0;
    for (const fs::path& f : {p, mapped}) {
        if (root) {
            // Skips when chattr fails, since as root nothing else here stops a write.
            if (run("chattr +i " + quote(f.string()) + " 2>/dev/null").status != 0)
                GTEST_SKIP() << "running as root and chattr +i is not available here, so no file can be made "
                                "unwritable";
        } else {
            fs::permissions(f, fs::owner_read | fs::group_read | fs::others_read);
        }
    }
    std::string before = readFile(p), mappedBefore = readFile(mapped);
    unsigned long hint = 0;
    // No tag yet: the library route opens the file read-only and cannot save.
    auto tag = iTunNORMTag::instantiate(p, hint, true, true);
    EXPECT_THROW(tag->setDBChange(2.0, nullptr), iTunNORMTag::SaveErrorException);
    tag.reset();
    // With a tag: the writable mapping is refused; the library reads it but cannot save.
    tag = iTunNORMTag::instantiate(mapped, hint, true, false);
    EXPECT_FALSE(tag->isMapped());
    EXPECT_EQ(values(tag)[0], 794);
    EXPECT_THROW(tag->setDBChange(2.0, nullptr), iTunNORMTag::SaveErrorException);
    tag.reset();
    // Reading alone still works, through the mapping.
    tag = iTunNORMTag::instantiate(mapped, hint, false, false);
    EXPECT_TRUE(tag->isMapped());
    tag.reset();
    // The immutable attribute must come off, or TempDir could not remove the files.
    for (const fs::path& f : {p, mapped})
        if (root)
            run("chattr -i " + quote(f.string()));
    EXPECT_EQ(readFile(p), before);
    EXPECT_EQ(readFile(mapped), mappedBefore);
}

TEST_F(iTunNORMTagFilesTest, FilesWithoutReadPermissionThrowFileOpen) {
    fs::path p = make(kFixtures[0]);
    ::chmod(_dir.path().c_str(), 0755);
    ::chmod(p.c_str(), 0);
    // Root reads anything, so the check runs in a child that gives up root.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is set before the user, because after setuid a process that is no longer root
        // cannot change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        int code = 1;
        try {
            unsigned long hint = 0;
            // With create true, opening fails already for lack of read permission.
            iTunNORMTag::instantiate(p, hint, false, true);
        } catch (const MemoryMappable::FileOpenException&) {
            code = 0;
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(p.c_str(), 0644);
    // A child killed by a signal has no exit code, so the codes below are read only after this
    // check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no exception, 2: another exception";
}
