// sonello-cli restore: gives tracks back the Sound Check values their files
// had when Sonello first saw them, and takes the marker out of their
// comments; the analysis results stay.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "keloCore/MainLoop.h"
#include "portable/control/SonelloRunSummary.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/processing/SonelloRestorer.h"

#include <cstdio>
#include <set>

namespace {

// Same layout as the other commands' usage text: the shared option help goes in the first %s and
// the write-option help in the second.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli restore [OPTIONS] (--all | KEY...)\n"
                 "\n"
                 "Gives the tracks that the keys name (a track's persistent ID or an album's key,\n"
                 "as `sonello-cli albums` lists them), or with --all every track Sonello has seen,\n"
                 "the Sound Check values their files had when Sonello first saw them; a file that\n"
                 "had none loses its Sound Check tag. The marker line leaves the comment. The\n"
                 "analysis results stay, so the tracks show as analysed, not adjusted.\n"
                 "A file that another program changed since Sonello wrote it is skipped, and the\n"
                 "summary says why; --force restores it anyway. Ctrl-C stops after the file being\n"
                 "written. Prints how many tracks were restored, already as they were, skipped and\n"
                 "failed, and one line for each track that was not restored as asked.\n"
                 "\n"
                 "%s"
                 "  --all            every track that has a record\n"
                 "  --force          also restore files that another program changed\n"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 when no track failed or was skipped, 1 when one did or the library\n"
                 "can't be used, 2 for a usage error (also a key that names nothing), 130 when\n"
                 "stopped by Ctrl-C.\n",
                 consolecommand::optionsHelp, consolecommand::writeOptionsHelp);
}

// State of one invocation, shared by the timer callbacks that each restore one track. entries
// grows by one per track, in the order of tracks, so its size is the index of the next track.
struct Run {
    bool all = false;
    bool force = false;
    std::vector<std::string> keys;
    consolecommand::WriteOptions writeOptions;
    // The tracks to restore, without duplicates, in the order the keys name them or the library
    // lists them.
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    std::vector<SonelloRunSummary::Entry> entries;
    std::shared_ptr<SonelloRunSummary> summary;
    consolecommand::InterruptWatch interrupt;
};

// Prints the count line, then a line for each entry that was restored, skipped, failed or not
// done; a track already as it was gets no line of its own. The exit status is 0 only when nothing
// failed, was skipped or was left undone.
int printSummary(SonelloControllerConsole& console, const SonelloRunSummary& summary, bool force) {
    using Outcome = SonelloRunSummary::Outcome;
    FILE* out = console.results();
    std::fprintf(out, "%zu tracks: %d restored, %d already as they were, %d skipped, %d failed", summary.trackCount(),
                 summary.count(Outcome::Restored), summary.count(Outcome::Unchanged), summary.count(Outcome::Skipped),
                 summary.count(Outcome::Failed));
    if (summary.count(Outcome::NotDone)) std::fprintf(out, ", %d not done (stopped)", summary.count(Outcome::NotDone));
    std::fprintf(out, "\n");
    for (const auto& entry : summary.entries()) {
        const std::string columns = consolecommand::trackColumns(entry.track);
        switch (entry.outcome) {
        case Outcome::Restored: std::fprintf(out, "restored\t%s\n", columns.c_str()); break;
        case Outcome::Skipped:
            std::fprintf(out, "skipped\t%s\t%s\n", columns.c_str(), consolecommand::field(entry.reason).c_str());
            break;
        case Outcome::Failed: std::fprintf(out, "failed\t%s\n", consolecommand::failureColumns(entry).c_str()); break;
        case Outcome::NotDone: std::fprintf(out, "not done\t%s\n", columns.c_str()); break;
        default: break;
        }
    }
    // The hint is printed only when --force wasn't given.
    if (!force && summary.count(Outcome::Skipped))
        std::fprintf(out, "(a track skipped because another program changed its file is restored with --force)\n");
    std::fflush(out);
    return summary.count(Outcome::Failed) == 0 && summary.count(Outcome::Skipped) == 0 &&
                   summary.count(Outcome::NotDone) == 0
               ? 0
               : 1;
}

