// SONELLO_SLOW_TEST
// No fault and no kill during a tag or comment write damages a file: each
// step of the rewrite (every write, flush, length change, reservation and the
// rename) is made to fail, to write short, or to end the process, over MP3,
// M4A and AIFF files of every layout and both write routes; the file is then
// byte for byte as it was, or completely rewritten with the same audio.
#include "portable/analysis/AVAudioDecoder.h"
#include "portable/library/FileComment.h"
#include "portable/soundcheck/AudioPacketDigest.h"
#include "portable/soundcheck/FileFaultInjection.h"
#include "portable/soundcheck/SafeFileReplacement.h"
#include "portable/soundcheck/TagLibFiles.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include "TagFixtures.h"

#include "keloCore/String.h"

#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tagfixtures;
using Step = FileFaultInjection::Step;

namespace {

// The fault to inject: at the `at`-th step of kind `step` (counted from 1).
struct Fault {
    Step step = Step::Write;
    int at = 0;
    int error = 0;
    long shortWrite = -1;
    bool kill = false;
};
Fault gFault;
std::atomic<int> gSeen{0};
std::atomic<bool> gHit{false};

FileFaultInjection::Outcome injected(Step step) {
    if (step != gFault.step || ++gSeen != gFault.at)
        return {};
    gHit = true;
    if (gFault.kill)
        ::_exit(77);
    return {gFault.error, gFault.shortWrite};
}

struct Layout {
    const char* name;
    const char* file;
    std::function<void(const fs::path& dir, const fs::path&)> make;
};

// Gives an MP3 an ID3v2 tag of the library's own making (with its padding).
void tagWithPadding(const fs::path& p) {
    TagLib::MPEG::File file(p.c_str(), false);
    file.ID3v2Tag(true)->setTitle("padded");
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2));
}

const Layout kLayouts[] = {
    {"mp3 untagged", "a.mp3", [](const fs::path& d, const fs::path& p) { makeMp3(d, p); }},
    {"mp3 tag with padding", "a.mp3",
     [](const fs::path& d, const fs::path& p) {
         makeMp3(d, p);
         tagWithPadding(p);
     }},
    {"mp3 tag without padding", "a.mp3",
     [](const fs::path& d, const fs::path& p) {
         makeWav(d / "s.wav");
         mustRun("ffmpeg -v error -y -i " + quote((d / "s.wav").string()) +
                 " -c:a libmp3lame -id3v2_version 3 -metadata title=bare " + quote(p.string()) + " 2>&1");
     }},
    {"m4a moov first", "a.m4a", [](const fs::path&, const fs::path& p) { makeM4a(p, "aac", true); }},
    {"m4a moov last", "a.m4a", [](const fs::path&, const fs::path& p) { makeM4a(p, "aac", false); }},
    {"aiff without id3", "a.aiff", [](const fs::path&, const fs::path& p) { makeAiff(p); }},
    {"aiff with id3", "a.aiff",
     [](const fs::path&, const fs::path& p) {
         makeAiff(p);
         ASSERT_TRUE(FileComment::write(std::filesystem::path(p.string()), kelo::String("before")));
     }},
};

enum class Route { Tag, Comment };

// One write through a route: true when it reported success.
bool writeThrough(Route route, const fs::path& p) {
    if (route == Route::Comment)
        return FileComment::write(std::filesystem::path(p.string()), kelo::String(std::string(3000, 'x').c_str()));
    try {
        unsigned long hint = 0;
        auto tag = iTunNORMTag::instantiate(p, hint, true, true);
        return tag->setDBChange(3.0, nullptr);
    } catch (const iTunNORMTag::iTunNORMTagException&) {
        return false;
    }
}

// What the write leaves when it succeeds: the new value or comment is there.
bool carriesTheWrite(Route route, const fs::path& p) {
    if (route == Route::Comment) {
        kelo::String comment;
        return FileComment::read(std::filesystem::path(p.string()), comment) &&
               comment.length() == 3000;
    }
    unsigned long hint = 0;
    try {
        auto tag = iTunNORMTag::instantiate(p, hint, false, false);
        int values[iTunNORMTag::valueCount];
        tag->getValues(values);
        return values[0] == 501;
    } catch (const iTunNORMTag::iTunNORMTagException&) {
        return false;
    }
}

