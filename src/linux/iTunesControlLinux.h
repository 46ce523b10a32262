#pragma once

#include "portable/library/iTunesControl.h"

// The player control on Linux. The player's own requests are not wired up
// yet: until they are, every operation reports failure, and callers skip
// the step as they do for any failed request.
class iTunesControlLinux : public iTunesControl {
public:
    bool play(const std::shared_ptr<iTunesTrack>& track) override;
    bool revealTrack(const std::shared_ptr<iTunesTrack>& track) override;
    bool revealFile(const std::shared_ptr<iTunesTrack>& track) override;
    bool refresh(const std::shared_ptr<iTunesTrack>& track) override;
    bool getComments(const std::shared_ptr<iTunesTrack>& track, kelo::String& out) override;
    bool setComments(const std::shared_ptr<iTunesTrack>& track, const kelo::String& comments) override;
    bool getManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t& out) override;
    bool setManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t adjustment) override;
    bool getFilePath(const std::shared_ptr<iTunesTrack>& track, std::filesystem::path& out) override;
};
