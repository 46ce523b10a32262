// sonello-cli group: changes the groups as the groups table and the options
// panel change them; every change is saved at once.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "keloCore/Dictionary.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/presentation/SonelloGroupOptionsController.h"
#include "portable/presentation/SonelloGroupsTableController.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The %s takes consolecommand::optionsHelp, the option lines shared with the other commands. The
// same text goes to standard output for --help and to standard error after a usage error.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli group [OPTIONS] add TITLE\n"
                 "       sonello-cli group [OPTIONS] remove INDEX\n"
                 "       sonello-cli group [OPTIONS] rename INDEX TITLE\n"
                 "       sonello-cli group [OPTIONS] set INDEX KEY=VALUE...\n"
                 "       sonello-cli group [OPTIONS] move INDEX PERSISTENT-ID...\n"
                 "\n"
                 "Changes the groups and saves the state at once. INDEX is a group's index as\n"
                 "`sonello-cli groups` lists it; the default group (0) can't be removed or renamed.\n"
                 "\n"
                 "  add TITLE        adds an empty group at the end and prints its index and UUID\n"
                 "  remove INDEX     removes a group; its tracks go back to the default group\n"
                 "  rename INDEX TITLE\n"
                 "  set INDEX KEY=VALUE...  sets group options:\n"
                 "      OperationMode                0 automatic, 1 manual, 2 ignore\n"
                 "      AlbumMode                    0 tracks, 1 grouping, 2 albums, 3 whole group\n"
                 "                                   (3 not for the default group)\n"
                 "      AdditionalPerceivedLoudness  dB, kept to tenths\n"
                 "      GaplessAlwaysAlbums, CompilationsNotAlbums, MultipleCDAlbums  true or false\n"
                 "  move INDEX PERSISTENT-ID...  moves tracks (hexadecimal persistent IDs, as\n"
                 "                   `sonello-cli albums` lists them) from their groups into the group\n"
                 "\n"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the change can't be made or saved or the library\n"
                 "can't be used, 2 for a usage error.\n",
                 consolecommand::optionsHelp);
}

// Prints the problem under the command's name, then the full usage, all on standard error. It
// returns 2, the usage-error exit status, so a parse step can end with `return usageError(...)`.
int usageError(const std::string& text) {
    std::fprintf(stderr, "sonello-cli group: %s\n", text.c_str());
    printUsage(stderr);
    return 2;
}

// One option change, checked before anything is changed.
struct OptionChange {
    // kind tells which one of mode, flag or dB carries the value. The other two keep their
    // defaults and are not read.
    enum Kind { OperationMode, AlbumMode, Loudness, Gapless, CompilationsNot, MultipleCDs } kind = OperationMode;
    // For OperationMode this is 0 to 2 and for AlbumMode 0 to 3, the ranges parseOptionChange
    // passes to parseSmallInt.
    int mode = 0;
    bool flag = false;
    // Finite, and no further from zero than
    // SonelloGroupOptionsController::maxAdditionalAdjustmentDB in either direction.
    double dB = 0.0;
};

// Each result has four spellings, compared exactly, so "True" or "YES" fail. The comma expressions
// assign value and then return true, so value is untouched when false is returned.
bool parseBool(const std::string& text, bool& value) {
    if (text == "true" || text == "1" || text == "yes" || text == "on") return value = true, true;
    if (text == "false" || text == "0" || text == "no" || text == "off") return value = false, true;
    return false;
}

// Only one decimal digit is accepted, so "", "02", "-1" and "+1" fail. value is written before the
// range check, so "5" with highest 3 leaves value at 5 and returns false.
bool parseSmallInt(const std::string& text, int lowest, int highest, int& value) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
    value = text[0] - '0';
    return value >= lowest && value <= highest;
}

