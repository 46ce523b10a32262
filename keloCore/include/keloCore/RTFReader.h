#pragma once

// Reads the small part of RTF that release notes use: paragraphs, bold,
// italic and Unicode escapes. Everything else (fonts, colours, sizes,
// pictures, tables) is dropped and its text shown plainly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo {

struct RichTextRun {
    std::u16string text;
    bool bold = false;
    bool italic = false;
    bool operator==(const RichTextRun&) const = default;
};

struct RichTextParagraph {
    std::vector<RichTextRun> runs;  // neighbours differ in their formatting
    bool operator==(const RichTextParagraph&) const = default;
};

struct RichText {
    std::vector<RichTextParagraph> paragraphs;
    // The text of all paragraphs, each ended by a line feed (UTF-8).
    std::string plainText() const;
};

class RTFReader {
public:
    // Nothing when the bytes don't begin with "{\rtf".
    static std::optional<RichText> read(const uint8_t* bytes, size_t length);
};

}  // namespace kelo
