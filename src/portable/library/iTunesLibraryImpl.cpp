/*
 * Reads the player's exported XML library file into one parsed dictionary and builds the track map
 * from it. create() makes the object shared first, then load() maps the file, parses it and hands
 * over to collectTracks(), which walks the audio playlists and turns each referenced entry of
 * "Tracks" into a track that points back at this library. A failed parse leaves its reason in a
 * per-thread text for lastLoadError() and throws. The persistent ID and version are read from the
 * parsed dictionary on each call.
 */
#include "portable/library/iTunesLibraryImpl.h"

#include "keloCore/Array.h"
#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Number.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloModel.h"
#include "portable/platformwrapper/MemoryMappable.h"

#include "keloCore/PropertyList.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {
// Per thread, so a failure on one loading thread never shows in another thread's lastLoadError().
thread_local std::string gLastLoadError;

// Linear search over the seven audio kinds; any other kind, and any playlist without a kind, is
// left out of the library.
bool isAudioKind(int kind) {
    const auto& kinds = iTunesLibrary::audioRelatedDistinguishedKinds;
    return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}
}  // namespace

const std::string& iTunesLibraryImpl::lastLoadError() { return gLastLoadError; }

std::shared_ptr<iTunesLibraryImpl> iTunesLibraryImpl::create(const std::filesystem::path& path) {
    // Owned by a shared pointer before loading: the tracks hold a reference to it.
    std::shared_ptr<iTunesLibraryImpl> library(new iTunesLibraryImpl());
    library->load(path);
    return library;
}

void iTunesLibraryImpl::load(const std::filesystem::path& path) {
    // Everything below runs in order: clear the old error, map and parse, throw on failure, time
    // the load, then collect the tracks.
    const kelo::Logger log = kelo::Logger::wantedLogger();
    log("Loading iTunes Library from >>%@<< ...", kelo::String(path));
    // The measured duration stops before collectTracks(), so it covers mapping and parsing only.
    const double start = kelo::Date::now().absoluteTime();
    gLastLoadError.clear();
    {
        // Mapped rather than read: library files reach hundreds of
        // megabytes. The parsed values copy what they need, so the mapping
        // goes as soon as the parse is done.
        auto mapped = MemoryMappable::createMemoryMappedFile(boost::filesystem::path(path.string()), false, false);
        const kelo::Data bytes(kelo::noCopy, mapped->data(), static_cast<size_t>(mapped->size()), false);
        _libraryDictionary = kelo::Dictionary(bytes, kelo::kCFPropertyListImmutable);
        if (_libraryDictionary.isNull()) {
            // Parsed once more, only now, for where and why it failed.
            kelo::PropertyList::ReadError error;
            const kelo::CFObject value = kelo::PropertyList::read(mapped->data(), static_cast<size_t>(mapped->size()),
                                                                  kelo::kCFPropertyListImmutable, &error);
            if (!value.isNull())
                error.reason = "the top level is not a dictionary";
            gLastLoadError = error.line > 0 ? "line " + std::to_string(error.line) + ", column " +
                                                 std::to_string(error.column) + ": " + error.reason
                                           : error.reason;
        }
    }
    // Tested after the mapping's scope has closed, so the file is unmapped before the exception
    // leaves.
    if (_libraryDictionary.isNull()) {
        log("XML file is invalid! (%s)", gLastLoadError.c_str());
        throw SonelloModel::CantLoadiTunesXMLException();
    }
    loadingDuration = kelo::Date::now().absoluteTime() - start;
    log("... loading iTunes Library finished.");
    collectTracks();
    log("%ld Tracks. %ld Audio Tracks.", static_cast<long>(tracks.size()), _eligibleTrackCount);
}

