/*
 * Parses an ID3v2 tag's bytes into a list of frames, each kept as its stored header and body, and
 * renders the list back into a tag. parse resets the editor and fills in the version, flags,
 * extended header and frames. comment and userText decode a frame after _decodedBody undoes its
 * per-frame flags. setComment and setUserText build a new frame through _privateSetFrame, which
 * marks the editor changed. render joins the frames' stored bytes and pads to the length asked
 * for, so frames that were not edited come out exactly as they went in.
 */
#include "portable/soundcheck/ID3v2TagEditor.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t be32(const unsigned char* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
// Syncsafe integers carry 7 bits per byte, so any byte with its top bit set makes the value
// invalid; for example 00 00 02 01 gives 2*128+1 = 257.
bool syncsafe(const unsigned char* b, uint32_t& value) {
    if ((b[0] | b[1] | b[2] | b[3]) & 0x80)
        return false;
    value = (uint32_t(b[0]) << 21) | (uint32_t(b[1]) << 14) | (uint32_t(b[2]) << 7) | b[3];
    return true;
}
// Inverse of syncsafe: four 7-bit groups, most significant first, so only values below 2^28 come
// out whole.
void putSyncsafe(std::string& out, uint32_t value) {
    out += static_cast<char>((value >> 21) & 0x7F);
    out += static_cast<char>((value >> 14) & 0x7F);
    out += static_cast<char>((value >> 7) & 0x7F);
    out += static_cast<char>(value & 0x7F);
}
void putBE32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Undoes the unsynchronisation scheme: every 0xFF 0x00 becomes 0xFF.
std::string resynchronised(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        // A 0xFF followed by 0x00 keeps the 0xFF and skips the zero, so FF 00 E0 becomes FF E0; a
        // 0xFF at the very end is kept as it is.
        if (static_cast<unsigned char>(in[i]) == 0xFF && i + 1 < in.size() && in[i + 1] == 0)
            ++i;
    }
    return out;
}
bool validID(const std::string& id) {
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Produces UTF-16 code units: encoding 0 maps each byte to the same code point, 3 decodes UTF-8 by
// its lead byte, and every other value reads byte pairs.
std::u16string decodeText(const std::string& bytes, int encoding) {
    std::u16string out;
    if (encoding == 0) {
        for (unsigned char c : bytes)
            out += static_cast<char16_t>(c);
    } else if (encoding == 3) {
        for (size_t i = 0; i < bytes.size();) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            uint32_t cp = c;
            size_t n = 1;
            // A lead byte selects a longer sequence only when enough bytes follow it; otherwise
            // the byte is taken alone as one code unit.
            if (c >= 0xF0 && i + 3 < bytes.size()) {
                cp = ((c & 7u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12) | ((bytes[i + 2] & 0x3Fu) << 6) | (bytes[i + 3] & 0x3Fu);
                n = 4;
            } else if (c >= 0xE0 && i + 2 < bytes.size()) {
                cp = ((c & 0xFu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
                n = 3;
            } else if (c >= 0xC0 && i + 1 < bytes.size()) {
                cp = ((c & 0x1Fu) << 6) | (bytes[i + 1] & 0x3Fu);
                n = 2;
            }
            // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
            // which gives 0xD83D and 0xDE00.
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                cp -= 0x10000;
                out += static_cast<char16_t>(0xD800 + (cp >> 10));
                out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            } else {
                out += static_cast<char16_t>(cp);
            }
            i += n;
        }
    } else {
        bool bigEndian = encoding == 2;
        size_t i = 0;
        // Encoding 1 follows a byte-order mark when there is one and skips it; without one it is
        // read as little-endian. Encoding 2 is always big-endian.
        if (encoding == 1 && bytes.size() >= 2) {
            const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
            if (b0 == 0xFF && b1 == 0xFE) {
                bigEndian = false;
                i = 2;
            } else if (b0 == 0xFE && b1 == 0xFF) {
                bigEndian = true;
                i = 2;
            }
        }
        // A trailing odd byte cannot form a code unit and is dropped.
        for (; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            out += bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
        }
    }
    return out;
}

// Splits `bytes` at the first terminator of the encoding (one zero byte, or
// two at an even position for UTF-16).
bool splitAtTerminator(const std::string& bytes, int encoding, std::string& head, std::string& rest) {
    // Searching only at even offsets keeps a zero high byte and the next unit's zero low byte from
    // being taken for a terminator; in little-endian, 41 00 00 42 holds zeros at offsets 1 and 2
    // but no terminator.
    if (encoding == 1 || encoding == 2) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0) {
                head = bytes.substr(0, i);
                rest = bytes.substr(i + 2);
                return true;
            }
        return false;
    }
    size_t zero = bytes.find('\0');
    if (zero == std::string::npos)
        return false;
    head = bytes.substr(0, zero);
    rest = bytes.substr(zero + 1);
    return true;
}

