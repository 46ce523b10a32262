#pragma once

#include "keloCore/Dictionary.h"
#include "portable/library/iTunesLibrary.h"

#include <filesystem>
#include <memory>
#include <string>

// The library read from the XML library file the player exports.
class iTunesLibraryImpl : public iTunesLibrary, public std::enable_shared_from_this<iTunesLibraryImpl> {
public:
    // Loads the file. Throws the MemoryMappable exceptions when the file is
    // missing, empty, too large or can't be mapped, and
    // SonelloModel::CantLoadiTunesXMLException when it is no property list
    // with a dictionary at its top.
    static std::shared_ptr<iTunesLibraryImpl> create(const std::filesystem::path& path);

    int64_t persistentID() const override;
    kelo::String iTunesVersionString() const override;

    // Number of loaded tracks that can be grouped and processed.
    long eligibleTrackCount() const { return _eligibleTrackCount; }
    // Track entries skipped because an earlier, different entry had their
    // persistent ID (each is also logged).
    long duplicatePersistentIDCount() const { return _duplicatePersistentIDs; }
    // Why the last create() on this thread found no valid library file
    // ("line 12, column 5: ..." for XML); empty after a success.
    static const std::string& lastLoadError();
    const kelo::Dictionary& libraryDictionary() const { return _libraryDictionary; }

private:
    iTunesLibraryImpl() = default;
    void load(const std::filesystem::path& path);
    void collectTracks();

    // The whole parsed file; the tracks' dictionaries live inside it.
    kelo::Dictionary _libraryDictionary;
    long _eligibleTrackCount = 0;
    long _duplicatePersistentIDs = 0;
};
