// sonello-cli albums: a group's displayed albums and their tracks, as the
// tracks table shows them, under a search text and a sort order.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SortOptions.h"

#include <cstdio>

namespace {

// Writes the help text; the single %s takes consolecommand::optionsHelp, so the shared options are
// listed just before --help.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli albums [OPTIONS] [--group INDEX] [--search WORDS] [--sort CRITERION]\n"
                 "                          [--descending]\n"
                 "\n"
                 "Lists the albums of a group as the tracks table shows them, one line per row,\n"
                 "with tab-separated columns:\n"
                 "  kind        \"album\" for an album of several tracks, \"track\" for one of its\n"
                 "              tracks (the lines after it), \"single\" for a track alone\n"
                 "  key         the album's key, or the track's persistent ID\n"
                 "  name, artist, album, genre\n"
                 "  state       not analyzed, analyzed, adjusted, no Sound Check value, or the error\n"
                 "  gain        the measured gain, \"-\" when not analysed\n"
                 "  adjustment  the change the stored Sound Check values make, \"-\" when none\n"
                 "\n"
                 "  --group INDEX     the group (default 0, the default group; see `sonello-cli groups`)\n"
                 "  --search WORDS    only albums with tracks matching every word\n"
                 "  --sort CRITERION  state, title, artist, album (the default), genre or adjustment\n"
                 "  --descending      reverse the order\n"
                 "%s"
                 "  --help            show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the library can't be used or there is no such\n"
                 "group, 2 for a usage error.\n",
                 consolecommand::optionsHelp);
}

// Pairs a word accepted by --sort with the sort criterion value later handed to the console.
struct Criterion {
    const char* name;
    int32_t value;
};
// run compares the --sort word against every entry; the names differ, so at most one entry
// matches.
constexpr Criterion kCriteria[] = {
    {"state", iTunesTrackSortCriteriumState},     {"title", iTunesTrackSortCriteriumTitle},
    {"artist", iTunesTrackSortCriteriumArtist},   {"album", iTunesTrackSortCriteriumAlbum},
    {"genre", iTunesTrackSortCriteriumGenre},     {"adjustment", iTunesTrackSortCriteriumAdjustment},
};

// The parsed command line, copied into the lambda that run hands to consolecommand::run. When
// sorted stays false no sort criterion is set at all, and the order the group selection gives
// (album order) is kept. haveSearch tells a given search apart from none, including a given empty
// one.
struct Request {
    int64_t group = 0;
    bool haveSearch = false;
    std::string search;
    bool sorted = false;
    int32_t criterion = iTunesTrackSortCriteriumAlbum;
    bool descending = false;
};

// Gives "-" when there is no status or it holds no analysis result, otherwise the gain with its
// sign and two decimals, e.g. -3.456 becomes "-3.46 dB" and 0.5 becomes "+0.50 dB".
std::string gainText(const std::shared_ptr<SonelloStatus>& status) {
    double gain = 0.0, peak = 0.0;
    if (!status || !status->analyzingResult(gain, peak)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dB", gain);
    return text;
}

// Asks the status library for the change the stored Sound Check values make to these tracks. "-"
// when it reports none, else the text dBStringForUI gives. A single track is passed as a
// one-element vector.
std::string adjustmentText(SonelloLibrary& records, const std::vector<std::shared_ptr<iTunesTrack>>& tracks) {
    double change = 0.0;
    if (!records.dBChangeForAlbum(tracks, change)) return "-";
    return SonelloModel::dBStringForUI(change).stdString();
}

// Prints one row with the nine tab-separated columns in the order the help text names them. The
// text columns go through consolecommand::field, and the state comes from localizedStateString,
// which is given the status as it is, even a null one.
void printRow(FILE* out, const char* kind, const kelo::String& key, const kelo::String& name,
              const kelo::String& artist, const kelo::String& album, const kelo::String& genre,
              const std::shared_ptr<SonelloStatus>& status, const std::string& adjustment) {
    using consolecommand::field;
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", kind, field(key).c_str(), field(name).c_str(),
                 field(artist).c_str(), field(album).c_str(), field(genre).c_str(), field(SonelloStatus::localizedStateString(status)).c_str(),
                 gainText(status).c_str(), adjustment.c_str());
}

// A track row shows the album artist where the artist is missing.
kelo::String artistOfTrack(const std::shared_ptr<iTunesTrack>& track) {
    kelo::String artist = track->artist();
    // Both a null and a zero-length artist count as missing. The album artist is taken without a
    // check, so the column can still come out empty.
    if (artist.isNull() || artist.length() == 0) artist = track->albumArtist();
    return artist;
}