bool fitsLatin1(const std::u16string& s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 0xFF; });
}

// Encoding 0 stores each code unit's low byte, which is only lossless after fitsLatin1 has passed;
// any other value writes UTF-16LE behind the mark FF FE.
void appendEncoded(std::string& out, const std::u16string& s, int encoding) {
    if (encoding == 0) {
        for (char16_t c : s)
            out += static_cast<char>(c);
        return;
    }
    // UTF-16 with a little-endian byte-order mark.
    out += '\xFF';
    out += '\xFE';
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
}

}  // namespace

ID3v2TagEditor::ID3v2TagEditor(int version) : _version(version == 3 ? 3 : 4) {}

bool ID3v2TagEditor::parse(const std::string& bytes, std::string& error) {
    *this = ID3v2TagEditor();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 10 || std::memcmp(b, "ID3", 3) != 0) {
        error = "no ID3v2 tag header";
        return false;
    }
    // Header bytes 3 to 5 hold the major version, revision and flags; bytes 6 to 9 hold the
    // syncsafe size of everything after the 10-byte header, not counting a footer.
    _version = b[3];
    _revision = b[4];
    _flags = b[5];
    uint32_t size = 0;
    if (_version < 2 || _version > 4) {
        error = "unknown ID3v2 version 2." + std::to_string(_version);
        return false;
    }
    if (!syncsafe(b + 6, size)) {
        error = "the ID3v2 tag's size is invalid";
        return false;
    }
    const bool footer = _version == 4 && (_flags & 0x10);
    // A v2.4 footer is 10 more bytes after the padding: a stated size of 1000 gives an original
    // length of 1020. The footer is not part of the body parsed below.
    _originalLength = 10 + uint64_t(size) + (footer ? 10 : 0);
    if (bytes.size() < 10 + uint64_t(size)) {
        error = "the ID3v2 tag is cut off";
        return false;
    }
    if (_version == 2 && (_flags & 0x40)) {
        error = "the ID3v2.2 tag is compressed";
        return false;
    }
    std::string body = bytes.substr(10, size);
    // v2.2 and v2.3 unsynchronise the whole tag; v2.4 does it frame by frame.
    if (_version < 4 && (_flags & 0x80))
        body = resynchronised(body);
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    size_t pos = 0;
    // Flag 0x40 marks an extended header in v2.3 and v2.4; in v2.2 the same bit means compression
    // and was refused above.
    if (_version >= 3 && (_flags & 0x40)) {
        if (body.size() < 4) {
            error = "the extended header is cut off";
            return false;
        }
        uint32_t extended = 0;
        if (_version == 3) {
            // The stated size leaves out its own four bytes; 6 or 10 are
            // defined, and a size near 2^32 must not wrap round to a small one.
            const uint32_t stated = be32(p);
            if (stated < 6 || stated > body.size()) {
                error = "the extended header's size is invalid";
                return false;
            }
            // For example, a stated size of 6 makes the first 10 body bytes the extended header.
            extended = stated + 4;
            // Its CRC covers the frames, which an edit changes.
            if (body.size() >= 6 && (p[4] & 0x80)) {
                error = "the tag carries a CRC";
                return false;
            }
        } else if (!syncsafe(p, extended) || extended < 6) {
            error = "the extended header's size is invalid";
            return false;
        } else if (body.size() >= 6 && (p[5] & 0x20)) {
            error = "the tag carries a CRC";
            return false;
        }
        if (extended > body.size()) {
            error = "the extended header is cut off";
            return false;
        }
        // Kept as stored so that render writes it back unchanged, apart from v2.3's padding size.
        _extendedHeader = body.substr(0, extended);
        pos = extended;
    }
    // v2.2 frame headers have a 3-byte identifier and a 24-bit size and no flags; later versions
    // use a 4-byte identifier, a 4-byte size and two flag bytes.
    const size_t headerLength = _version == 2 ? 6 : 10;
    const size_t idLength = _version == 2 ? 3 : 4;
    // A remainder shorter than a frame header is left unread, as padding would be.
    while (pos + headerLength <= body.size()) {
        if (p[pos] == 0)
            break;  // padding
        Frame frame;
        frame.id = body.substr(pos, idLength);
        if (!validID(frame.id)) {
            // The reported offset adds the 10-byte tag header to the position in the body.
            error = "an invalid frame identifier at byte " + std::to_string(10 + pos);
            return false;
        }
        uint32_t frameSize = 0;
        // The size is 24-bit big-endian in v2.2, plain 32-bit big-endian in v2.3 and syncsafe in
        // v2.4.
        if (_version == 2)
            frameSize = (uint32_t(p[pos + 3]) << 16) | (uint32_t(p[pos + 4]) << 8) | p[pos + 5];
        else if (_version == 3)
            frameSize = be32(p + pos + 4);
        else if (!syncsafe(p + pos + 4, frameSize)) {
            error = "the frame '" + frame.id + "' has an invalid size";
            return false;
        }
        // Comparing against the remaining room, instead of adding the size to pos, keeps a size
        // near 2^32 from wrapping; the loop condition ensures the subtraction cannot go below
        // zero.
        if (frameSize > body.size() - pos - headerLength) {
            error = "the frame '" + frame.id + "' runs past the end of the tag";
            return false;
        }
        frame.raw = body.substr(pos, headerLength + frameSize);
        _frames.push_back(std::move(frame));
        pos += headerLength + frameSize;
    }
    return true;
}

