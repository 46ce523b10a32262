#pragma once

#include "portable/soundcheck/TagCompanionEdit.h"

#include <boost/filesystem/path.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

// The ReplayGain texts of an audio file (REPLAYGAIN_TRACK_GAIN "-6.48 dB",
// REPLAYGAIN_TRACK_PEAK "0.988525" and the album pair), read and written
// where players look for them: ID3v2 "TXXX" frames of those descriptions
// (MP3, AIFF), MP4 freeform items "----:com.apple.iTunes:replaygain_*",
// Vorbis comments (FLAC, Ogg Vorbis).
//
// Names are matched without regard to case, so that texts another tool
// wrote are replaced rather than joined by a second copy. Every other tag,
// frame and item stays as it was, and a file is only ever replaced by a copy
// whose audio was checked to be the same (SafeFileReplacement).
class ReplayGainTags {
public:
    // Names in upper case to texts.
    using Texts = std::map<std::string, std::string>;

    static const char* const trackGainKey;  // "REPLAYGAIN_TRACK_GAIN"
    static const char* const trackPeakKey;
    static const char* const albumGainKey;
    static const char* const albumPeakKey;

    // A file that could not be read or written; it is as it was.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    enum class Format { MPEG, AIFF, MP4, FLAC, OggVorbis };
    // The format a path's ending names; false for anything else.
    static bool formatForPath(const boost::filesystem::path& path, Format& format);

    // "-6.48 dB": a change in dB, positive meaning louder, to hundredths.
    static std::string gainText(double dB);
    // "0.988525": a peak on the 16-bit scale (32768 is full scale) as a
    // fraction of full scale.
    static std::string peakText(double peak16);
    // The four texts (the album pair only when `album` is true).
    static Texts textsFor(double trackChange, double trackPeak16, bool album, double albumChange,
                          double albumPeak16);

    // Every REPLAYGAIN_* text of the file (the first of each name). Throws
    // Failure when the file can't be read as its format.
    static Texts read(const boost::filesystem::path& path);

    // Makes the four texts of the file what `texts` holds: each of the four
    // names that `texts` has is written once, each it lacks is removed,
    // with every spelling of that name. Other REPLAYGAIN_* texts stay. True
    // when the file was rewritten, false when it already held exactly that.
    // Throws Failure when the file could not be read or written (it is then
    // unchanged). Takes tagLibLock where the tag library is used.
    static bool write(const boost::filesystem::path& path, const Texts& texts);
    // The same change as write() makes, as an edit that another write of the
    // file's tag (the Sound Check value's) saves with it. Empty for the
    // formats without such a write (FLAC, Ogg Vorbis).
    static TagCompanionEdit companionEdit(const boost::filesystem::path& path, const Texts& texts);

    // Whether `found` (as read) holds the four texts exactly as `wanted`.
    static bool matches(const Texts& found, const Texts& wanted);
};
