/*
 * Reads and writes a group's option values under fixed dictionary keys, each getter falling back
 * to a default when its key is absent, and derives what the options panel shows and enables. The
 * panel rules chain: the compilation and multiple-disc values are shown only while their control
 * is enabled, and multiple-disc enabling in track and grouping modes rests on
 * gaplessAlwaysAlbumsForGUI.
 */
#include "portable/model/SonelloOptions.h"

#include "keloCore/Boolean.h"
#include "keloCore/Number.h"

namespace {

struct OptionKeys {
    const kelo::String operationMode{"OperationMode"};
    const kelo::String albumMode{"AlbumMode"};
    const kelo::String additionalPerceivedLoudness{"AdditionalPerceivedLoudness"};
    const kelo::String gaplessAlwaysAlbums{"GaplessAlwaysAlbums"};
    const kelo::String compilationsNotAlbums{"CompilationsNotAlbums"};
    const kelo::String multipleCDAlbums{"MultipleCDAlbums"};
};

// Built once on first use; initialisation of a function-local static is thread-safe.
const OptionKeys& keys() {
    static const OptionKeys k;
    return k;
}

}  // namespace

SonelloOptions::OperationMode SonelloOptions::operationMode() const {
    return static_cast<OperationMode>(int16ForKey(keys().operationMode, OperationModeAutomatic));
}
void SonelloOptions::setOperationMode(int16_t mode) { add(keys().operationMode, kelo::Number(mode)); }

SonelloOptions::AlbumMode SonelloOptions::albumMode() const {
    return static_cast<AlbumMode>(int16ForKey(keys().albumMode, AlbumModeTracks));
}
void SonelloOptions::setAlbumMode(int16_t mode) { add(keys().albumMode, kelo::Number(mode)); }

double SonelloOptions::additionalPerceivedLoudness() const {
    return doubleForKey(keys().additionalPerceivedLoudness, 0.0);
}
void SonelloOptions::setAdditionalPerceivedLoudness(double dB) {
    add(keys().additionalPerceivedLoudness, kelo::Number(dB));
}

bool SonelloOptions::gaplessAlwaysAlbums() const { return boolForKey(keys().gaplessAlwaysAlbums, false); }
void SonelloOptions::setGaplessAlwaysAlbums(bool on) { add(keys().gaplessAlwaysAlbums, kelo::Boolean(on)); }

bool SonelloOptions::compilationsNotAlbums() const { return boolForKey(keys().compilationsNotAlbums, false); }
void SonelloOptions::setCompilationsNotAlbums(bool on) { add(keys().compilationsNotAlbums, kelo::Boolean(on)); }

bool SonelloOptions::multipleCDAlbums() const { return boolForKey(keys().multipleCDAlbums, true); }
void SonelloOptions::setMultipleCDAlbums(bool on) { add(keys().multipleCDAlbums, kelo::Boolean(on)); }

double SonelloOptions::additionalPerceivedLoudnessForGUI() const {
    // Manual and ignored groups show 0 dB, whatever is stored.
    return operationMode() == OperationModeAutomatic ? additionalPerceivedLoudness() : 0.0;
}

bool SonelloOptions::additionalPerceivedLoudnessEnabledInGUI() const {
    return operationMode() == OperationModeAutomatic;
}

bool SonelloOptions::gaplessAlwaysAlbumsForGUI() const {
    const int16_t mode = albumMode();
    // Tracks (0) and grouping (1) show the stored flag; albums (2) always shows checked; manual
    // (3) or any other value shows unchecked.
    if (mode == AlbumModeTracks || mode == AlbumModeGrouping) return gaplessAlwaysAlbums();
    // Album mode combines gapless albums anyway; manual mode has no albums of its own.
    return mode == AlbumModeAlbums;
}

bool SonelloOptions::gaplessAlwaysAlbumsEnabledInGUI() const { return albumMode() < AlbumModeAlbums; }

bool SonelloOptions::compilationsNotAlbumsEnabledInGUI() const {
    const int16_t mode = albumMode();
    // Enabled in grouping and album modes, in track mode only while gapless albums are combined.
    if (mode == AlbumModeGrouping || mode == AlbumModeAlbums) return true;
    // In track mode only combined gapless albums can hold compilations.
    if (mode == AlbumModeTracks) return gaplessAlwaysAlbums();
    // Manual mode, or any value outside 0 to 2.
    return false;
}

bool SonelloOptions::compilationsNotAlbumsForGUI() const {
    // A disabled checkbox shows unchecked even when the stored flag is on.
    return compilationsNotAlbumsEnabledInGUI() && compilationsNotAlbums();
}

bool SonelloOptions::multipleCDAlbumsEnabledInGUI() const {
    const int16_t mode = albumMode();
    if (mode == AlbumModeAlbums) return true;
    if (mode > AlbumModeAlbums) return false;
    // Track mode with gapless combining off makes gaplessAlwaysAlbumsForGUI false, so the
    // multiple-disc box is disabled; grouping mode with it on enables it.
    return gaplessAlwaysAlbumsForGUI();
}

// Absent, the stored value counts as true, so an enabled box shows checked.
bool SonelloOptions::multipleCDAlbumsForGUI() const { return multipleCDAlbumsEnabledInGUI() && multipleCDAlbums(); }
