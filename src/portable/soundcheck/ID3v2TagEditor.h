#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Edits an ID3v2 tag (versions 2.2, 2.3 and 2.4) frame by frame: the frames
// asked for are replaced, added or removed, and every other frame is kept
// byte for byte as it was, unknown ones included, in the tag's own version.
// The tag library re-renders a whole tag when it saves, which drops or
// converts what it does not know (v2.3's RVAD, v2.2's CRM, a v2.2 tag comes
// out as v2.4); this does not.
//
// The editor works on the tag's bytes; ID3v2TagFile puts them into a file.
class ID3v2TagEditor {
public:
    // A comment frame's fields, the text in UTF-16 code units.
    struct Comment {
        int encoding = 0;             // 0 Latin-1, 1 UTF-16 with BOM, 2 UTF-16BE, 3 UTF-8
        std::string language = "eng";  // three bytes
        std::u16string description;
        std::u16string text;
    };

    // A new tag of `version` (3 or 4) with no frames.
    explicit ID3v2TagEditor(int version = 4);

    // Parses the tag at the start of `bytes` (header, frames, padding).
    // False, with `error` set, for a tag that is cut off, of an unknown
    // version, or whose frames do not fit in it.
    bool parse(const std::string& bytes, std::string& error);

    int version() const { return _version; }
    // The tag's length in its container as parsed (header, frames, padding, footer).
    uint64_t originalLength() const { return _originalLength; }

    size_t frameCount() const { return _frames.size(); }
    // The frame's identifier ("COMM", "COM" in v2.2).
    const std::string& frameID(size_t index) const { return _frames[index].id; }
    // The frame's whole bytes as they are (or will be) stored.
    const std::string& frameBytes(size_t index) const { return _frames[index].raw; }

    // The comment frame at `index` decoded; false for another frame or one
    // stored compressed or encrypted.
    bool comment(size_t index, Comment& out) const;
    // The first comment frame with this description, or -1.
    long findComment(const std::u16string& description) const;
    // The comment frames without a description (the player's comment), those
    // in English first, as the tag library's readers take them.
    std::vector<size_t> plainComments() const;

    // Replaces the frame at `index`, or adds one at the end when `index` is
    // -1, with a comment frame in this tag's version; returns its index.
    size_t setComment(long index, const Comment& comment);
    void removeFrame(size_t index);

    // A user text frame ("TXXX", "TXX" in v2.2) decoded: its description and
    // its first value; false for another frame or one stored compressed or
    // encrypted.
    bool userText(size_t index, std::u16string& description, std::u16string& text) const;
    // Replaces the frame at `index`, or adds one at the end when `index` is
    // -1, with a user text frame in this tag's version; returns its index.
    size_t setUserText(long index, const std::u16string& description, const std::u16string& text);

    // Whether anything was changed since parsing.
    bool changed() const { return _changed; }

    // The tag's bytes: header, frames and padding, exactly `length` bytes
    // when the tag fits in them; otherwise as long as needed plus
    // `growPadding` bytes of padding.
    std::string render(uint64_t length, uint64_t growPadding = 1024) const;

    // Encodes a comment frame's body in the way this tag's version allows.
    std::string commentBody(const Comment& comment) const;

private:
    struct Frame {
        std::string id;
        std::string raw;  // header and body as stored
    };
    bool _decodedBody(const Frame& frame, std::string& body) const;
    size_t _privateSetFrame(long index, const std::string& id, const std::string& body);

    int _version = 4;
    int _revision = 0;
    int _flags = 0;
    std::string _extendedHeader;  // as stored (v2.3: synchronised form)
    std::vector<Frame> _frames;
    uint64_t _originalLength = 0;
    bool _changed = false;
};
