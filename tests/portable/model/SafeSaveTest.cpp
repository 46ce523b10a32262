/*
 * Tests SafeSave, which saves data to a temporary file named after the target and then puts it in
 * place, so a failed or interrupted save leaves the previous contents intact. Most tests call the
 * static saveData, and some drive a SafeSave object through construction, write, end and
 * destruction. Write and sync failures are injected through the static testing setters, using the
 * global counters below that the test and failingWrite share. TearDown clears both hooks so that
 * later tests use the real calls. The last test forks a child that saves in a loop and kills it at
 * random moments.
 */
#include "portable/model/SafeSave.h"

#include "ModelTestSupport.h"

#include "keloCore/Data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh, uniquely named folder under /tmp; mkdtemp rewrites the XXXXXX in place,
// which is why the template is a writable array and not a string literal.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/sonello-safesave-XXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

using modeltest::readFile;
using modeltest::writeFile;

// Builds the Data from the string's size rather than stopping at a terminator, so every byte of
// the 10000-byte and 512 KiB test strings is passed.
kelo::Data data(const std::string& s) { return kelo::Data(s.data(), s.size()); }

// Injected failures: the n-th write call (counting from 1) fails with the
// error; earlier calls write at most `chunk` bytes.
int gWriteCalls = 0;
// Zero means no call fails: gWriteCalls is incremented before the comparison, so it is at least 1
// and never equals 0.
int gFailingCall = 0;
int gFailingErrno = ENOSPC;
// Zero means each write is passed the full length; a nonzero value forces short writes, so
// SafeSave has to loop to finish.
size_t gChunk = 0;

ssize_t failingWrite(int fd, const void* bytes, size_t length) {
    ++gWriteCalls;
    if (gWriteCalls == gFailingCall) {
        // An errno of zero selects the no-progress case, and the test expects SafeSave to treat a
        // zero return as a failure rather than retry forever.
        if (gFailingErrno == 0) return 0;  // a write that makes no progress
        errno = gFailingErrno;
        return -1;
    }
    // With the 1000-byte chunk and the 10000-byte payload, calls 1 and 2 each write 1000 bytes and
    // call 3 fails with EIO, so the failure comes after partial data is already on disk.
    return ::write(fd, bytes, gChunk ? std::min(length, gChunk) : length);
}

// Every sync fails, so a save whose writes all succeed can still fail at the flush step.
int failingSync(int) {
    errno = EIO;
    return -1;
}

class SafeSaveTest : public ::testing::Test {
protected:
    // Passing nullptr restores the real functions; the save at the end of the failure test relies
    // on this to succeed.
    void TearDown() override {
        SafeSave::setWriteFunctionForTesting(nullptr);
        SafeSave::setSyncFunctionForTesting(nullptr);
    }
    TempDir dir;
};

TEST_F(SafeSaveTest, WritesNewFileAndReplacesExistingOneWithoutLeavingTemporaryFile) {
    fs::path target = dir.path / "state.plist";
    ASSERT_TRUE(SafeSave::saveData(target, data("first")));
    EXPECT_EQ(readFile(target), "first");
    ASSERT_TRUE(SafeSave::saveData(target, data("second, longer")));
    EXPECT_EQ(readFile(target), "second, longer");
    // A successful save leaves no temporary file behind, and the temporary name is the target name
    // with ".tmp" appended.
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(target)));
    EXPECT_EQ(SafeSave::temporaryPathFor(target), dir.path / "state.plist.tmp");
}

TEST_F(SafeSaveTest, BeginningRemovesLeftoverTemporaryFile) {
    fs::path target = dir.path / "state.plist";
    writeFile(target, "good");
    writeFile(SafeSave::temporaryPathFor(target), "partial from a crash");
    {
        SafeSave save(target);
        // Constructing the SafeSave already removed the stale temporary file.
        EXPECT_FALSE(fs::exists(save.temporaryPath()));
        // Ending without a written temporary file puts nothing in place.
        EXPECT_FALSE(save.end());
    }
    EXPECT_EQ(readFile(target), "good");
}