// The folder holds only the file: no working copy was left behind.
size_t entriesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class SafeFileReplacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "lame", "ffmpeg"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    }
    void TearDown() override { FileFaultInjection::remove(); }

    // A fresh folder holding one file of `layout`.
    fs::path fresh(const Layout& layout, const std::string& folder) {
        const fs::path dir = _dir / folder;
        fs::create_directories(dir);
        const fs::path p = dir / layout.file;
        layout.make(_dir.path(), p);
        fs::remove(_dir / "s.wav");
        return p;
    }
    TempDir _dir;
};

// Every failing step of every write leaves the file as it was, reports the
// failure, and leaves no working copy; without a fault the write succeeds
// and keeps the audio.
TEST_F(SafeFileReplacementTest, EveryFailingStepLeavesTheFileAsItWasAndIsReported) {
    struct Kind {
        const char* name;
        Step step;
        int error;
        long shortWrite;
    };
    const Kind kinds[] = {
        {"ENOSPC on write", Step::Write, ENOSPC, -1}, {"EDQUOT on write", Step::Write, EDQUOT, -1},
        {"short write", Step::Write, 0, 7},           {"EIO on flush", Step::Flush, EIO, -1},
        {"EROFS on rename", Step::Rename, EROFS, -1},
    };
    int folder = 0;
    for (const Layout& layout : kLayouts) {
        for (Route route : {Route::Tag, Route::Comment}) {
            SCOPED_TRACE(std::string(layout.name) + (route == Route::Tag ? " / tag" : " / comment"));
            const fs::path p = fresh(layout, "f" + std::to_string(folder++));
            const std::string before = readFile(p);
            const std::string audio = audioChecksum(p);
            for (const Kind& kind : kinds) {
                SCOPED_TRACE(kind.name);
                // A short write is followed by one that takes nothing: the
                // step after it fails as a full disk does.
                for (int at = 1;; ++at) {
                    SCOPED_TRACE(at);
                    gFault = Fault{kind.step, at, kind.error, kind.shortWrite, false};
                    gSeen = 0;
                    gHit = false;
                    FileFaultInjection::install(injected);
                    const bool reported = writeThrough(route, p);
                    FileFaultInjection::remove();
                    if (!gHit) {
                        // The fault came after the last such step: the write is done.
                        ASSERT_TRUE(reported);
                        break;
                    }
                    if (kind.shortWrite >= 0 && reported) {
                        // A short write that the writer completed with more writes.
                        EXPECT_TRUE(carriesTheWrite(route, p));
                        writeFile(p, before);
                        continue;
                    }
                    ASSERT_FALSE(reported);
                    ASSERT_EQ(readFile(p), before);
                    ASSERT_EQ(entriesIn(p.parent_path()), 1u);
                    ASSERT_LT(at, 200) << "the fault never stops being hit";
                }
                EXPECT_TRUE(carriesTheWrite(route, p));
                EXPECT_EQ(audioChecksum(p), audio);
                EXPECT_EQ(entriesIn(p.parent_path()), 1u);
                writeFile(p, before);
            }
        }
    }
}

// A process ended at any step of a write leaves either the file as it was or
// the complete new file, never something between.
TEST_F(SafeFileReplacementTest, AKillAtAnyStepLeavesTheOldOrTheNewFile) {
    int folder = 0;
    for (const Layout& layout : kLayouts) {
        for (Route route : {Route::Tag, Route::Comment}) {
            SCOPED_TRACE(std::string(layout.name) + (route == Route::Tag ? " / tag" : " / comment"));
            const fs::path p = fresh(layout, "k" + std::to_string(folder++));
            const std::string before = readFile(p);
            const std::string audio = audioChecksum(p);
            for (Step step : {Step::Write, Step::Flush, Step::Rename}) {
                for (int at = 1; at < 200; ++at) {
                    SCOPED_TRACE(static_cast<int>(step) * 1000 + at);
                    writeFile(p, before);
                    gFault = Fault{step, at, 0, -1, true};
                    gSeen = 0;
                    const pid_t child = ::fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        FileFaultInjection::install(injected);
                        ::_exit(writeThrough(route, p) ? 0 : 1);
                    }
                    int status = 0;
                    ASSERT_EQ(::waitpid(child, &status, 0), child);
                    ASSERT_TRUE(WIFEXITED(status));
                    const std::string after = readFile(p);
                    if (WEXITSTATUS(status) != 77) {
                        // Not reached: the write finished before the step.
                        ASSERT_EQ(WEXITSTATUS(status), 0);
                        EXPECT_TRUE(carriesTheWrite(route, p));
                        break;
                    }
                    if (after != before) {
                        EXPECT_TRUE(carriesTheWrite(route, p));
                        EXPECT_EQ(audioChecksum(p), audio);
                    }
                    // A kill leaves the working copy; remove it for the next round.
                    for (fs::directory_iterator it(p.parent_path()), end; it != end; ++it)
                        if (it->path() != p) fs::remove(it->path());
                }
            }
        }
    }
}

