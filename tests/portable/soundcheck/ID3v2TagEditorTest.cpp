// The frame editor's reading of tag headers that other writers (or damage)
// produce: what it accepts must render back into a tag it accepts again,
// with the same frames.

#include "portable/soundcheck/ID3v2TagEditor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string header(int version, int flags, uint32_t size) {
    std::string h = "ID3";
    h += static_cast<char>(version);
    h += '\0';
    h += static_cast<char>(flags);
    for (int shift = 21; shift >= 0; shift -= 7)
        h += static_cast<char>((size >> shift) & 0x7F);
    return h;
}

std::string be32(uint32_t v) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

std::string v23Frame(const std::string& id, const std::string& body) {
    return id + be32(static_cast<uint32_t>(body.size())) + std::string(2, '\0') + body;
}

}  // namespace

TEST(ID3v2TagEditorTest, ExtendedHeadersOfEveryStatedSize) {
    const std::string frame = v23Frame("TIT2", std::string("\0Song", 5));
    struct Case {
        const char* name;
        std::string extended;
        bool accepted;
    };
    const Case cases[] = {
        {"six bytes, no CRC", be32(6) + std::string(6, '\0'), true},
        {"ten bytes, padding size", be32(10) + std::string(10, '\0'), true},
        // A stated size near 2^32 once wrapped round to three bytes.
        {"size wraps round", be32(0xFFFFFFFF) + std::string(6, '\xFF'), false},
        {"size below six", be32(2) + std::string(2, '\0'), false},
        {"size past the tag", be32(400) + std::string(6, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = c.extended + frame + std::string(16, '\0');
        const std::string tag = header(3, 0x40, static_cast<uint32_t>(body.size())) + body;
        ID3v2TagEditor editor;
        std::string error;
        ASSERT_EQ(editor.parse(tag, error), c.accepted) << error;
        if (!c.accepted) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_EQ(editor.frameCount(), 1u);
        const std::string rendered = editor.render(editor.originalLength());
        EXPECT_EQ(rendered.size(), tag.size());
        ID3v2TagEditor again;
        ASSERT_TRUE(again.parse(rendered, error)) << error;
        ASSERT_EQ(again.frameCount(), 1u);
        EXPECT_EQ(again.frameBytes(0), frame);
    }
}

TEST(ID3v2TagEditorTest, TheCrashInputFromTheFuzzerIsRefused) {
    // Unsynchronised v2.3 tag of six 0xFF bytes whose extended header states 0xFFFFFFFF.
    std::string tag = header(3, 0xC2, 6) + std::string(6, '\xFF');
    ID3v2TagEditor editor;
    std::string error;
    EXPECT_FALSE(editor.parse(tag, error));
    EXPECT_EQ(error, "the extended header's size is invalid");
}