// Leaves the map empty, without an error, when there is no "Playlists" array; a missing "Tracks"
// dictionary skips every playlist.
void iTunesLibraryImpl::collectTracks() {
    const kelo::Dictionary trackDictionaries = _libraryDictionary.get<kelo::Dictionary>(kelo::String("Tracks"));
    const kelo::Array playlists = _libraryDictionary.get<kelo::Array>(kelo::String("Playlists"));
    if (playlists.isNull()) return;

    const kelo::String folderKey("Folder"), masterKey("Master"), kindKey("Distinguished Kind"),
        itemsKey("Playlist Items"), trackIDKey("Track ID");
    // Requires ownership by a shared pointer, which create() sets up before load(); each track
    // keeps this reference to its library.
    const std::shared_ptr<iTunesLibrary> self = shared_from_this();
    const kelo::Logger log = kelo::Logger::wantedLogger();
    // firstTrackIDs records which "Track ID" first claimed each persistent ID; reportedDuplicates
    // keeps each clashing entry from being counted and logged once per playlist it appears in.
    std::unordered_map<int64_t, int> firstTrackIDs;
    std::unordered_set<int> reportedDuplicates;
    // Large enough for any int in decimal with its sign, the longest being 11 characters plus the
    // terminator.
    char idText[16];

    for (kelo::CFIndex p = 0; p < playlists.count(); ++p) {
        const kelo::Dictionary playlist = playlists.at<kelo::Dictionary>(p);
        if (playlist.isNull()) continue;
        // The flag's presence marks these, whatever its value.
        if (playlist.get<kelo::Boolean>(folderKey)) continue;
        if (playlist.get<kelo::Boolean>(masterKey)) continue;
        const kelo::Number kind = playlist.get<kelo::Number>(kindKey);
        if (kind.isNull() || !isAudioKind(kind.intValue())) continue;

        const kelo::Array items = playlist.get<kelo::Array>(itemsKey);
        if (items.isNull() || trackDictionaries.isNull()) continue;
        for (kelo::CFIndex i = 0; i < items.count(); ++i) {
            const kelo::Dictionary item = items.at<kelo::Dictionary>(i);
            if (item.isNull()) continue;
            const kelo::Number trackID = item.get<kelo::Number>(trackIDKey);
            if (trackID.isNull()) continue;
            // Entries in "Tracks" are keyed by the decimal text of the track ID, so Track ID 1234
            // is looked up as "1234".
            std::snprintf(idText, sizeof idText, "%d", trackID.intValue());
            const kelo::Dictionary trackDictionary = trackDictionaries.get<kelo::Dictionary>(kelo::String(idText));
            if (trackDictionary.isNull()) continue;

            std::shared_ptr<iTunesTrack> track = iTunesTrack::create(trackDictionary, self);
            // Entries without a persistent ID text are dropped, since the map is keyed by that ID.
            if (!track || !track->hasValidPersistentID()) continue;
            // A track in several playlists, or two entries with one ID: the first one reached stays.
            auto [it, inserted] = tracks.emplace(track->persistentID(), track);
            // Eligible tracks are counted only on first insertion, so a track listed in three
            // playlists adds one.
            if (inserted) {
                firstTrackIDs.emplace(track->persistentID(), trackID.intValue());
                if (SonelloGroup::isTrackEligible(track)) ++_eligibleTrackCount;
            } else if (firstTrackIDs[track->persistentID()] != trackID.intValue() &&
                       reportedDuplicates.insert(trackID.intValue()).second) {
                // Two different entries share the ID: the player's library is
                // inconsistent, and the second entry gets no status of its own.
                ++_duplicatePersistentIDs;
                log("Duplicate Persistent ID %llX: track %d is ignored, track %d has it.",
                    static_cast<unsigned long long>(track->persistentID()), trackID.intValue(),
                    firstTrackIDs[track->persistentID()]);
            }
        }
    }
}

int64_t iTunesLibraryImpl::persistentID() const {
    // The library's ID is stored as hex text; absent text gives 0, and a value with its top bit
    // set becomes negative through the cast.
    const kelo::String text = _libraryDictionary.stringForKey(kelo::String("Library Persistent ID"));
    return text.isNull() ? 0 : static_cast<int64_t>(text.uint64ValueFromHex());
}

kelo::String iTunesLibraryImpl::iTunesVersionString() const {
    return _libraryDictionary.stringForKey(kelo::String("Application Version"));
}
