#pragma once

#include "portable/soundcheck/ID3v2TagEditor.h"
#include "portable/soundcheck/TagContainerStructure.h"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>
#include <vector>

// The ID3v2 tag of an MP3 (at its start) or an AIFF (its "ID3 " chunk),
// loaded for editing frame by frame and saved back. A tag that still fits
// in its place (its padding, the chunk) is written there, at the same
// length; one that grows, or a new one, makes the file be rewritten with the
// bytes around the tag copied unchanged.
class ID3v2TagFile {
public:
    using Kind = TagContainerStructure::Kind;

    // Reads the tag; a file without one gives an empty tag of `newVersion`.
    // False, with `error` set, when the file can't be read or its container
    // or tag is damaged (then nothing may be written).
    bool load(const boost::filesystem::path& path, Kind kind, std::string& error, int newVersion = 4);

    ID3v2TagEditor& editor() { return _editor; }
    bool hadTag() const { return _place.present; }

    // Writes the edited tag. False, with `error` set, when the file could not
    // be written or was replaced since it was loaded; it is then as it was.
    // With `inPlace` false even a tag that fits is written by replacing the
    // file with a checked copy, never into the file itself.
    bool save(std::string& error, bool inPlace = true);

    // Sets the text of the first comment frame described `description`,
    // adding one (language "eng") when there is none; every other frame stays
    // as it is. False with `error` set when the file is damaged or could not
    // be written; it is then as it was. `alongside`, when given, edits the
    // same tag before it is saved, so that both changes cost one write;
    // `alongsideSaved` (when not null) tells whether its edit was saved.
    static bool setDescribedComment(const boost::filesystem::path& path, Kind kind, const std::u16string& description,
                                    const std::u16string& text, std::string& error,
                                    const std::function<void(ID3v2TagEditor&)>& alongside = nullptr,
                                    bool* alongsideSaved = nullptr);

private:
    // A piece of the new file: bytes of its own, or a range of the old file.
    struct Piece {
        std::string bytes;
        uint64_t from = 0, to = 0;
    };
    bool _rewrite(const std::vector<Piece>& pieces, std::string& error);

    boost::filesystem::path _path;
    Kind _kind = Kind::MPEG;
    TagContainerStructure::ID3v2Place _place;
    ID3v2TagEditor _editor;
    uint64_t _size = 0;
    uint64_t _device = 0, _inode = 0;
};