TEST_F(SafeSaveTest, AbandonedSaveLeavesTargetAndRemovesTemporaryFile) {
    fs::path target = dir.path / "state.plist";
    writeFile(target, "good");
    {
        SafeSave save(target);
        // The write succeeds, but end is never called, so the destructor has to discard the
        // temporary file.
        ASSERT_TRUE(save.write(data("never put in place")));
        EXPECT_TRUE(fs::exists(save.temporaryPath()));
    }
    // The target keeps its old contents because nothing was put in place.
    EXPECT_EQ(readFile(target), "good");
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(target)));
}

// A full disk or an I/O error while writing or flushing the temporary file:
// the good file stays, the temporary file goes, failure is reported, and a
// later save succeeds.
TEST_F(SafeSaveTest, InjectedWriteFailuresKeepTheExistingFile) {
    // failingCall and error feed gFailingCall and gFailingErrno, chunk feeds gChunk, and failSync
    // installs failingSync.
    struct Case {
        const char* name;
        int failingCall;
        int error;
        size_t chunk;
        bool failSync;
    };
    const Case cases[] = {
        {"first write fails (disk full)", 1, ENOSPC, 0, false},
        {"write fails after partial writes", 3, EIO, 1000, false},
        {"write makes no progress", 2, 0, 500, false},
        {"flush to disk fails", 0, 0, 0, true},
    };
    // The payload is large enough that the chunked cases need several write calls before the
    // injected failure.
    const std::string big(10000, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure is tried against an existing good file and against a target that does not
        // exist yet.
        for (bool existing : {true, false}) {
            fs::path target = dir.path / (existing ? "existing.plist" : "new.plist");
            // Removing a file that is not there only returns false, so the new-file run starts
            // without a target.
            fs::remove(target);
            if (existing) writeFile(target, "good old contents");
            // The call counter is reset for every run; otherwise the failing call number would
            // refer to writes from earlier runs.
            gWriteCalls = 0;
            gFailingCall = c.failingCall;
            gFailingErrno = c.error;
            gChunk = c.chunk;
            SafeSave::setWriteFunctionForTesting(failingWrite);
            // In the sync case, failingCall is 0, so every write succeeds and only the flush
            // fails.
            SafeSave::setSyncFunctionForTesting(c.failSync ? failingSync : nullptr);

            {
                SafeSave save(target);
                EXPECT_FALSE(save.write(data(big)));
                // After a failed write, end must also report failure instead of putting the
                // partial file in place.
                EXPECT_FALSE(save.end());
                EXPECT_FALSE(fs::exists(save.temporaryPath()));
            }
            if (existing) {
                EXPECT_EQ(readFile(target), "good old contents");
            } else
                EXPECT_FALSE(fs::exists(target));

            SafeSave::setWriteFunctionForTesting(nullptr);
            SafeSave::setSyncFunctionForTesting(nullptr);
            // With the real functions back, a normal save of the same payload succeeds, so the
            // failure left nothing behind that blocks later saves.
            ASSERT_TRUE(SafeSave::saveData(target, data(big)));
            EXPECT_EQ(readFile(target), big);
        }
    }
}

TEST_F(SafeSaveTest, MissingFolderIsReportedAsFailure) {
    fs::path target = dir.path / "no such folder" / "state.plist";
    // A missing parent folder is not created; the save simply fails.
    EXPECT_FALSE(SafeSave::saveData(target, data("x")));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SafeSaveTest, NullDataIsNotWritten) {
    fs::path target = dir.path / "state.plist";
    writeFile(target, "good");
    // A default-constructed Data is null; saveData refuses it and keeps the existing file.
    EXPECT_FALSE(SafeSave::saveData(target, kelo::Data()));
    EXPECT_EQ(readFile(target), "good");
}