bool ID3v2TagEditor::_decodedBody(const Frame& frame, std::string& body) const {
    const size_t headerLength = _version == 2 ? 6 : 10;
    body = frame.raw.substr(headerLength);
    if (_version == 2)
        return true;
    // raw[9] is the second flag byte, which holds the format flags; the bits differ between v2.3
    // and v2.4.
    const auto flags = static_cast<unsigned char>(frame.raw[9]);
    if (_version == 3) {
        if (flags & 0xC0)
            return false;  // compressed or encrypted
        if (flags & 0x20)
            body.erase(0, std::min<size_t>(1, body.size()));  // group
        return true;
    }
    if (flags & 0x0C)
        return false;
    if (flags & 0x40)
        body.erase(0, std::min<size_t>(1, body.size()));
    if (flags & 0x01)
        body.erase(0, std::min<size_t>(4, body.size()));  // data length
    // In v2.4 the tag-level unsynchronisation flag also covers every frame, so either flag
    // triggers the undo.
    if ((flags & 0x02) || (_flags & 0x80))
        body = resynchronised(body);
    return true;
}

// The body is an encoding byte, three language bytes, then the description up to a terminator and
// the text after it. With no terminator, the whole remainder is taken as the description and the
// text is empty. `index` must be in range.
bool ID3v2TagEditor::comment(size_t index, Comment& out) const {
    const Frame& frame = _frames[index];
    if (frame.id != (_version == 2 ? "COM" : "COMM"))
        return false;
    std::string body;
    if (!_decodedBody(frame, body) || body.size() < 4)
        return false;
    out.encoding = static_cast<unsigned char>(body[0]);
    if (out.encoding > 3)
        return false;
    out.language = body.substr(1, 3);
    std::string description, text;
    if (!splitAtTerminator(body.substr(4), out.encoding, description, text)) {
        description = body.substr(4);
        text.clear();
    }
    out.description = decodeText(description, out.encoding);
    out.text = decodeText(text, out.encoding);
    return true;
}

// Frames are scanned in order, so when several comments share a description the earliest one wins.
long ID3v2TagEditor::findComment(const std::u16string& description) const {
    Comment c;
    for (size_t i = 0; i < _frames.size(); ++i)
        if (comment(i, c) && c.description == description)
            return static_cast<long>(i);
    return -1;
}

std::vector<size_t> ID3v2TagEditor::plainComments() const {
    std::vector<size_t> found;
    Comment c;
    for (size_t i = 0; i < _frames.size(); ++i)
        if (comment(i, c) && c.description.empty())
            found.push_back(i);
    // stable_partition moves English comments to the front and keeps the frame order within each
    // group: frames 2 (deu), 5 (eng) and 7 (eng) give 5, 7, 2.
    std::stable_partition(found.begin(), found.end(), [this](size_t i) {
        Comment c;
        return comment(i, c) && c.language == "eng";
    });
    return found;
}

std::string ID3v2TagEditor::commentBody(const Comment& comment) const {
    // Latin-1 where it suffices, else UTF-16 with a byte-order mark, which
    // every version reads.
    int encoding = fitsLatin1(comment.description) && fitsLatin1(comment.text) ? 0 : 1;
    std::string body;
    body += static_cast<char>(encoding);
    std::string language = comment.language;
    // The language is padded with spaces or cut to exactly three bytes, so "en" becomes "en ".
    language.resize(3, ' ');
    body += language;
    appendEncoded(body, comment.description, encoding);
    // The terminator is as wide as one code unit of the chosen encoding.
    body += encoding == 0 ? std::string(1, '\0') : std::string(2, '\0');
    appendEncoded(body, comment.text, encoding);
    return body;
}

size_t ID3v2TagEditor::setComment(long index, const Comment& comment) {
    return _privateSetFrame(index, _version == 2 ? "COM" : "COMM", commentBody(comment));
}

