#pragma once

#include <functional>

class ID3v2TagEditor;
namespace TagLib::MP4 {
class Tag;
}  // namespace TagLib::MP4

// An edit of a file's tag that rides along with another write of the same
// tag (the Sound Check value's), so that both changes cost one rewrite of the
// file. One function per container; an empty one leaves that container as
// it is. The functions run under tagLibLock and must not take it.
struct TagCompanionEdit {
    std::function<void(ID3v2TagEditor&)> id3v2;
    std::function<void(TagLib::MP4::Tag&)> mp4;

    explicit operator bool() const { return id3v2 || mp4; }
};
