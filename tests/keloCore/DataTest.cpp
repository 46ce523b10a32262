/*
 * Checks Data and MutableData: copying and wrapping constructors, hex output, growth and
 * truncation, self-append, and writeToFile in a temporary directory named after the process id,
 * read back with readFile.
 */
#include "keloCore/Data.h"
#include "keloCore/String.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace kelo;

namespace {
std::filesystem::path tempDir() {
    // The process id gives each test process its own directory.
    auto dir = std::filesystem::temp_directory_path() / ("kelo-data-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    // The binary stream copies every byte, NULs included.
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

TEST(Data, CopyAndHex) {
    uint8_t bytes[] = {0xDE, 0xAD, 0x00, 0x0F};
    Data d(bytes, 4);
    bytes[0] = 0;  // copied
    EXPECT_EQ(d.length(), 4);
    EXPECT_EQ(d.bytes()[0], 0xDE);
    EXPECT_EQ(d.hex(true).stdString(), "DEAD000F");
    EXPECT_EQ(d.hex(false).stdString(), "dead000f");
    EXPECT_EQ(Data(bytes, 0).length(), 0);
    EXPECT_FALSE(Data(bytes, 0).isNull());
    // bytes[0] is now 0, so this Data equals the vector starting with 0.
    EXPECT_EQ(Data(bytes, 4), Data(std::vector<uint8_t>{0, 0xAD, 0, 0x0F}));
    EXPECT_NE(Data(bytes, 4), Data(bytes, 3));
}

TEST(Data, NoCopyWrapsAndOptionallyFrees) {
    static const uint8_t fixed[] = {1, 2, 3};
    Data kept(noCopy, fixed, 3, false);
    EXPECT_EQ(kept.bytes(), fixed);
    auto* owned = static_cast<uint8_t*>(std::malloc(5));
    std::memcpy(owned, "hello", 5);
    {
        // The true flag hands ownership of the malloc'ed buffer to Data; share holds a second
        // reference to the same bytes.
        Data freed(noCopy, owned, 5, true);
        EXPECT_EQ(freed.bytes(), owned);
        Data share = freed;
        EXPECT_EQ(share.length(), 5);
    }  // freed here; the leak checker catches a missing free
}

TEST(Data, MutableData) {
    MutableData m(16);
    m.appendBytes("ab", 2);
    m.append(Data("cd", 2));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes()), 4), "abcd");
    // Growing the length fills the new bytes with zeros.
    m.setLength(6);
    EXPECT_EQ(m.length(), 6);
    EXPECT_EQ(m.bytes()[4], 0);
    EXPECT_EQ(m.bytes()[5], 0);
    m.mutableBytes()[0] = 'X';
    m.setLength(2);
    EXPECT_EQ(m, Data("Xb", 2));
    // Appending m to itself doubles "Xb" into "XbXb".
    m.append(m);
    EXPECT_EQ(m, Data("XbXb", 4));
    Data frozen = m;
    // frozen still refers to the mutable object, so the checked conversion succeeds, while Data
    // built from bytes is immutable and yields null.
    EXPECT_TRUE(MutableData(checkedCFType, frozen).isValid());
    EXPECT_TRUE(MutableData(checkedCFType, Data("x", 1)).isNull());
}

TEST(Data, WriteToFile) {
    auto dir = tempDir();
    auto file = dir / "out.bin";
    {
        std::ofstream old(file);
        // The longer earlier content shows that writing truncates the file rather than overwriting
        // it in place.
        old << "a much longer previous content";
    }
    const char bytes[] = "new\0data";
    EXPECT_TRUE(Data(bytes, 8).writeToFile(file));
    EXPECT_EQ(readFile(file), std::string(bytes, 8));
    // Null Data fails and creates no file; a missing parent directory also makes the write fail.
    EXPECT_FALSE(Data().writeToFile(dir / "null.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "null.bin"));
    EXPECT_FALSE(Data(bytes, 3).writeToFile(dir / "missing" / "x.bin"));
    // Zero-length Data succeeds and empties the file.
    EXPECT_TRUE(Data(bytes, 0).writeToFile(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    std::filesystem::remove_all(dir);
}
