// SONELLO_THREADED_TEST: every thread reads through a ring of its own.
#include "linux/platformwrapper/FileReadRing.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

namespace {
// Fixture that skips every test when FileReadRing::available() is false, and otherwise gives each
// test a fresh, uniquely named temporary folder that TearDown removes.
class FileReadRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before the folder is made, so a skipped test leaves _dir empty, which is why
        // TearDown tests it before removing anything.
        if (!FileReadRing::available())
            GTEST_SKIP() << "this kernel (or its policy) offers no io_uring; the ordinary calls serve";
        _dir = fs::temp_directory_path() / fs::unique_path("sonello-ring-%%%%-%%%%");
        fs::create_directories(_dir);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        boost::system::error_code ec;
        if (!_dir.empty())
            fs::remove_all(_dir, ec);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = _dir / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete on disk before its path is returned.
        std::ofstream(p.string(), std::ios::binary) << bytes;
        return p;
    }
    static int openDescriptors() {
        int n = 0;
        // Counts every entry of /proc/self/fd, including "." and ".." and the descriptor opendir
        // holds itself; the number is only used for a before-and-after comparison, where those
        // extras cancel out.
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (::readdir(d))
                ++n;
            ::closedir(d);
        }
        return n;
    }
    // True when some process has the FIFO open for reading.
    static bool fifoHasReader(const fs::path& fifo) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        // Opening a FIFO write-only with O_NONBLOCK fails with ENXIO when no reader has it open,
        // so success or any other error is taken to mean a reader exists.
        return fd >= 0 || errno != ENXIO;
    }
    fs::path _dir;
};
}  // namespace

TEST_F(FileReadRingTest, AnswersOnlyAFullReadAndLeavesEverythingElseToTheOrdinaryCalls) {
    fs::path p = write("a.bin", "hello world");
    fs::create_directory(_dir / "folder");
    ASSERT_EQ(::mkfifo((_dir / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        int64_t offset;
        size_t length;
        long expected;
        const char* bytes;
    };
    // Only a read that fills the whole length counts: running past the end (6 + 6 = 12 > 11),
    // starting at the end, a negative offset, a zero length, a missing path, a folder and a FIFO
    // all give notRead.
    const Case cases[] = {
        {p, 0, 11, 11, "hello world"},
        {p, 6, 3, 3, "wor"},
        {p, 6, 6, FileReadRing::notRead, ""},  // one byte short: the end of the file
        {p, 11, 1, FileReadRing::notRead, ""},
        {p, -1, 1, FileReadRing::notRead, ""},
        {p, 0, 0, FileReadRing::notRead, ""},
        {_dir / "missing.bin", 0, 4, FileReadRing::notRead, ""},
        {_dir / "folder", 0, 4, FileReadRing::notRead, ""},
        {_dir / "fifo", 0, 4, FileReadRing::notRead, ""},
    };
    // Twice: a case that ends the chain early must leave the ring as good as new.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.filename().string() + " at " + std::to_string(c.offset) + ", round " +
                         std::to_string(round));
            // Zeroed and 32 bytes, more than the largest length (11), so a failed read leaves
            // nothing stale to compare.
            char buffer[32] = {};
            const long got = FileReadRing::readExactly(c.path.c_str(), c.offset, buffer, c.length);
            EXPECT_EQ(got, c.expected);
            // On notRead the buffer contents are not checked at all.
            if (got > 0) {
                EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), c.bytes);
            }
        }
    }
}

TEST_F(FileReadRingTest, AFifoIsNeitherReadNorKeptOpen) {
    fs::path fifo = _dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Bytes waiting in the FIFO stay there for whoever reads it.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string waiting(200, 'q');
    ASSERT_EQ(::write(writer, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
    char buffer[100];
    // notRead here, with the read below still finding all 200 bytes, shows that readExactly took
    // nothing out of the FIFO.
    EXPECT_EQ(FileReadRing::readExactly(fifo.c_str(), 0, buffer, sizeof buffer), FileReadRing::notRead);
    char drained[300];
    EXPECT_EQ(::read(reader, drained, sizeof drained), static_cast<ssize_t>(waiting.size()));
    ::close(writer);
    ::close(reader);
    // Nobody may hold it open afterwards, the ring included.
    EXPECT_EQ(FileReadRing::readExactly(fifo.c_str(), 0, buffer, sizeof buffer), FileReadRing::notRead);
    // Checked after both of the test's own descriptors are closed, so any reader left would have
    // to be one that readExactly kept open.
    EXPECT_FALSE(fifoHasReader(fifo));
}

TEST_F(FileReadRingTest, ThreadsReadAtOnceAndTheirRingsCloseWithThem) {
    const std::string bytes(4096, 'x');
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(write("f" + std::to_string(i), bytes.substr(0, 1000) + std::to_string(i) + bytes));
    // Taken before any thread starts, so every descriptor the threads open, rings included, must
    // be closed again by the time they are joined.
    const int before = openDescriptors();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // A new thread reads without a ring at first (it would not pay
            // for itself over a few reads), then through its own.
            char buffer[8];
            for (int round = 0; round < 400; ++round) {
                // Rotating by thread and round puts the four threads on different files at the
                // same moment.
                const fs::path& p = files[static_cast<size_t>((t + round) % 4)];
                buffer[0] = 0;
                long got = FileReadRing::readExactly(p.c_str(), 1000, buffer, 1);
                // A read of one byte must return the file's digit; notRead is tolerated only in
                // the first 200 rounds, while a thread may still read without a ring; any other
                // result counts as wrong.
                if (got == 1 ? buffer[0] != p.filename().string()[1] : got != FileReadRing::notRead || round >= 200)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(openDescriptors(), before) << "a ring or a file outlived its thread";
}

TEST_F(FileReadRingTest, AForkedChildReadsWithItsOwnRingAndLeavesTheParentsAlone) {
    fs::path p = write("a.bin", "0123456789");
    char buffer[4];
    ASSERT_EQ(FileReadRing::readExactly(p.c_str(), 2, buffer, 4), 4);  // the parent's ring exists
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reads offset 5 ("5678") fifty times and reports through its exit code; _exit skips
    // the test framework's shutdown and the exit handlers inherited from the parent.
    if (child == 0) {
        bool ok = true;
        for (int i = 0; i < 50 && ok; ++i)
            ok = FileReadRing::readExactly(p.c_str(), 5, buffer, 4) == 4 && std::string(buffer, 4) == "5678";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // After the child has exited, the parent keeps reading offset 1 ("1234"), so nothing the child
    // did may have disturbed the parent's reads.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(FileReadRing::readExactly(p.c_str(), 1, buffer, 4), 4);
        ASSERT_EQ(std::string(buffer, 4), "1234");
    }
}
