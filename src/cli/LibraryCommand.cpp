// sonello-cli library: loads the music library the way the application does
// and tells what it found, or lists its tracks as the tracks table orders and
// filters them.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "keloCore/String.h"
#include "portable/control/SonelloController.h"
#include "portable/control/SonelloLoadingAlert.h"
#include "portable/library/FolderLibrary.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesLibraryImpl.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloModel.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/presentation/FilterAndSortable.h"
#include "portable/presentation/SortOptions.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using consolecommand::field;

// No shared options text is inserted here. This command parses the common options itself but
// reports only the library options.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli library [--library PATH | --folder DIR] [--verbose]\n"
                 "       sonello-cli library [--library PATH | --folder DIR] --tracks [--search WORDS] [--sort CRITERION]\n"
                 "                           [--descending]\n"
                 "\n"
                 "Loads the music library file and shows which file was used and how it was found,\n"
                 "the player version, the library's persistent ID, the numbers of tracks and of\n"
                 "eligible tracks (audio files that can be processed) and the loading time.\n"
                 "\n"
                 "  --library PATH  the library file (else SONELLO_LIBRARY, else ~/Music/iTunes)\n"
                 "  --folder DIR    a music folder as the library; also lists the files whose tags\n"
                 "                  can't be read and the folders that can't be listed\n"
                 "  --state-dir DIR where a music folder's tag cache is kept\n"                 "  --tracks        list the tracks: persistent ID, artist, album, disc/track, name\n"
                 "                  and file path, separated by tabs\n"
                 "  --search WORDS  only tracks matching every word (name, artist, album artist,\n"
                 "                  album, composer, genre; letter case ignored)\n"
                 "  --sort CRITERION  title, artist, album (the default) or genre\n"
                 "  --descending    reverse the order\n"
                 "  --verbose       show the log lines of loading\n"
                 "  --help          show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the library can't be used, 2 for a usage error.\n");
}

// Pairs a --sort word with the sort constant that SortOptions takes.
struct Criterion {
    const char* name;
    int32_t value;
};
// The state and adjustment columns sort by analysis results, which only the
// model holds; they aren't offered here.
constexpr Criterion kCriteria[] = {
    {"title", iTunesTrackSortCriteriumTitle},
    {"artist", iTunesTrackSortCriteriumArtist},
    {"album", iTunesTrackSortCriteriumAlbum},
    {"genre", iTunesTrackSortCriteriumGenre},
};

// The application's alert for a library it can't use, on standard error.
int fail(SonelloController::iTunesInitializationResult result, const std::shared_ptr<iTunesLibrary>& library = nullptr) {
    // Builds the application's alert for the result; library is null unless one was loaded. The
    // localized title and message are printed on standard error, and the function returns 1, so
    // the caller can end with `return fail(...)`.
    const SonelloLoadingAlert alert = SonelloLoadingAlert::forResult(result, library);
    std::fprintf(stderr, "sonello-cli library: %s\n%s\n", kelo::String::localized(alert.titleKey).stdString().c_str(),
                 kelo::String::localized(alert.messageKey).stdString().c_str());
    return 1;
}

// Keeps the tracks that match every word split from search, then sorts them with the chosen
// criterion and direction through the same FilterAndSortable code the tracks table uses. The
// output goes straight to standard output because no console exists in this command.
void listTracks(const iTunesLibrary& library, const kelo::String& search, int32_t criterion, bool descending) {
    const std::vector<kelo::String> words = FilterAndSortable::splitSearchString(search);
    std::vector<std::shared_ptr<iTunesTrack>> shown;
    // The full track count is an upper bound on the tracks shown, so the vector never has to grow.
    shown.reserve(library.tracks.size());
    for (const auto& [id, track] : library.tracks)
        if (track->matchesSearchWords(words)) shown.push_back(track);
    auto options = std::make_shared<SortOptions>(criterion);
    options->setDescending(descending);
    FilterAndSortable::sortVector(shown, options);
    for (const auto& track : shown) {
        // Seven tab-separated columns, each text value passed through field(). Disc and track
        // share one column, for example "1/7".
        std::printf("%s\t%s\t%s\t%d/%d\t%s\t%s\n", field(track->persistentIDString()).c_str(),
                    field(track->artist()).c_str(), field(track->album()).c_str(), track->discNumber(),
                    track->trackNumber(), field(track->name()).c_str(),
                    field(kelo::String(track->filePath(false, false, false))).c_str());
    }
}

