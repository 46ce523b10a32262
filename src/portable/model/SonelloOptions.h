#pragma once

#include "keloCore/Dictionary.h"

#include <cstdint>

// The typed view of a group's "Options" dictionary, which sits inside the
// group's dictionary in the state file: a change here is saved with it.
// Besides the getters and setters it holds the rules of the group-options
// panel: which value each control shows and whether it can be changed.
//
// The getters and setters take no lock; each is one read or write of the
// dictionary. SonelloGroup::options fetches the dictionary under the model
// lock.
class SonelloOptions : public kelo::MutableDictionary {
public:
    enum OperationMode : int16_t {
        OperationModeAutomatic = 0,  // analysed and adjusted by the automatic processing
        OperationModeManual = 1,     // the user sets each level by hand
        OperationModeIgnore = 2,     // left alone
    };

    enum AlbumMode : int16_t {
        AlbumModeTracks = 0,    // every track alone (gapless albums combined on request)
        AlbumModeGrouping = 1,  // albums, split where the grouping changes
        AlbumModeAlbums = 2,    // tracks of the same album combined
        AlbumModeManual = 3,    // the whole group is one album
    };

    explicit SonelloOptions(const kelo::MutableDictionary& options) : kelo::MutableDictionary(options) {}

    OperationMode operationMode() const;
    void setOperationMode(int16_t mode);
    AlbumMode albumMode() const;
    void setAlbumMode(int16_t mode);
    // dB added for this group's tracks by the automatic adjustment.
    double additionalPerceivedLoudness() const;
    void setAdditionalPerceivedLoudness(double dB);
    bool gaplessAlwaysAlbums() const;
    void setGaplessAlwaysAlbums(bool on);
    bool compilationsNotAlbums() const;
    void setCompilationsNotAlbums(bool on);
    // True when absent: albums spread over several discs are one album.
    bool multipleCDAlbums() const;
    void setMultipleCDAlbums(bool on);

    // The panel's rules. The loudness only matters to automatic groups; the
    // album checkboxes depend on the album mode (and, below the album
    // modes, on whether gapless albums are combined at all).
    double additionalPerceivedLoudnessForGUI() const;
    bool additionalPerceivedLoudnessEnabledInGUI() const;
    bool gaplessAlwaysAlbumsForGUI() const;
    bool gaplessAlwaysAlbumsEnabledInGUI() const;
    bool compilationsNotAlbumsForGUI() const;
    bool compilationsNotAlbumsEnabledInGUI() const;
    bool multipleCDAlbumsForGUI() const;
    bool multipleCDAlbumsEnabledInGUI() const;
};