// The text is split at the first '=', so the value may itself hold '='. On false, problem holds
// the message shown to the user and change may be partly written. The caller then drops change.
bool parseOptionChange(const std::string& assignment, OptionChange& change, std::string& problem) {
    const size_t equals = assignment.find('=');
    // equals == 0 rejects an empty key such as "=1". An empty value passes here and fails in its
    // own parser: "OperationMode=" fails parseSmallInt's length check.
    if (equals == std::string::npos || equals == 0) {
        problem = "\"" + assignment + "\" is not KEY=VALUE";
        return false;
    }
    const std::string key = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    if (key == "OperationMode") {
        change.kind = OptionChange::OperationMode;
        if (!parseSmallInt(value, 0, 2, change.mode)) {
            problem = "OperationMode takes 0, 1 or 2";
            return false;
        }
    } else if (key == "AlbumMode") {
        change.kind = OptionChange::AlbumMode;
        if (!parseSmallInt(value, 0, 3, change.mode)) {
            problem = "AlbumMode takes 0, 1, 2 or 3";
            return false;
        }
    } else if (key == "AdditionalPerceivedLoudness") {
        change.kind = OptionChange::Loudness;
        char* end = nullptr;
        // end is left at the first character strtod did not use. The checks below use it to refuse
        // partial numbers.
        change.dB = std::strtod(value.c_str(), &end);
        // value.empty() is needed because strtod("") uses nothing and leaves end on the
        // terminating '\0'. The *end check refuses trailing text such as "1.5dB". isfinite refuses
        // "inf" and "nan", which strtod accepts. The fabs bound applies to negative and positive
        // values alike.
        if (value.empty() || !end || *end != '\0' || !std::isfinite(change.dB) ||
            std::fabs(change.dB) > SonelloGroupOptionsController::maxAdditionalAdjustmentDB) {
            problem = "AdditionalPerceivedLoudness takes a number of dB";
            return false;
        }
    } else if (key == "GaplessAlwaysAlbums" || key == "CompilationsNotAlbums" || key == "MultipleCDAlbums") {
        // One branch serves the three boolean keys; the key is compared again only to pick the
        // kind.
        change.kind = key == "GaplessAlwaysAlbums"     ? OptionChange::Gapless
                      : key == "CompilationsNotAlbums" ? OptionChange::CompilationsNot
                                                       : OptionChange::MultipleCDs;
        if (!parseBool(value, change.flag)) {
            problem = key + " takes true or false";
            return false;
        }
    } else {
        // Names every accepted key, so the user can correct the spelling without --help.
        problem = "unknown option \"" + key +
                  "\" (OperationMode, AlbumMode, AdditionalPerceivedLoudness, GaplessAlwaysAlbums, "
                  "CompilationsNotAlbums, MultipleCDAlbums)";
        return false;
    }
    return true;
}

// Through the options panel's controller, as a click in the panel.
void applyOptionChange(SonelloGroupOptionsController& panel, const OptionChange& change) {
    // Each kind maps to one controller call. Narrowing mode to int16_t loses nothing because
    // parsing keeps it between 0 and 3.
    switch (change.kind) {
    case OptionChange::OperationMode: panel.changeOperationMode(static_cast<int16_t>(change.mode)); break;
    case OptionChange::AlbumMode: panel.changeAlbumMode(static_cast<int16_t>(change.mode)); break;
    case OptionChange::Loudness: panel.changeAdditionalAdjustment(change.dB); break;
    case OptionChange::Gapless: panel.changeGaplessAlways(change.flag); break;
    case OptionChange::CompilationsNot: panel.changeCompilationsNot(change.flag); break;
    case OptionChange::MultipleCDs: panel.changeMultipleCDAlbums(change.flag); break;
    }
}

// run fills only the fields its action needs: title for add and rename, index for every action but
// add, changes for set, and persistentIDs for move. index stays -1 for add.
struct Request {
    std::string action;
    int64_t index = -1;
    std::string title;
    std::vector<OptionChange> changes;
    std::vector<int64_t> persistentIDs;
};

// When groupAtIndex finds nothing, the error goes through the console and a null pointer comes
// back. The caller then returns status 1.
std::shared_ptr<SonelloGroup> groupOrError(SonelloControllerConsole& console, int64_t index) {
    std::shared_ptr<SonelloGroup> group = console.model()->groups()->groupAtIndex(index);
    if (!group) console.printError("there is no group " + std::to_string(index) + " (see sonello-cli groups)");
    return group;
}

