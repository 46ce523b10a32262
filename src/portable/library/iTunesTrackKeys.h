/*
 * Holds the dictionary keys of a track entry as kelo::String constants, one member for each field
 * a track can report. Every member is const and set inline, so an instance is complete once
 * constructed and never changes; readers look a field up by the member rather than by building a
 * key for each lookup.
 */
#pragma once

#include "keloCore/String.h"

// The keys of a track entry in a library file, which a library made from a
// music folder writes too. Made once by each user (the strings keep their
// hashes with them).
struct iTunesTrackKeys {
    const kelo::String persistentID{"Persistent ID"};
    const kelo::String name{"Name"};
    const kelo::String artist{"Artist"};
    const kelo::String albumArtist{"Album Artist"};
    const kelo::String album{"Album"};
    const kelo::String grouping{"Grouping"};
    const kelo::String composer{"Composer"};
    const kelo::String genre{"Genre"};
    const kelo::String year{"Year"};
    const kelo::String location{"Location"};
    const kelo::String compilation{"Compilation"};
    const kelo::String partOfGaplessAlbum{"Part Of Gapless Album"};
    const kelo::String disabled{"Disabled"};
    const kelo::String discNumber{"Disc Number"};
    const kelo::String discCount{"Disc Count"};
    const kelo::String trackNumber{"Track Number"};
    const kelo::String trackCount{"Track Count"};
    const kelo::String playCount{"Play Count"};
    const kelo::String skipCount{"Skip Count"};
    const kelo::String rating{"Rating"};
    const kelo::String comments{"Comments"};
    const kelo::String totalTime{"Total Time"};
    const kelo::String sampleRate{"Sample Rate"};
    const kelo::String bitRate{"Bit Rate"};
    const kelo::String size{"Size"};
    const kelo::String kind{"Kind"};
    const kelo::String trackType{"Track Type"};
    const kelo::String podcast{"Podcast"};
    const kelo::String hasVideo{"Has Video"};
    const kelo::String movie{"Movie"};
    const kelo::String tvShow{"TV Show"};
    const kelo::String musicVideo{"Music Video"};
    // The members isProtected and isExplicit differ from their key text because protected and
    // explicit are C++ keywords.
    const kelo::String isProtected{"Protected"};
    const kelo::String unplayed{"Unplayed"};
    const kelo::String isExplicit{"Explicit"};
    const kelo::String dateModified{"Date Modified"};
    const kelo::String dateAdded{"Date Added"};
    // The member is named datePlayed, but the key it holds is "Play Date UTC", so a lookup through
    // this member finds that entry.
    const kelo::String datePlayed{"Play Date UTC"};
};