// Ends the Ctrl-C watch and gives each track a stop left out a NotDone entry: with ten tracks and
// a stop after four, that is the last six. It then saves, and only after that prints. A failed
// save exits with 1 and prints no summary; a stop gives the interrupted status whatever the counts
// say.
void finishRun(SonelloControllerConsole& console, const std::shared_ptr<Run>& run) {
    run->interrupt.end();
    // The tracks a stop left out are not done.
    for (size_t i = run->entries.size(); i < run->tracks.size(); ++i)
        run->entries.push_back({run->tracks[i], SonelloRunSummary::Outcome::NotDone, kelo::String(), false, 0, 0});
    if (!console.saveNow()) {
        console.finish(1);
        return;
    }
    // The entries move into the summary; run->entries is not read after this.
    run->summary->finishWith(std::move(run->entries));
    int status = printSummary(console, *run->summary, run->force);
    if (!consolecommand::writeReport(console, run->writeOptions, *run->summary)) status = 1;
    console.finish(run->interrupt.interrupted() ? consolecommand::interruptedStatus : status);
}

// One track per turn of the main loop, so that Ctrl-C is noticed between files.
void restoreNext(SonelloControllerConsole& console, const std::shared_ptr<Run>& run) {
    // Ends at a stop, or once every track has its entry.
    if (run->interrupt.interrupted() || run->entries.size() == run->tracks.size()) {
        finishRun(console, run);
        return;
    }
    const auto& track = run->tracks[run->entries.size()];
    // The entry is appended before the next turn, which keeps entries.size() equal to the index of
    // the next track.
    run->entries.push_back(SonelloRestorer::restoreTrack(console.model(), track, run->force));
    // A zero-delay, one-shot timer goes back to the main loop before the next track. The callback
    // holds run by value, which keeps it alive between turns.
    kelo::MainLoop::main().scheduleTimer(0.0, false, [&console, run] { restoreNext(console, run); });
}

int restore(SonelloControllerConsole& console, const std::shared_ptr<Run>& run) {
    consolecommand::applyWriteOptions(run->writeOptions);
    const auto& model = console.model();
    // --all takes each library track for which statusForTrack gives a record.
    if (run->all) {
        for (const auto& [id, track] : model->library()->tracks)
            if (model->statusLibrary()->statusForTrack(track, false)) run->tracks.push_back(track);
    } else {
        // Persistent IDs already taken, so a track named both by its own key and by its album's
        // key is restored once.
        std::set<int64_t> seen;
        for (const std::string& key : run->keys) {
            consolecommand::KeyTarget target;
            // An unknown key stops the command with 2 before any file is touched.
            if (!consolecommand::resolveKey(console, key, target)) return 2;
            // An album key gives all of its tracks; a track key gives just that one.
            const auto tracks =
                target.album ? target.album->tracks() : std::vector<std::shared_ptr<iTunesTrack>>{target.track};
            for (const auto& track : tracks)
                if (seen.insert(track->persistentID()).second) run->tracks.push_back(track);
        }
    }
    run->summary = SonelloRunSummary::begin(SonelloRunSummary::Kind::Restore, model, run->tracks);
    // Ctrl-C only prints here. restoreNext sees the stop before the next track and finishes, so
    // the file being written is completed.
    run->interrupt.start([&console] { console.printError("stopping: the file being written is finished first"); });
    restoreNext(console, run);
    return SonelloControllerConsole::stillRunning;
}

int runCommand(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    if (!consolecommand::parseOptions("sonello-cli restore", args, settings, rest)) return 2;
    auto run = std::make_shared<Run>();
    // --all, --force, the write options and the keys may come in any order.
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        std::string optionError;
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (a == "--all") {
            run->all = true;
        } else if (a == "--force") {
            run->force = true;
        } else if (consolecommand::takeWriteOption(rest, i, run->writeOptions, optionError)) {
            if (!optionError.empty()) {
                std::fprintf(stderr, "sonello-cli restore: %s\n", optionError.c_str());
                return 2;
            }
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "sonello-cli restore: unknown option \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        } else {
            run->keys.push_back(a);
        }
    }
    // Exactly one of --all and keys is needed. --all with a key gives true == true, neither gives
    // false == false, and both cases are usage errors.
    if (run->all == !run->keys.empty()) {
        std::fprintf(stderr, "sonello-cli restore: give either --all or the keys of tracks or albums\n");
        printUsage(stderr);
        return 2;
    }
    // The restore starts once the model has loaded.
    return consolecommand::run(settings, [run](SonelloControllerConsole& console) { return restore(console, run); });
}

const CliCommandRegistration registration(
    {"restore", "gives tracks back the Sound Check values they had when first seen", runCommand});

}  // namespace
