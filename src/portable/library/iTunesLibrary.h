#pragma once

#include "keloCore/String.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

class iTunesTrack;

// The player's music library as read once at start-up: every track listed in
// one of its audio playlists, keyed by the track's persistent ID. Complete
// when made and never changed afterwards, so it is read from any thread
// without a lock.
class iTunesLibrary {
public:
    using TrackMap = std::map<int64_t, std::shared_ptr<iTunesTrack>>;

    // The music folder when one was chosen; else the library from the
    // player's library framework where there is one, otherwise from the
    // library file that PlatformSpecific finds. Throws what loading throws.
    static std::shared_ptr<iTunesLibrary> create();

    virtual int64_t persistentID() const = 0;
    // The player's version, dotted decimal ("12.9.5.5").
    virtual kelo::String iTunesVersionString() const = 0;
    virtual ~iTunesLibrary();

    // True for a library made from a folder of audio files rather than from
    // the player's library file; such a library has no player behind it.
    virtual bool isFolderLibrary() const { return false; }
    // This program wrote into the track's file (a library that keeps what it
    // read from the files learns the new file). Any thread.
    virtual void trackFileWritten(const iTunesTrack& track) { (void)track; }
    // Writes what such a library keeps, when it changed.
    virtual void saveTagCache() {}

    // The version packed as major * 65536 + minor * 256 + bugfix, each piece
    // cut to its low 8 bits; 0 when the text holds no number.
    int32_t iTunesVersion();

    std::shared_ptr<iTunesTrack> trackForPersistentID(int64_t persistentID) const;
    // The first track, in map order, whose file is at `path` (aliases
    // resolved, letter case significant); null when there is none.
    std::shared_ptr<iTunesTrack> findTrackForFilePath(const std::filesystem::path& path) const;

    // Packs a dotted version text like iTunesVersion does.
    static int32_t packVersion(const kelo::String& version);

    // The audio playlists' distinguished kinds, in the order they are looked for.
    static constexpr int audioRelatedDistinguishedKinds[] = {4, 5, 58, 6, 10, 17, 19};

    // Filled while loading, read-only afterwards.
    TrackMap tracks;
    // Seconds spent reading and parsing the library.
    double loadingDuration = 0.0;

protected:
    iTunesLibrary() = default;

private:
    int32_t _versionCache = 0;
};