// Prints a "single" or "track" row keyed by the track's persistent ID, with the adjustment worked
// out for this one track alone.
void printTrack(FILE* out, const char* kind, SonelloLibrary& records, const std::shared_ptr<iTunesTrack>& track) {
    printRow(out, kind, track->persistentIDString(), track->name(), artistOfTrack(track), track->album(),
             track->genre(), records.statusForTrack(track, false), adjustmentText(records, {track}));
}

// Returns 1 when the index names no group, else 0 after printing. The console is set up first, and
// the rows are read afterwards from the group's displayed albums and tracks, so the selection,
// search and sort calls must all come before the loop.
int listAlbums(SonelloControllerConsole& console, const Request& request) {
    const std::shared_ptr<SonelloModel> model = console.model();
    std::shared_ptr<SonelloGroup> group = model->groups()->groupAtIndex(request.group);
    if (!group) {
        console.printError("there is no group " + std::to_string(request.group) + " (see sonello-cli groups)");
        return 1;
    }
    // As in the window: select the group (no search, album order), type the
    // search text, click the column header (twice for descending).
    console.setSelectedGroup(group, true);
    // Without --search the console's search text is not touched at all.
    if (request.haveSearch) console.setSearchString(kelo::String(request.search), false);
    if (request.sorted) {
        // The value always comes from kCriteria, so the cast back to the enum is always a known
        // criterion.
        console.setPrimarySortCriterium(static_cast<iTunesTrackSortCriterium>(request.criterion));
        // Toggled only after the criterion is set, so it reverses that criterion's order. run sets
        // descending only together with sorted.
        if (request.descending) console.toggleSortDirection();
    }

    // The status library supplies the state, gain and adjustment of every row.
    SonelloLibrary& records = *model->statusLibrary();
    FILE* out = console.results();
    for (const std::shared_ptr<SonelloAlbum>& album : group->displayedAlbums()) {
        const std::vector<std::shared_ptr<iTunesTrack>> tracks = album->tracks();
        // A one-track album gets a single "single" row, with no album row and no track rows under
        // it. An album with no tracks at all still gets an album row.
        if (tracks.size() == 1) {
            printTrack(out, "single", records, tracks.front());
            continue;
        }
        // The album's adjustment covers all of its tracks, while the track rows below come from
        // displayedTracks, which can be a different list.
        printRow(out, "album", album->persistentIDsKey(), album->nameForGUI(), album->artist(), album->album(),
                 album->genre(), records.statusForAlbum(album, false, true), adjustmentText(records, tracks));
        for (const std::shared_ptr<iTunesTrack>& track : album->displayedTracks()) printTrack(out, "track", records, track);
    }
    // Flushed so every row is written out before control goes back to consolecommand::run.
    std::fflush(out);
    return 0;
}

int run(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    // Shared options go into settings and the rest into rest, in order; a failure there is a usage
    // error.
    if (!consolecommand::parseOptions("sonello-cli albums", args, settings, rest)) return 2;
    Request request;
    bool descendingGiven = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        // An option that needs a value but comes last fails this check and ends up in the final
        // branch as an unexpected argument.
        const bool hasValue = i + 1 < rest.size();
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (a == "--group" && hasValue) {
            // After ++i, rest[i] is the value, which is what the error message quotes.
            if (!consolecommand::parseIndex(rest[++i], request.group)) {
                std::fprintf(stderr, "sonello-cli albums: \"%s\" is not a group index\n", rest[i].c_str());
                return 2;
            }
        } else if (a == "--search" && hasValue) {
            request.search = rest[++i];
            request.haveSearch = true;
        } else if (a == "--sort" && hasValue) {
            const std::string& name = rest[++i];
            bool known = false;
            for (const Criterion& c : kCriteria)
                if (name == c.name) request.criterion = c.value, known = true;
            if (!known) {
                std::fprintf(stderr,
                             "sonello-cli albums: unknown sort criterion \"%s\" (state, title, artist, album, genre, "
                             "adjustment)\n",
                             name.c_str());
                return 2;
            }
            // Set even for "--sort album", so the criterion is always set explicitly.
            request.sorted = true;
        } else if (a == "--descending") {
            // Only noted here, so --descending works before or after --sort.
            descendingGiven = true;
        } else {
            std::fprintf(stderr, "sonello-cli albums: unexpected argument \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
    }
    // Without --sort the criterion stays album, so --descending alone lists the albums in reverse
    // album order.
    if (descendingGiven) {
        // The album order, reversed.
        request.sorted = true;
        request.descending = true;
    }
    // The request is captured by copy. listAlbums runs with the console that consolecommand::run
    // provides, and its 0 or 1 is what the lambda returns.
    return consolecommand::run(settings, [request](SonelloControllerConsole& console) {
        return listAlbums(console, request);
    });
}

// Registers the command's name, summary line and entry point under "albums".
const CliCommandRegistration registration({"albums", "lists a group's albums and tracks as the tracks table shows them",
                                           run});

}  // namespace
