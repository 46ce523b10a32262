// sonello-cli forget: forgets analysis results, so that the next `process`
// measures those tracks again; of the rows that keys name, or of everything.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloTrackStatus.h"

#include <cstdio>

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli forget [OPTIONS] (--all | KEY...)\n"
                 "\n"
                 "Forgets the analysis results (gain and peak) of the tracks that the keys name (a\n"
                 "track's persistent ID or an album's key, as `sonello-cli albums` lists them), or\n"
                 "with --all of every track, so that the next `sonello-cli process` analyses them\n"
                 "again. The Sound Check values in the files stay as they are.\n"
                 "Prints how many results were forgotten and, for keys, each such track.\n"
                 "\n"
                 "%s"
                 "  --all            every result\n"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the library or the state file can't be used,\n"
                 "2 for a usage error (also a key that names nothing).\n",
                 consolecommand::optionsHelp);
}

// A track with no status record counts as having no result.
bool hasResult(SonelloControllerConsole& console, const std::shared_ptr<iTunesTrack>& track) {
    std::shared_ptr<SonelloTrackStatus> status = console.model()->statusLibrary()->statusForTrack(track, false);
    return status && status->hasAnalyzingResult();
}

// Collects the tracks, notes which had a result, clears, saves, and then counts again. With keys,
// the tracks come group by group, with duplicates removed only within each group.
int forget(SonelloControllerConsole& console, bool all, const std::vector<std::string>& keys) {
    std::vector<consolecommand::GroupRows> rows;
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    if (all) {
        for (const auto& [id, track] : console.model()->library()->tracks) tracks.push_back(track);
    } else {
        // A key that names nothing gives status 2, which the usage text calls a usage error.
        if (!consolecommand::rowsForKeys(console, keys, rows)) return 2;
        for (const auto& group : rows) tracks.insert(tracks.end(), group.tracks.begin(), group.tracks.end());
    }
    // This snapshot before clearing is what lets the counts below tell a forgotten result from one
    // that never existed.
    std::vector<bool> had(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) had[i] = hasResult(console, tracks[i]);

    if (all) {
        console.clearAnalyzingResults(false);
    } else {
        // The command works on the selected rows of the selected group.
        for (const auto& group : rows) {
            // Each group is selected in turn, since clearing acts on the selected rows of the
            // selected group.
            consolecommand::selectRows(console, group);
            console.clearAnalyzingResults(true);
        }
    }
    // The state is saved before counting, and a failed save returns 1 without printing any counts.
    if (!console.saveNow()) return 1;

    int forgotten = 0, without = 0, kept = 0;
    std::vector<std::string> lines;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!had[i]) {
            ++without;
        } else if (hasResult(console, tracks[i])) {
            ++kept;  // only if clearing failed to reach the record
        } else {
            ++forgotten;
            lines.push_back("forgotten\t" + consolecommand::trackColumns(tracks[i]));
        }
    }
    FILE* out = console.results();
    // Results that were kept are left out of this line and reported as an error below.
    std::fprintf(out, "%zu tracks: %d results forgotten, %d without a result\n", tracks.size(), forgotten, without);
    // Per-track lines are printed only for keys; with --all only the totals appear.
    if (!all)
        for (const std::string& line : lines) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    if (kept) {
        console.printError(std::to_string(kept) + " results could not be forgotten");
        return 1;
    }
    return 0;
}

// Any argument starting with "--" other than --all or --help is an unknown option. A single-dash
// argument other than "-h" is taken as a key.
int runCommand(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    if (!consolecommand::parseOptions("sonello-cli forget", args, settings, rest)) return 2;
    bool all = false;
    std::vector<std::string> keys;
    for (const std::string& a : rest) {
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (a == "--all") {
            all = true;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "sonello-cli forget: unknown option \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        } else {
            keys.push_back(a);
        }
    }
    // True when both --all and keys are given, or neither is. For example, --all with one key
    // gives true == true, and no arguments give false == false.
    if (all == !keys.empty()) {
        std::fprintf(stderr, "sonello-cli forget: give either --all or the keys of tracks and albums\n");
        printUsage(stderr);
        return 2;
    }
    return consolecommand::run(settings,
                               [all, keys](SonelloControllerConsole& console) { return forget(console, all, keys); });
}

// Registered during static initialization.
const CliCommandRegistration registration(
    {"forget", "forgets analysis results, so that they are measured again", runCommand});

}  // namespace