// Runs inside consolecommand::run with a loaded console and returns the exit status. Each action
// changes the model through the same table and panel controllers the window uses, then saves with
// saveNow. A failed save gives 1.
int perform(SonelloControllerConsole& console, const Request& r) {
    const std::shared_ptr<SonelloModel> model = console.model();
    const std::shared_ptr<SonelloGroups> groups = model->groups();
    SonelloGroupsTableController& table = *console.groupsTableController();

    if (r.action == "add") {
        // The add button, then typing the title in the new row.
        std::shared_ptr<SonelloGroup> group = table.addGroup();
        if (!group) {
            console.printError("no group can be added now");
            return 1;
        }
        // The index is printed only after the save succeeds. It is looked up by UUID instead of
        // being assumed to be the last one.
        table.renameGroup(group, kelo::String(r.title));
        if (!console.saveNow()) return 1;
        std::fprintf(console.results(), "%lld\t%s\n", static_cast<long long>(groups->indexOfGroupWithUUID(group->uuid())),
                     consolecommand::field(group->uuid()).c_str());
        return 0;
    }

    std::shared_ptr<SonelloGroup> group = groupOrError(console, r.index);
    if (!group) return 1;
    // Both refusals happen before anything is selected. remove asks the group whether it is the
    // default group, while rename asks the table's canRenameGroup.
    if ((r.action == "remove" && group->isDefaultGroup()) ||
        (r.action == "rename" && !SonelloGroupsTableController::canRenameGroup(group))) {
        console.printError(std::string("the default group can't be ") + (r.action == "remove" ? "removed" : "renamed"));
        return 1;
    }
    // deleteGroup and the options controller are given no group below. The calls that take no
    // group act on the selection made here, so this call must come before them.
    console.setSelectedGroup(group, true);

    if (r.action == "remove") {
        // When deleteGroup refuses, nothing was changed, so the command returns without saving.
        if (!table.deleteGroup()) {
            console.printError("the group can't be removed now");
            return 1;
        }
        return console.saveNow() ? 0 : 1;
    }
    if (r.action == "rename") {
        table.renameGroup(group, kelo::String(r.title));
        return console.saveNow() ? 0 : 1;
    }
    if (r.action == "set") {
        // All or nothing: the one value the panel refuses is checked first.
        for (const OptionChange& change : r.changes) {
            if (change.kind == OptionChange::AlbumMode &&
                !SonelloGroupOptionsController::isAlbumModeAvailable(group, static_cast<int16_t>(change.mode))) {
                console.printError("AlbumMode 3 (the whole group as one album) is not available for the default group");
                return 1;
            }
        }
        // Changes are applied in argument order, so when a key is given twice the later value is
        // the one set last.
        for (const OptionChange& change : r.changes) applyOptionChange(*console.groupOptionsController(), change);
        return console.saveNow() ? 0 : 1;
    }
    if (r.action == "move") {
        // The library's tracks are looked up by persistent ID, the key parsed from the command
        // line.
        const auto& tracks = model->library()->tracks;
        std::vector<std::shared_ptr<iTunesTrack>> moving;
        // Every ID is checked before moving starts. The first unknown or ineligible ID ends the
        // command with 1, and no track has moved.
        for (int64_t id : r.persistentIDs) {
            auto found = tracks.find(id);
            if (found == tracks.end()) {
                console.printError("the library has no track with the persistent ID " +
                                   SonelloLibrary::keyForPersistentID(id).stdString());
                return 1;
            }
            if (!SonelloGroup::isTrackEligible(found->second)) {
                console.printError("the track " + SonelloLibrary::keyForPersistentID(id).stdString() +
                                   " can't be in a group (not an audio file of the library)");
                return 1;
            }
            moving.push_back(found->second);
        }
        // As the move-into-group menu does with the selected tracks, here
        // from whatever group holds each track.
        const int moved = table.moveTracksIntoGroup(moving, group);
        if (!console.saveNow()) return 1;
        std::fprintf(console.results(), "moved %d track%s\n", moved, moved == 1 ? "" : "s");
        return 0;
    }
    // This is reached only for an action perform does not handle. run builds requests for the five
    // known actions only.
    return 2;
}

// All arguments are checked before the library is loaded, and any problem ends with status 2
// without touching the state. Only a complete Request reaches perform through consolecommand::run.
int run(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    if (!consolecommand::parseOptions("sonello-cli group", args, settings, rest)) return 2;
    // --help anywhere among the remaining arguments prints the usage and succeeds, even when other
    // arguments are wrong.
    for (const std::string& a : rest)
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
    if (rest.empty()) return usageError("which change? (add, remove, rename, set, move)");

    Request r;
    r.action = rest[0];
    const size_t n = rest.size();
    // Checks n first, so rest[1] exists whenever parseIndex reads it. On success r.index holds the
    // group index.
    auto needIndex = [&]() {
        return n >= 2 && consolecommand::parseIndex(rest[1], r.index);
    };
    if (r.action == "add") {
        // A title with spaces must reach the program as one argument. "add My Group" has n = 3 and
        // fails here.
        if (n != 2 || rest[1].empty()) return usageError("add takes one non-empty TITLE");
        r.title = rest[1];
    } else if (r.action == "remove") {
        if (n != 2 || !needIndex()) return usageError("remove takes one INDEX");
    } else if (r.action == "rename") {
        // "rename 2 Jazz" gives n = 3, index 2 and title "Jazz". An empty title is refused like a
        // missing one.
        if (n != 3 || !needIndex() || rest[2].empty()) return usageError("rename takes an INDEX and a non-empty TITLE");
        r.title = rest[2];
    } else if (r.action == "set") {
        if (n < 3 || !needIndex()) return usageError("set takes an INDEX and KEY=VALUE...");
        // Each KEY=VALUE from the third argument onward becomes one OptionChange. The first bad
        // one stops with its own problem text.
        for (size_t i = 2; i < n; ++i) {
            OptionChange change;
            std::string problem;
            if (!parseOptionChange(rest[i], change, problem)) return usageError(problem);
            r.changes.push_back(std::move(change));
        }
    } else if (r.action == "move") {
        if (n < 3 || !needIndex()) return usageError("move takes an INDEX and PERSISTENT-ID...");
        for (size_t i = 2; i < n; ++i) {
            int64_t id;
            // Each ID must parse fully. The message states the accepted form: up to 16 hexadecimal
            // digits.
            if (!consolecommand::parsePersistentID(rest[i], id))
                return usageError("\"" + rest[i] + "\" is not a persistent ID (up to 16 hexadecimal digits)");
            r.persistentIDs.push_back(id);
        }
    } else {
        return usageError("unknown change \"" + r.action + "\" (add, remove, rename, set, move)");
    }
    // The lambda holds its own copy of r and hands it to perform once the console is set up.
    // perform's status becomes the command's.
    return consolecommand::run(settings, [r](SonelloControllerConsole& console) { return perform(console, r); });
}

// A namespace-scope object, so it is built during static initialisation and registers the
// command's name, one-line description and run function.
const CliCommandRegistration registration({"group", "adds, removes, renames and sets up groups, moves tracks", run});

}  // namespace