// Unlike the other commands, this one loads the library itself instead of going through
// consolecommand::run. Only the shared options it needs are read from settings: the library path,
// the folder, the state directory and verbose.
int run(const std::vector<std::string>& allArgs) {
    // --quiet is accepted and has nothing to do here; --state-dir only
    // holds a music folder's tag cache.
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> args;
    if (!consolecommand::parseOptions("sonello-cli library", allArgs, settings, args)) return 2;
    const std::string libraryPath = settings.libraryPath.string();
    const bool verbose = settings.verbose;
    std::string search;
    bool haveSearch = false, tracks = false, descending = false;
    // Album order is used when --sort is not given.
    int32_t criterion = iTunesTrackSortCriteriumAlbum;
    bool sortGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // --search and --sort take their value only when another argument follows. A trailing
        // "--sort" falls through to the unexpected-argument branch.
        const bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (a == "--tracks") {
            tracks = true;
        } else if (a == "--search" && hasValue) {
            search = args[++i];
            haveSearch = true;
        } else if (a == "--sort" && hasValue) {
            const std::string& name = args[++i];
            bool known = false;
            for (const Criterion& c : kCriteria)
                if (name == c.name) criterion = c.value, known = true;
            if (!known) {
                std::fprintf(stderr, "sonello-cli library: unknown sort criterion \"%s\" (title, artist, album, genre)\n",
                             name.c_str());
                return 2;
            }
            sortGiven = true;
        } else if (a == "--descending") {
            descending = true;
        } else {
            std::fprintf(stderr, "sonello-cli library: unexpected argument \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
    }
    // These three options only shape the track listing, so without --tracks they are usage errors.
    if (!tracks && (haveSearch || sortGiven || descending)) {
        std::fprintf(stderr, "sonello-cli library: --search, --sort and --descending need --tracks\n");
        return 2;
    }

    // The log lines of loading would mix with the listing.
    kelo::_loggingTurnedOff = !verbose;
    // Set before locateLibraryFile, so the location printed below reflects an explicit --library
    // path.
    if (!libraryPath.empty()) PlatformSpecific::setExplicitLibraryPath(libraryPath);
    // The state directory is only applied along with a folder, since it holds that folder's tag
    // cache.
    if (!settings.folderPath.empty()) {
        PlatformSpecific::setExplicitLibraryFolder(settings.folderPath);
        if (!settings.stateDir.empty()) SonelloModel::setFolderOverride(settings.stateDir);
    }
    // location is used for the file report and for the error messages below. It is taken before
    // loading, so it is available when loading throws.
    const PlatformSpecific::LibraryFileLocation location = PlatformSpecific::locateLibraryFile();

    // Loading needs no main-thread calls: the file is read on this thread.
    std::shared_ptr<iTunesLibrary> library;
    // total covers iTunesLibrary::create() only, not the printing that follows.
    const double start = kelo::Date::now().absoluteTime();
    // Each of the three failures prints its own line with the path involved and then the alert for
    // iTunesXMLError, ending with status 1.
    try {
        library = iTunesLibrary::create();
    } catch (const FolderLibrary::NotAFolderException&) {
        std::fprintf(stderr, "sonello-cli library: %s is no folder that can be read\n", settings.folderPath.c_str());
        return fail(SonelloController::iTunesXMLError);
    } catch (const SonelloModel::CantLoadiTunesXMLException&) {
        // lastLoadError may be empty. Then neither ": " nor a reason follows the path.
        const std::string& why = iTunesLibraryImpl::lastLoadError();
        std::fprintf(stderr, "sonello-cli library: %s is not a valid library file%s%s\n", location.path.c_str(),
                     why.empty() ? "" : ": ", why.c_str());
        return fail(SonelloController::iTunesXMLError);
    } catch (const MemoryMappable::MemoryMappableException& e) {
        std::fprintf(stderr, "sonello-cli library: %s can't be read (%s)\n",
                     location.path.empty() ? "(no library file found)" : location.path.c_str(), e.what());
        return fail(SonelloController::iTunesXMLError);
    }
    const double total = kelo::Date::now().absoluteTime() - start;

    // With --tracks the summary is skipped, but the version and empty-library checks below still
    // decide the exit status.
    if (tracks) {
        listTracks(*library, haveSearch ? kelo::String(search) : kelo::String(), criterion, descending);
    } else if (const auto* folder = dynamic_cast<const FolderLibrary*>(library.get())) {
        std::printf("music folder: %s\n", folder->folder().c_str());
        // %016llX prints the ID as 16 uppercase hexadecimal digits, zero-padded.
        std::printf("library persistent ID: %016llX\n", static_cast<unsigned long long>(library->persistentID()));
        std::printf("tracks: %zu\n", library->tracks.size());
        std::printf("tags read: %ld (the others from the cache)\n", folder->tagsRead());
        for (const FolderLibrary::Problem& p : folder->unreadableFiles())
            std::printf("unreadable file: %s: %s\n", p.path.c_str(), p.error.c_str());
        for (const FolderLibrary::Problem& p : folder->unreadableFolders())
            std::printf("unreadable folder: %s: %s\n", p.path.c_str(), p.error.c_str());
        if (folder->skippedLinks() > 0)
            std::printf("links skipped: %ld (loops, or files reached twice)\n", folder->skippedLinks());
        std::printf("loading time: %.3f s (reading tags %.3f s)\n", total, folder->tagReadingDuration());
    } else {
        // impl is null when the library is neither a FolderLibrary nor an iTunesLibraryImpl. Then
        // the eligible and duplicate counts are left out.
        const auto* impl = dynamic_cast<const iTunesLibraryImpl*>(library.get());
        const kelo::String version = library->iTunesVersionString();
        std::printf("library file: %s\n", location.path.c_str());
        std::printf("found through: %s\n", location.foundThrough.c_str());
        // A null version string prints "(none)". The numeric version is printed in hexadecimal
        // with at least six digits.
        std::printf("player version: %s (0x%06X)\n", version.isNull() ? "(none)" : version.stdString().c_str(),
                    static_cast<unsigned>(library->iTunesVersion()));
        std::printf("library persistent ID: %016llX\n", static_cast<unsigned long long>(library->persistentID()));
        std::printf("tracks: %zu\n", library->tracks.size());
        if (impl) std::printf("eligible tracks: %ld\n", impl->eligibleTrackCount());
        if (impl && impl->duplicatePersistentIDCount() > 0)
            std::printf("duplicate persistent IDs: %ld (the first entry of each is used; see --verbose)\n",
                        impl->duplicatePersistentIDCount());
        std::printf("loading time: %.3f s (reading and parsing %.3f s)\n", total, library->loadingDuration);
    }

    // The application refuses these libraries after loading them.
    if (library->iTunesVersion() < SonelloModel::minimumiTunesVersion) return fail(SonelloController::iTunesTooOld, library);
    // Both refusals come after the report has been printed, so the user sees what was loaded. An
    // empty library, for example, prints "tracks: 0", then the empty-library alert, and exits with
    // 1.
    if (library->tracks.empty()) return fail(SonelloController::iTunesLibraryEmpty, library);
    return 0;
}

// Registers the command at static initialisation.
const CliCommandRegistration registration({"library", "shows what the music library holds, or lists its tracks", run});

}  // namespace