// A folder at the target is never replaced; links are written through.
TEST_F(SafeSaveTest, RefusesAFolderAtTheTargetAndWritesThroughLinks) {
    fs::path folder = dir.path / "folder.plist";
    fs::create_directories(folder / "inner");
    writeFile(folder / "inner" / "file", "x");
    // The save fails, the folder and its contents are untouched, and no temporary file is left
    // beside it.
    EXPECT_FALSE(SafeSave::saveData(folder, data("now a file")));
    EXPECT_EQ(readFile(folder / "inner" / "file"), "x");
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(folder)));

    fs::path real = dir.path / "real.plist";
    writeFile(real, "old");
    fs::path link = dir.path / "link.plist";
    // The relative link target is resolved from the link's own folder, so it names real.plist.
    fs::create_symlink(real.filename(), link);
    // The link stays a link, and the file it names receives the new contents.
    ASSERT_TRUE(SafeSave::saveData(link, data("through")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(real), "through");

    fs::path dangling = dir.path / "dangling.plist";
    fs::create_symlink(dir.path / "nowhere", dangling);
    // For a dangling link, the save creates the file the link points to.
    ASSERT_TRUE(SafeSave::saveData(dangling, data("real file")));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readFile(dir.path / "nowhere"), "real file");

    fs::path loop = dir.path / "loop.plist";
    // A link to itself cannot be resolved; the save still succeeds and the path ends up readable
    // with the new contents.
    fs::create_symlink(loop, loop);
    ASSERT_TRUE(SafeSave::saveData(loop, data("no loop")));
    EXPECT_EQ(readFile(loop), "no loop");
    EXPECT_FALSE(fs::exists(SafeSave::temporaryPathFor(loop)));
}

TEST_F(SafeSaveTest, SafeLoadFallsBackToTemporaryFileOnlyWhenTargetIsMissing) {
    fs::path target = dir.path / "prefs.plist";
    fs::path temporary = SafeSave::temporaryPathFor(target);
    // When neither file exists, SafeLoad returns the target; the temporary file is chosen only
    // when it exists and the target does not.
    EXPECT_EQ(SafeLoad(target), target);  // neither exists
    writeFile(temporary, "t");
    EXPECT_EQ(SafeLoad(target), temporary);
    writeFile(target, "p");
    EXPECT_EQ(SafeLoad(target), target);
}

TEST_F(SafeSaveTest, LegacyFileIsMovedOnlyWhenNothingIsAtTheNewPath) {
    fs::path legacy = dir.path / "old.plist";
    fs::path current = dir.path / "sub" / "new.plist";
    fs::create_directories(current.parent_path());

    writeFile(legacy, "legacy");
    // The legacy file is moved to the new path because nothing is there yet.
    EXPECT_TRUE(MigrateFileFromLegacyPath(current, legacy));
    EXPECT_EQ(readFile(current), "legacy");
    EXPECT_FALSE(fs::exists(legacy));

    writeFile(legacy, "older");
    // The call still returns true when the new path is taken, but it leaves both files as they
    // are.
    EXPECT_TRUE(MigrateFileFromLegacyPath(current, legacy));
    EXPECT_EQ(readFile(current), "legacy");
    EXPECT_EQ(readFile(legacy), "older");

    // Nothing to move.
    fs::remove(legacy);
    // When there is no legacy file, the call returns true and creates nothing.
    EXPECT_TRUE(MigrateFileFromLegacyPath(dir.path / "other.plist", legacy));
    EXPECT_FALSE(fs::exists(dir.path / "other.plist"));
}

// A process killed while it saves never leaves a half-written file: after
// every kill the file holds one of the two complete contents.
TEST_F(SafeSaveTest, KilledWriterNeverLeavesPartialFile) {
    fs::path target = dir.path / "state.plist";
    // Sizes of 512 KiB and 256 KiB make each save take long enough that the kill usually lands
    // mid-save.
    const std::string a(512 << 10, 'a');
    const std::string b(256 << 10, 'b');
    // The target starts out complete, so every round has a whole file to check.
    ASSERT_TRUE(SafeSave::saveData(target, data(a)));
    // The fixed seed makes the sleep times, and so the kill moments, the same on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 25; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child alternates b and a forever and never returns into the test framework; only
            // SIGKILL ends it.
            for (int i = 0;; ++i) SafeSave::saveData(target, data(i % 2 ? a : b));
        }
        // The child is killed after a random 1 to 40 ms.
        usleep(std::uniform_int_distribution<int>(1000, 40000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string contents = readFile(target);
        // Any mix or truncation of the two contents would match neither string.
        ASSERT_TRUE(contents == a || contents == b) << "round " << round << ": " << contents.size() << " bytes";
    }
}

}  // namespace
