#pragma once

#include <memory>

class iTunesTrack;

class SonelloGroup {
public:
    // Whether a track can belong to a group: an audio file track with a
    // persistent ID (no video, no stream or shared-library track).
    static bool isTrackEligible(const std::shared_ptr<iTunesTrack>& track);
};
