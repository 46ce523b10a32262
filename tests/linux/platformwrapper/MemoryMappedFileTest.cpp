#include "portable/platformwrapper/MemoryMappable.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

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
        fs::remove_all(_dir, ec);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = _dir / name;
        std::ofstream(p.string(), std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path sparse(const std::string& name, off_t size) {
        fs::path p = _dir / name;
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
    auto m = MemoryMappable::createMemoryMappedFile(p, false, false);
    ASSERT_EQ(m->size(), 11);
    EXPECT_EQ(std::memcmp(m->data(), "hello world", 11), 0);
    EXPECT_FALSE(m->isDetached());
}

TEST_F(MemoryMappedFileTest, SharedWritableMappingWritesThroughPrivateDoesNot) {
    fs::path p = write("a.bin", "hello world");
    {
        auto m = MemoryMappable::createMemoryMappedFile(p, true, false);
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
    EXPECT_EQ(fs::file_size(p), 11u);
}

TEST_F(MemoryMappedFileTest, BadFilesThrowTheirException) {
    write("empty.bin", "");
    fs::create_directory(_dir / "folder");
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(_dir / "empty.bin", false, false),
                 MemoryMappable::FileEmptyException);
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(_dir / "missing.bin", false, false),
                 MemoryMappable::FileOpenException);
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(_dir / "folder", false, false),
                 MemoryMappable::FileOpenException);
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(_dir / "folder", true, true),
                 MemoryMappable::FileOpenException);
    ASSERT_EQ(::mkfifo((_dir / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(_dir / "fifo", false, false),
                 MemoryMappable::FileOpenException)
        << "a FIFO must neither block nor map";
}

TEST_F(MemoryMappedFileTest, LargestMappableSizeIsTwoGigabytesMinusOne) {
    // Sparse files: no disk space is used, and only one page is touched.
    fs::path largest = sparse("largest.bin", 2147483647);
    auto m = MemoryMappable::createMemoryMappedFile(largest, false, false);
    ASSERT_EQ(m->size(), 2147483647);
    EXPECT_EQ(m->data()[m->size() - 1], 0);
    m.reset();

    fs::path tooLarge = sparse("toolarge.bin", 2147483648LL);
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(tooLarge, false, false),
                 MemoryMappable::FileTooLargeException);
    EXPECT_THROW(MemoryMappable::createMemoryMappedFile(tooLarge, true, true),
                 MemoryMappable::FileTooLargeException);
    EXPECT_EQ(fs::file_size(tooLarge), 2147483648ULL);
}

TEST_F(MemoryMappedFileTest, DetachedWhenTheFileIsDeletedOrReplaced) {
    fs::path p = write("a.bin", "content");
    auto deleted = MemoryMappable::createMemoryMappedFile(p, true, true);
    fs::remove(p);
    EXPECT_TRUE(deleted->isDetached());

    write("b.bin", "content");
    auto replaced = MemoryMappable::createMemoryMappedFile(_dir / "b.bin", true, true);
    write("c.bin", "other");
    fs::rename(_dir / "c.bin", _dir / "b.bin");
    EXPECT_TRUE(replaced->isDetached());
}