// A file with a second name is rewritten in place: both names show the new
// tag, the inode stays; a full disk at the reservation leaves it untouched.
TEST_F(SafeFileReplacementTest, AHardLinkedFileIsRewrittenInPlaceAfterItsSpaceIsReserved) {
    const fs::path p = fresh(kLayouts[0], "h");
    const fs::path other = p.parent_path() / "other.mp3";
    fs::create_hard_link(p, other);
    const std::string before = readFile(p);
    struct stat st0;
    ASSERT_EQ(::stat(p.c_str(), &st0), 0);

    gFault = Fault{Step::Reserve, 1, ENOSPC, -1, false};
    gSeen = 0;
    FileFaultInjection::install(injected);
    EXPECT_FALSE(writeThrough(Route::Tag, p));
    FileFaultInjection::remove();
    EXPECT_EQ(readFile(p), before);
    EXPECT_EQ(entriesIn(p.parent_path()), 2u);

    const std::string audio = audioChecksum(p);
    ASSERT_TRUE(writeThrough(Route::Tag, p));
    struct stat st1;
    ASSERT_EQ(::stat(p.c_str(), &st1), 0);
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(st1.st_nlink, 2u);
    EXPECT_TRUE(carriesTheWrite(Route::Tag, other));
    EXPECT_EQ(audioChecksum(other), audio);
    EXPECT_EQ(entriesIn(p.parent_path()), 2u);
}

