#pragma once

#include "portable/library/iTunesControl.h"

// The player control on Linux. A track's comment is the one in its file's
// own tags; playing and revealing go to an MPRIS player and the desktop's
// file manager; the player's volume adjustment and its idea of where a file
// lies can't be asked for and report failure, which callers treat as for
// any failed request.
class iTunesControlLinux : public iTunesControl {
public:
    // The player plays the file, or else the desktop's default application opens it.
    bool play(const std::shared_ptr<iTunesTrack>& track) override;
    // Brings the MPRIS player to the front.
    bool revealTrack(const std::shared_ptr<iTunesTrack>& track) override;
    // The file manager shows the file selected, or else its folder opens.
    bool revealFile(const std::shared_ptr<iTunesTrack>& track) override;
    // The comment lives in the file, so there is nothing to re-read: true.
    bool refresh(const std::shared_ptr<iTunesTrack>& track) override;
    bool getComments(const std::shared_ptr<iTunesTrack>& track, kelo::String& out) override;
    bool setComments(const std::shared_ptr<iTunesTrack>& track, const kelo::String& comments) override;
    bool keepsCommentsInFiles() const override { return true; }
    TagCompanionEdit commentEdit(const std::shared_ptr<iTunesTrack>& track, const kelo::String& comments) override;
    bool getManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t& out) override;
    bool setManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t adjustment) override;
    bool getFilePath(const std::shared_ptr<iTunesTrack>& track, std::filesystem::path& out) override;
};
