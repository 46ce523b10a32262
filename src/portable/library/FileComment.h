#pragma once

#include "keloCore/String.h"
#include "portable/soundcheck/TagCompanionEdit.h"

#include <filesystem>

// The comment kept in an audio file's own tags, where a player without a
// library of its own finds it: in MP3 and AIFF files the ID3v2 comment frame
// without a description, in MP4/M4A files the item "©cmt". Other frames and
// items (the Sound Check text among them) are never touched. Every use of the
// tag library holds tagLibLock.
class FileComment {
public:
    // The comment; the empty string when the file has none. False (and `out`
    // unchanged) when the file is missing, not a regular file, of another
    // type or not readable as its type.
    static bool read(const std::filesystem::path& path, kelo::String& out);
    // Replaces the comment, adding the frame or item when there is none (an
    // empty comment removes that frame or item; other comments, in other
    // languages or with a description, stay byte for byte). A file that
    // already holds the comment is not written. MP3 and AIFF tags are edited
    // frame by frame, keeping every other frame as it is. False when the file can't be read or written, or was
    // replaced while it was open; the file is then as it was.
    static bool write(const std::filesystem::path& path, const kelo::String& comment);
    // The same change as write() would make to the file at `path`, as an edit
    // that the Sound Check value's own write saves with it (one rewrite of
    // the file for both). Empty for a file of another type.
    static TagCompanionEdit companionEdit(const std::filesystem::path& path, const kelo::String& comment);
};