// The replaced file keeps mode, owner, group and extended attributes; a link
// to it stays a link and its target is what is rewritten.
TEST_F(SafeFileReplacementTest, TheNewFileKeepsModeOwnerAttributesAndLinks) {
    const fs::path p = fresh(kLayouts[3], "m");
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(p.c_str(), 1234, 5678), 0);
    }
    const bool xattrs = ::setxattr(p.c_str(), "user.origin", "kept", 4, 0) == 0;
    const fs::path link = p.parent_path() / "link.m4a";
    fs::create_symlink(p.filename(), link);

    ASSERT_TRUE(writeThrough(Route::Tag, link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(carriesTheWrite(Route::Tag, p));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(p.c_str(), "user.origin", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
}

// The check compares the audio packets: a changed audio byte, a file cut
// short or a changed file under the writer fails the commit.
TEST_F(SafeFileReplacementTest, TheCheckRefusesChangedAudioAndAFileChangedMeanwhile) {
    for (const Layout& layout : {kLayouts[0], kLayouts[4], kLayouts[5]}) {
        SCOPED_TRACE(layout.name);
        const fs::path p = fresh(layout, std::string("c") + layout.file + std::to_string(&layout - kLayouts));
        const std::string before = readFile(p);
        std::string reason;
        EXPECT_TRUE(SafeFileReplacement::sameAudio(p.string(), p.string(), reason)) << reason;
        {
            SafeFileReplacement replacement(p.string());
            std::string bytes = readFile(replacement.workingPath());
            bytes[bytes.size() * 2 / 3] ^= 0x55;
            writeFile(replacement.workingPath(), bytes);
            EXPECT_THROW(replacement.commit(), SafeFileReplacement::Failure);
        }
        {
            SafeFileReplacement replacement(p.string());
            ASSERT_EQ(::truncate(replacement.workingPath().c_str(), static_cast<off_t>(before.size() / 2)), 0);
            EXPECT_THROW(replacement.commit(), SafeFileReplacement::Failure);
        }
        EXPECT_EQ(readFile(p), before);
        EXPECT_EQ(entriesIn(p.parent_path()), 1u);
        {
            SafeFileReplacement replacement(p.string());
            writeFile(p, before + "x");
            EXPECT_THROW(replacement.commit(), SafeFileReplacement::Failure);
        }
        EXPECT_EQ(readFile(p), before + "x");
        EXPECT_EQ(entriesIn(p.parent_path()), 1u);
    }
}

// Reading a file for its loudness leaves the digest of its audio, so that
// the check of its rewrite reads only the new copy. That digest must be the
// one the check itself would read (or the check would read the file again
// each time), must belong to the file only as it was read, and must not
// let changed audio through.
TEST_F(SafeFileReplacementTest, TheDigestLeftByTheAnalysisIsTheCheckOwnAndNeverLetsChangedAudioThrough) {
    AVAudioDecoder::globalInitialize();
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const fs::path p = fresh(layout, std::string("d") + std::to_string(&layout - kLayouts));
        const std::string before = readFile(p);
        // Written anew, so that no digest of the file's making is kept.
        ::usleep(2000);
        writeFile(p, before);
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_FALSE(AudioPacketDigest::find(st).has_value());

        AVAudioDecoder decoder;
        decoder.init(p, 0);
        std::vector<float> left(4096), right(4096);
        unsigned int count = 0;
        while (decoder.getSamples(left.data(), right.data(), 4096, &count)) {
        }
        decoder.cleanup();
        const std::optional<AudioPacketDigest> kept = AudioPacketDigest::find(st);
        ASSERT_TRUE(kept.has_value());
        std::string reason;
        const std::optional<AudioPacketDigest> read = AudioPacketDigest::read(p.string(), reason);
        ASSERT_TRUE(read.has_value()) << reason;
        EXPECT_TRUE(*kept == *read);
        EXPECT_GT(kept->packets(), 10u);

        {
            SafeFileReplacement replacement(p.string());
            std::string bytes = readFile(replacement.workingPath());
            bytes[bytes.size() * 2 / 3] ^= 0x55;
            writeFile(replacement.workingPath(), bytes);
            EXPECT_THROW(replacement.commit(), SafeFileReplacement::Failure);
        }
        EXPECT_EQ(readFile(p), before);

        // The same bytes written again are another file to the digest: its
        // times changed, so nothing is taken on trust.
        ::usleep(2000);
        writeFile(p, before);
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_FALSE(AudioPacketDigest::find(st).has_value());
    }
}

// A process killed (SIGKILL) in the middle of a write leaves its working copy
// beside the file; the next write removes it, and only it: names that are not
// ours, a copy of a file that does not exist, a hard link to the file and a
// copy a live writer holds all stay.
TEST_F(SafeFileReplacementTest, AWorkingCopyLeftByAKillIsRemovedByTheNextRun) {
    for (Route route : {Route::Tag, Route::Comment}) {
        SCOPED_TRACE(route == Route::Tag ? "tag" : "comment");
        const fs::path p = fresh(kLayouts[0], route == Route::Tag ? "lt" : "lc");
        const fs::path dir = p.parent_path();
        const std::string before = readFile(p);

        // Killed at its second write: the copy is half made.
        gFault = Fault{Step::Write, 2, 0, -1, false};
        gSeen = 0;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileFaultInjection::install([](Step step) -> FileFaultInjection::Outcome {
                if (step == gFault.step && ++gSeen == gFault.at)
                    ::kill(::getpid(), SIGKILL);
                return {};
            });
            ::_exit(writeThrough(route, p) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_EQ(readFile(p), before);
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path() != p) left.push_back(entry.path());
        ASSERT_EQ(left.size(), 1u);
        const std::string leftName = left[0].filename().string();
        ASSERT_EQ(leftName.rfind(".a.mp3.", 0), 0u) << leftName;
        ASSERT_EQ(leftName.size(), std::string(".a.mp3.XXXXXX").size());

        // Look-alikes that are not a leftover of ours.
        const std::vector<std::string> kept = {".a.mp3.notours", ".a.mp3.ABC12", ".b.mp3.ABC123", "a.mp3.ABC123",
                                               ".a.mp3.HELD01"};
        for (const std::string& name : kept) writeFile(dir / name, "not ours");
        fs::create_directory(dir / ".a.mp3.DIR001");
        const int held = ::open((dir / ".a.mp3.HELD01").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a running writer holds its copy

        // The next run, a new process, writes the file.
        const pid_t next = ::fork();
        ASSERT_GE(next, 0);
        if (next == 0) ::_exit(writeThrough(route, p) ? 0 : 1);
        ASSERT_EQ(::waitpid(next, &status, 0), next);
        ::close(held);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(carriesTheWrite(route, p));
        EXPECT_FALSE(fs::exists(left[0]));
        for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_TRUE(fs::is_directory(dir / ".a.mp3.DIR001"));
        EXPECT_EQ(entriesIn(dir), 1u + kept.size() + 1u);
    }

    // A working copy that is a second name of the file itself stays, and so
    // does the file's content.
    const fs::path p = fresh(kLayouts[0], "ll");
    const fs::path link = p.parent_path() / ".a.mp3.LINK01";
    fs::create_hard_link(p, link);
    SafeFileReplacement::removeLeftovers(p.string());
    EXPECT_TRUE(fs::exists(link));
    EXPECT_EQ(readFile(link), readFile(p));
}

}  // namespace
