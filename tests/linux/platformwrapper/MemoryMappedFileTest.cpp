/*
 * Tests MemoryMappable both as a memory-mapped file and as an unmapped file used through
 * positioned reads and writes. Each test works in its own temporary folder, created in SetUp and
 * removed in TearDown, writes its fixture files there and checks the outcome by reading the file
 * back through an ifstream rather than through the object under test. The kOpeners table runs one
 * test body against both creation functions, which are expected to throw the same exceptions for
 * empty files, missing paths, folders, FIFOs and files past the size limit. Sparse files let the
 * size-limit test use files of 2 GiB without writing their data.
 */
#include "portable/platformwrapper/MemoryMappable.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = boost::filesystem;

namespace {
class MemoryMappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = fs::temp_directory_path() / fs::unique_path("sonello-mmap-%%%%-%%%%");
        fs::create_directories(_dir);
    }
    void TearDown() override {
        boost::system::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(_dir, ec);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = _dir / name;
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the path is used.
        std::ofstream(p.string(), std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p.string(), std::ios::binary);
        // Reads the whole file through stream iterators, showing what is on disk rather than what
        // a mapping holds.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path sparse(const std::string& name, off_t size) {
        fs::path p = _dir / name;
        // ftruncate on a new empty file extends it with a hole, so the given size takes no disk
        // blocks; EXPECT is used because ASSERT cannot return from a function that returns a
        // value.
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return p;
    }
    fs::path _dir;
};
}  // namespace

TEST_F(MemoryMappedFileTest, ReadOnlyPrivateMappingShowsTheFile) {
    fs::path p = write("a.bin", "hello world");
    // The third argument is false here and in the first block below, where writes never reach the
    // file; with it true, at the second block, they do.
    auto m = MemoryMappable::createMemoryMappedFile(p, false, false);
    ASSERT_EQ(m->size(), 11);
    EXPECT_EQ(std::memcmp(m->data(), "hello world", 11), 0);
    EXPECT_FALSE(m->isDetached());
}

TEST_F(MemoryMappedFileTest, SharedWritableMappingWritesThroughPrivateDoesNot) {
    fs::path p = write("a.bin", "hello world");
    {
        auto m = MemoryMappable::createMemoryMappedFile(p, true, false);
        // Written into a private writable mapping, so only this process's copy changes, even after
        // sync.
        std::memcpy(m->data(), "HELLO", 5);
        m->sync();
        EXPECT_EQ(read(p), "hello world") << "a private mapping never reaches the file";
        m->revert();
        EXPECT_EQ(std::memcmp(m->data(), "hello", 5), 0) << "revert drops private changes";
    }
    EXPECT_EQ(read(p), "hello world");
    {
        auto m = MemoryMappable::createMemoryMappedFile(p, true, true);
        std::memcpy(m->data() + 6, "WORLD", 5);
        m->sync();
        EXPECT_EQ(read(p), "hello WORLD");
    }
    // Writing through the shared mapping changed bytes but not the file's size.
    EXPECT_EQ(fs::file_size(p), 11u);
}

namespace {
// Both ways of opening a file make the same checks and throw the same exceptions.
using Opener = std::shared_ptr<MemoryMappable> (*)(const fs::path&, bool writable);
// Passes writable for both flags, so a writable mapped opener gets a mapping whose writes reach
// the file, as writes through the unmapped opener do.
std::shared_ptr<MemoryMappable> openMapped(const fs::path& p, bool writable) {
    return MemoryMappable::createMemoryMappedFile(p, writable, writable);
}
std::shared_ptr<MemoryMappable> openUnmapped(const fs::path& p, bool writable) {
    return MemoryMappable::openUnmappedFile(p, writable);
}
// The name goes into SCOPED_TRACE so a failure shows which opener it came from.
const std::pair<const char*, Opener> kOpeners[] = {{"mapped", &openMapped}, {"unmapped", &openUnmapped}};
}  // namespace

TEST_F(MemoryMappedFileTest, BadFilesThrowTheirException) {
    write("empty.bin", "");
    fs::create_directory(_dir / "folder");
    ASSERT_EQ(::mkfifo((_dir / "fifo").c_str(), 0600), 0);
    for (const auto& [name, open] : kOpeners) {
        for (bool writable : {false, true}) {
            SCOPED_TRACE(std::string(name) + (writable ? ", writable" : ", read-only"));
            // An empty file gets its own exception, not FileOpenException; the writable attempts
            // must also leave it at size zero, checked after the loop.
            EXPECT_THROW(open(_dir / "empty.bin", writable), MemoryMappable::FileEmptyException);
            EXPECT_THROW(open(_dir / "missing.bin", writable), MemoryMappable::FileOpenException);
            EXPECT_THROW(open(_dir / "folder", writable), MemoryMappable::FileOpenException);
            // Opening a FIFO for reading blocks until a writer appears, and this test has none, so
            // a FIFO that is not refused up front would hang here.
            EXPECT_THROW(open(_dir / "fifo", writable), MemoryMappable::FileOpenException)
                << "a FIFO must neither block nor be read";
        }
    }
    EXPECT_EQ(fs::file_size(_dir / "empty.bin"), 0u);
}

