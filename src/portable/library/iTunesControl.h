#pragma once

#include "keloCore/String.h"
#include "portable/soundcheck/TagCompanionEdit.h"

#include <cstdint>
#include <filesystem>
#include <memory>

class iTunesTrack;

// How a track talks to the music player. Every operation takes the track
// and returns true on success; out-parameters are left unchanged on failure.
class iTunesControl {
public:
    virtual bool play(const std::shared_ptr<iTunesTrack>& track) = 0;
    // Shows the track in the player.
    virtual bool revealTrack(const std::shared_ptr<iTunesTrack>& track) = 0;
    // Shows the track's file in the desktop's file manager.
    virtual bool revealFile(const std::shared_ptr<iTunesTrack>& track) = 0;
    // Makes the player re-read the file's tags and metadata.
    virtual bool refresh(const std::shared_ptr<iTunesTrack>& track) = 0;
    virtual bool getComments(const std::shared_ptr<iTunesTrack>& track, kelo::String& out) = 0;
    virtual bool setComments(const std::shared_ptr<iTunesTrack>& track, const kelo::String& comments) = 0;
    // The player's own volume adjustment of the track, in percent.
    virtual bool getManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t& out) = 0;
    virtual bool setManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t adjustment) = 0;
    // Where the player believes the track's file is.
    virtual bool getFilePath(const std::shared_ptr<iTunesTrack>& track, std::filesystem::path& out) = 0;
    // Whether the comments are kept in the tracks' files themselves, so that
    // a file unchanged since its comment was read still has that comment.
    virtual bool keepsCommentsInFiles() const { return false; }
    // Where the comment is one of the file's own tags: the edit that sets it
    // to `comments` inside another write of that tag, so that both cost one
    // rewrite of the file. Empty where only setComments can set it.
    virtual TagCompanionEdit commentEdit(const std::shared_ptr<iTunesTrack>& track, const kelo::String& comments) {
        (void)track;
        (void)comments;
        return {};
    }
    virtual ~iTunesControl() = default;

    // Pauses a playing player or resumes a paused one.
    static bool togglePlayPause();
};