size_t ID3v2TagEditor::_privateSetFrame(long index, const std::string& id, const std::string& body) {
    Frame frame;
    frame.id = id;
    frame.raw = frame.id;
    if (_version == 2) {
        const auto n = static_cast<uint32_t>(body.size());
        frame.raw += static_cast<char>((n >> 16) & 0xFF);
        frame.raw += static_cast<char>((n >> 8) & 0xFF);
        frame.raw += static_cast<char>(n & 0xFF);
    } else {
        if (_version == 3)
            putBE32(frame.raw, static_cast<uint32_t>(body.size()));
        else
            putSyncsafe(frame.raw, static_cast<uint32_t>(body.size()));
        frame.raw += std::string(2, '\0');
    }
    frame.raw += body;
    // render reads this flag to drop v2.4's tag-level unsynchronisation once new frames are
    // present.
    _changed = true;
    if (index < 0) {
        _frames.push_back(std::move(frame));
        return _frames.size() - 1;
    }
    _frames[static_cast<size_t>(index)] = std::move(frame);
    return static_cast<size_t>(index);
}

bool ID3v2TagEditor::userText(size_t index, std::u16string& description, std::u16string& text) const {
    const Frame& frame = _frames[index];
    if (frame.id != (_version == 2 ? "TXX" : "TXXX"))
        return false;
    std::string body;
    if (!_decodedBody(frame, body) || body.empty())
        return false;
    const int encoding = static_cast<unsigned char>(body[0]);
    if (encoding > 3)
        return false;
    std::string head, rest;
    // The body is an encoding byte, then the description and the value separated by a terminator.
    // When no terminator is found, the whole remainder is the description.
    if (!splitAtTerminator(body.substr(1), encoding, head, rest)) {
        head = body.substr(1);
        rest.clear();
    }
    // v2.4 allows several values separated by terminators: the first counts.
    std::string first, ignored;
    // For example, a value area holding "A\0B" yields "A".
    if (splitAtTerminator(rest, encoding, first, ignored))
        rest = first;
    description = decodeText(head, encoding);
    text = decodeText(rest, encoding);
    return true;
}

size_t ID3v2TagEditor::setUserText(long index, const std::u16string& description, const std::u16string& text) {
    const int encoding = fitsLatin1(description) && fitsLatin1(text) ? 0 : 1;
    std::string body;
    body += static_cast<char>(encoding);
    appendEncoded(body, description, encoding);
    body += encoding == 0 ? std::string(1, '\0') : std::string(2, '\0');
    appendEncoded(body, text, encoding);
    return _privateSetFrame(index, _version == 2 ? "TXX" : "TXXX", body);
}

void ID3v2TagEditor::removeFrame(size_t index) {
    // Later frames move down one place, so indices obtained earlier from findComment or
    // plainComments must be looked up again.
    _frames.erase(_frames.begin() + static_cast<long>(index));
    _changed = true;
}

// Frames are written as stored. If everything fits in `length`, the rest is zero padding;
// otherwise the tag grows by `growPadding`. For example, length 2048 with 1500 bytes used gives
// 548 bytes of padding, while 2100 used gives a total of 3124 with 1024 bytes of padding.
std::string ID3v2TagEditor::render(uint64_t length, uint64_t growPadding) const {
    int flags = _flags & ~0x10;  // padding instead of a footer
    std::string frames;
    for (const Frame& f : _frames)
        frames += f.raw;
    std::string extended = _extendedHeader;
    // A v2.2 or v2.3 tag was read back from its unsynchronised form; it is
    // written plainly (unsynchronisation is optional), so that its frames
    // hold exactly the bytes they held.
    if (_version < 4)
        flags &= ~0x80;
    if (_version == 4 && _changed)
        flags &= ~0x80;  // new frames are not unsynchronised; old ones say so themselves
    const uint64_t used = 10 + extended.size() + frames.size();
    uint64_t total = used <= length ? length : used + growPadding;
    const uint64_t padding = total - used;
    // v2.3's extended header holds its size in bytes 0 to 3, flags in 4 and 5 and the padding size
    // in 6 to 9, big-endian; the field is only written when those bytes exist.
    if (_version == 3 && extended.size() >= 10) {
        // v2.3's extended header states the padding's size.
        const auto n = static_cast<uint32_t>(padding);
        for (int i = 0; i < 4; ++i)
            extended[6 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
    }
    std::string out = "ID3";
    out += static_cast<char>(_version);
    out += static_cast<char>(_revision);
    out += static_cast<char>(flags);
    // The stated size leaves out the 10-byte header itself.
    putSyncsafe(out, static_cast<uint32_t>(total - 10));
    out += extended;
    out += frames;
    out.append(static_cast<size_t>(padding), '\0');
    return out;
}
