#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A small library to try the program on when the user has none: generated
// tracks in three albums and a few singles, in MP3, M4A and AIFF, at clearly
// different loudness, and a library file that lists them the way the
// player's own library file does.
class DemoLibrary {
public:
    struct Track {
        int64_t persistentID = 0;
        std::string name, artist, album;
        int trackNumber = 0, trackCount = 0;
        std::filesystem::path file;
        // The level the signal was generated at, in dB below full scale.
        double levelDB = 0;
        double seconds = 0;
    };

    // Writes the audio files and the library file into `folder` (created if
    // needed). Existing audio files are made anew, so a second demo starts
    // untagged again. Throws std::runtime_error with a readable message when
    // a file can't be written or an encoder is missing.
    static DemoLibrary create(const std::filesystem::path& folder);

    const std::filesystem::path& libraryFile() const { return _libraryFile; }
    const std::vector<Track>& tracks() const { return _tracks; }

private:
    std::filesystem::path _libraryFile;
    std::vector<Track> _tracks;
};
