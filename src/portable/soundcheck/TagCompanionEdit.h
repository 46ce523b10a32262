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

    // This edit, then `next`.
    void append(TagCompanionEdit next) {
        id3v2 = chained(std::move(id3v2), std::move(next.id3v2));
        mp4 = chained(std::move(mp4), std::move(next.mp4));
    }

private:
    template <typename Function>
    static Function chained(Function first, Function second) {
        if (!first) return second;
        if (!second) return first;
        return [first = std::move(first), second = std::move(second)](auto& tag) {
            first(tag);
            second(tag);
        };
    }
};
