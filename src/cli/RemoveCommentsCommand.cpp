// sonello-cli remove-comments: takes the marker that processing puts into
// the comments of tracks out again, as the window's command does for the
// selected rows.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "portable/control/SonelloRunSummary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloModel.h"
#include "portable/processing/SonelloRemoveCommentsJobManager.h"

#include <cstdio>

namespace {

// Usage text, printed to standard output for --help and to standard error for usage errors. The
// two %s slots take the shared option help first and then the write-option help.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli remove-comments [OPTIONS] KEY...\n"
                 "\n"
                 "Removes the marker line (\"Adjusted by Sonello\" and a date) from the comments of\n"
                 "the tracks that the keys name (a track's persistent ID or an album's key, as\n"
                 "`sonello-cli albums` lists them); the rest of each comment stays. The Sound\n"
                 "Check values are not touched. Ctrl-C stops the run after the files being written.\n"
                 "Prints how many markers were removed and one line per track: removed, no marker,\n"
                 "or failed with the reason.\n"
                 "\n"
                 "%s"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 when no marker is left, 1 when one could not be removed or the\n"
                 "library can't be used, 2 for a usage error (also a key that names nothing), 130\n"
                 "when stopped by Ctrl-C.\n",
                 consolecommand::optionsHelp, consolecommand::writeOptionsHelp);
}

// State of one invocation, held by shared_ptr so that the finish hook, the Ctrl-C handler and
// startNextGroup can all reach it after runCommand has handed control to the main loop.
struct Run {
    std::vector<consolecommand::GroupRows> rows;
    size_t next = 0;  // the group whose rows run next
    // Begun once over the tracks of every group, before the first group starts, so one summary
    // covers all the runs.
    std::shared_ptr<SonelloRunSummary> summary;
    consolecommand::InterruptWatch interrupt;
    consolecommand::WriteOptions writeOptions;
};

// Prints a count line, then one tab-separated line per entry. The exit status is 0 only when the
// summary counts as succeeded, else 1.
int printSummary(SonelloControllerConsole& console, const SonelloRunSummary& summary) {
    using Outcome = SonelloRunSummary::Outcome;
    FILE* out = console.results();
    std::fprintf(out, "%zu tracks: %d markers removed, %d without a marker, %d failed", summary.trackCount(),
                 summary.count(Outcome::MarkerRemoved), summary.count(Outcome::NoMarker), summary.count(Outcome::Failed));
    if (summary.count(Outcome::NotDone)) std::fprintf(out, ", %d not done (stopped)", summary.count(Outcome::NotDone));
    std::fprintf(out, "\n");
    for (const auto& entry : summary.entries()) {
        const std::string columns = consolecommand::trackColumns(entry.track);
        switch (entry.outcome) {
        case Outcome::NoMarker: std::fprintf(out, "no marker\t%s\n", columns.c_str()); break;
        case Outcome::MarkerRemoved: std::fprintf(out, "removed\t%s\n", columns.c_str()); break;
        case Outcome::Failed: std::fprintf(out, "failed\t%s\n", consolecommand::failureColumns(entry).c_str()); break;
        // NotDone lands here, as does any other outcome.
        default: std::fprintf(out, "not done\t%s\n", columns.c_str()); break;
        }
    }
    std::fflush(out);
    return summary.succeeded() ? 0 : 1;
}

// Ends the Ctrl-C watch and drops the hook first, so that a later job-manager finish can't start
// another group. When the state can't be saved, the exit status is 1 and no summary is printed. A
// stop by Ctrl-C gives the interrupted status whatever the summary says.
void finishRun(SonelloControllerConsole& console, const std::shared_ptr<Run>& run) {
    run->interrupt.end();
    console.onRemoveCommentsFinished = nullptr;
    if (!console.saveNow()) {
        console.finish(1);
        return;
    }
    run->summary->finish(0, run->interrupt.interrupted());
    int status = printSummary(console, *run->summary);
    // A report that can't be written turns a 0 into 1, but a stop still wins below.
    if (!consolecommand::writeReport(console, run->writeOptions, *run->summary)) status = 1;
    console.finish(run->interrupt.interrupted() ? consolecommand::interruptedStatus : status);
}

// The command works on the selected rows of the selected group: one run per
// group that the keys name, one after the other.
void startNextGroup(SonelloControllerConsole& console, const std::shared_ptr<Run>& run) {
    // A group whose run doesn't start is passed over and the next one is tried. With three groups
    // where the second won't start, the second's rows are selected and then at once the third's.
    // When no group is left, or Ctrl-C came, the run ends.
    while (run->next < run->rows.size() && !run->interrupt.interrupted()) {
        consolecommand::selectRows(console, run->rows[run->next++]);
        if (console.startRemoveComments()) return;  // continued when the run ends
    }
    finishRun(console, run);
}

int removeComments(SonelloControllerConsole& console, const std::shared_ptr<Run>& run,
                   const std::vector<std::string>& keys) {
    // A key that names nothing is a usage error, exit status 2.
    if (!consolecommand::rowsForKeys(console, keys, run->rows)) return 2;
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    for (const auto& group : run->rows) tracks.insert(tracks.end(), group.tracks.begin(), group.tracks.end());
    run->summary = SonelloRunSummary::begin(SonelloRunSummary::Kind::CommentRemoval, console.model(), tracks);

    // Each finished job starts the next group, which closes the chain once the groups run out.
    console.onRemoveCommentsFinished = [run, &console](std::shared_ptr<SonelloRemoveCommentsJobManager>) {
        startNextGroup(console, run);
    };
    // Ctrl-C only asks the running job to stop. Its finish hook then reaches startNextGroup, which
    // sees the stop and ends the run.
    run->interrupt.start([&console] {
        console.printError("stopping: the files being written are finished first");
        console.stopRemoveComments();  // the run's end is reported when its workers are done
    });
    startNextGroup(console, run);
    // Tells loadModelDidFinish not to finish; finishRun calls finish later.
    return SonelloControllerConsole::stillRunning;
}

int runCommand(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    // The shared options come out of args first; what is left is this command's own options and
    // its keys.
    if (!consolecommand::parseOptions("sonello-cli remove-comments", args, settings, rest)) return 2;
    std::vector<std::string> keys;
    auto run = std::make_shared<Run>();
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        std::string optionError;
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (consolecommand::takeWriteOption(rest, i, run->writeOptions, optionError)) {
            if (!optionError.empty()) {
                std::fprintf(stderr, "sonello-cli remove-comments: %s\n", optionError.c_str());
                return 2;
            }
            continue;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "sonello-cli remove-comments: unknown option \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
        keys.push_back(a);
    }
    if (keys.empty()) {
        std::fprintf(stderr, "sonello-cli remove-comments: which tracks or albums? Give their keys\n");
        printUsage(stderr);
        return 2;
    }
    // The work runs once the model has loaded; the write options are applied there, before any
    // group starts.
    return consolecommand::run(settings, [run, keys](SonelloControllerConsole& console) {
        consolecommand::applyWriteOptions(run->writeOptions);
        return removeComments(console, run, keys);
    });
}

const CliCommandRegistration registration(
    {"remove-comments", "removes the processing marker from the comments of tracks", runCommand});

}  // namespace