TEST_F(MemoryMappedFileTest, ReadFileBytesReadsUpToTheEndAndRefusesWhatIsNoFile) {
    fs::path p = write("a.bin", "hello world");
    fs::create_directory(_dir / "folder");
    ASSERT_EQ(::mkfifo((_dir / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        int64_t offset;
        long expected;
        const char* bytes;
    };
    // Unlike readExactly, readFileBytes returns a short count where the file ends, 0 at or past
    // the end (11, 1000), and -1 for a negative offset or for a path that is no regular file.
    const Case cases[] = {
        {p, 0, 11, "hello world"},
        {p, 6, 5, "world"},  // fewer only where the file ends
        {p, 11, 0, ""},
        {p, 1000, 0, ""},
        {p, -1, -1, ""},
        {_dir / "missing.bin", 0, -1, ""},
        {_dir / "folder", 0, -1, ""},
        {_dir / "fifo", 0, -1, ""},  // neither blocks nor reads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " at " + std::to_string(c.offset));
        char buffer[32] = {};
        // The full 32-byte buffer is requested each time, so every successful read here is cut
        // short by the end of the 11-byte file.
        const long got = MemoryMappable::readFileBytes(c.path, c.offset, buffer, sizeof buffer);
        EXPECT_EQ(got, c.expected);
        if (got > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), c.bytes);
        }
    }
}

TEST_F(MemoryMappedFileTest, ReadAtAndWriteAtStayInsideTheFile) {
    for (const auto& [name, open] : kOpeners) {
        SCOPED_TRACE(name);
        fs::path p = write("a.bin", "hello world");
        auto m = open(p, true);
        ASSERT_EQ(m->size(), 11);
        // Only the mapped opener exposes data(); the unmapped one returns nullptr and is used only
        // through readAt and writeAt.
        EXPECT_EQ(m->data() != nullptr, std::string(name) == "mapped");
        char buffer[32] = {};
        // From offset 6 only 11 - 6 = 5 bytes remain, so a 32-byte request returns 5.
        EXPECT_EQ(m->readAt(6, buffer, sizeof buffer), 5u) << "only up to the end of the file";
        EXPECT_EQ(std::string(buffer, 5), "world");
        EXPECT_EQ(m->readAt(11, buffer, 4), 0u);
        EXPECT_EQ(m->readAt(-1, buffer, 4), 0u);

        m->writeAt(0, "HE", 2);
        m->writeAt(9, "LD", 2);
        // sync pushes the writes out before the file is read back through a separate stream.
        m->sync();
        EXPECT_EQ(read(p), "HEllo worLD");
        EXPECT_EQ(m->readAt(0, buffer, 11), 11u);
        EXPECT_EQ(std::string(buffer, 11), "HEllo worLD");
        // Past the end, or before the start: refused, the file keeps its size.
        EXPECT_THROW(m->writeAt(10, "xy", 2), MemoryMappable::MMapException);
        EXPECT_THROW(m->writeAt(12, "x", 1), MemoryMappable::MMapException);
        EXPECT_THROW(m->writeAt(-1, "x", 1), MemoryMappable::MMapException);
        // Releasing the object closes it; the file must then show neither the refused writes nor
        // any growth.
        m.reset();
        EXPECT_EQ(read(p), "HEllo worLD");

        auto readOnly = open(p, false);
        // A read-only object refuses writes with the same exception as an out-of-range write.
        EXPECT_THROW(readOnly->writeAt(0, "x", 1), MemoryMappable::MMapException);
        readOnly.reset();
        EXPECT_EQ(read(p), "HEllo worLD");
    }
}

TEST_F(MemoryMappedFileTest, LargestMappableSizeIsTwoGigabytesMinusOne) {
    // Sparse files: no disk space is used, and only one page is touched.
    fs::path largest = sparse("largest.bin", 2147483647);
    auto m = MemoryMappable::createMemoryMappedFile(largest, false, false);
    ASSERT_EQ(m->size(), 2147483647);
    // Reading the last byte touches only one page of the hole, which reads as zero.
    EXPECT_EQ(m->data()[m->size() - 1], 0);
    m.reset();

    // One byte more, 2147483648, must be refused by every creation path, mapped and unmapped,
    // read-only and writable.
    fs::path tooLarge = sparse("toolarge.bin", 2147483648LL);
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(tooLarge, false, false),
                 MemoryMappable::FileTooLargeException);
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(tooLarge, true, true),
                 MemoryMappable::FileTooLargeException);
    EXPECT_THROW(MemoryMappable::openUnmappedFile(tooLarge, false), MemoryMappable::FileTooLargeException);
    EXPECT_THROW(MemoryMappable::openUnmappedFile(tooLarge, true), MemoryMappable::FileTooLargeException);
    // The writable attempts must not have changed the file's size either.
    EXPECT_EQ(fs::file_size(tooLarge), 2147483648ULL);
    EXPECT_EQ(MemoryMappable::openUnmappedFile(largest, false)->size(), 2147483647);
}

TEST_F(MemoryMappedFileTest, DetachedWhenTheFileIsDeletedOrReplaced) {
    fs::path p = write("a.bin", "content");
    auto deleted = MemoryMappable::createMemoryMappedFile(p, true, true);
    auto deletedUnmapped = MemoryMappable::openUnmappedFile(p, true);
    // Not detached while the path still names the opened file.
    EXPECT_FALSE(deletedUnmapped->isDetached());
    // Removing the path leaves both objects open on a file that no name reaches any more, which
    // each must report as detached.
    fs::remove(p);
    EXPECT_TRUE(deleted->isDetached());
    EXPECT_TRUE(deletedUnmapped->isDetached());

    write("b.bin", "content");
    auto replaced = MemoryMappable::createMemoryMappedFile(_dir / "b.bin", true, true);
    write("c.bin", "other");
    // Renaming over b.bin points that name at a different file, so the mapping of the old one is
    // detached even though the path still exists.
    fs::rename(_dir / "c.bin", _dir / "b.bin");
    EXPECT_TRUE(replaced->isDetached());
}
