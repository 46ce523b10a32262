// sonello-cli process: the album processor, as the window's Start button runs
// it, with the progress on the terminal and a summary at the end. Ctrl-C
// stops the run as the stop command does: running jobs finish their file,
// the state is saved.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "portable/control/SonelloRunReport.h"
#include "portable/control/SonelloRunSummary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include <cstdio>
#include <map>

namespace {

// Two %s: the shared options first, then consolecommand::writeOptionsHelp for the write options.
// That order matches the arguments at the end.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli process [OPTIONS] [--group INDEX | --albums KEY...]\n"
                 "\n"
                 "Analyses the tracks and writes their Sound Check values, album by album, as the\n"
                 "Start button does: every automatic group by default, one group with --group,\n"
                 "or the albums whose keys are given (as `sonello-cli albums` lists them; a\n"
                 "track's persistent ID stands for its album). Results still valid are not\n"
                 "analysed again. Ctrl-C stops the run: files being written are finished and the\n"
                 "state is saved, so the next run goes on where this one stopped.\n"
                 "At the end a summary tells how many tracks were analysed, skipped as still\n"
                 "valid, adjusted, left unchanged and failed, with each failure's reason, and\n"
                 "after Ctrl-C how many were not reached.\n"
                 "With --dry-run the tracks are analysed as they need (the results are kept),\n"
                 "but nothing is written into any file: one line per track tells the change it\n"
                 "would write and whether its file would change.\n"
                 "\n"
                 "%s"
                 "  --group INDEX    only this group (see sonello-cli groups)\n"
                 "  --replaygain     also write the ReplayGain tags (REPLAYGAIN_TRACK_GAIN and\n"
                 "                   friends) from the same analysis, whatever the preference says\n"
                 "  --no-replaygain  write no ReplayGain tags in this run\n"
                 "  --albums KEY...  only these albums (all in one group)\n"
                 "  --dry-run        write no file; tell what would be written\n"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 when every track succeeded, 1 when any failed or the library\n"
                 "can't be used, 2 for a usage error, 130 when stopped by Ctrl-C.\n",
                 consolecommand::optionsHelp, consolecommand::writeOptionsHelp);
}

// The tracks a run of this mode covers: those of the automatic groups it visits.
std::vector<std::shared_ptr<iTunesTrack>> tracksOfRun(SonelloControllerConsole& console,
                                                      const std::shared_ptr<SonelloGroup>& onlyGroup,
                                                      const std::vector<std::shared_ptr<SonelloAlbum>>& albums) {
    // When albums are given, every one of their tracks counts, without the group-mode or
    // eligibility filters applied below.
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    if (!albums.empty()) {
        for (const auto& album : albums)
            for (const auto& t : album->tracks()) tracks.push_back(t);
        return tracks;
    }
    const auto& groups = console.model()->groups();
    for (int64_t i = 0, n = groups->groupCount(); i < n; ++i) {
        std::shared_ptr<SonelloGroup> group = groups->groupAtIndex(i);
        // Skips indexes without a group. When onlyGroup is set, every other group is skipped too.
        if (!group || (onlyGroup && group != onlyGroup)) continue;
        if (group->options()->operationMode() != SonelloOptions::OperationModeAutomatic) continue;
        for (const auto& t : group->tracks())
            if (SonelloGroup::isTrackEligible(t)) tracks.push_back(t);
    }
    return tracks;
}

// Shared through a shared_ptr between the console lambda and the finished callback, which runs
// later. summary is set before the processor starts, and interrupt is watched from the start until
// the end of processing.
struct Run {
    std::shared_ptr<SonelloRunSummary> summary;
    consolecommand::InterruptWatch interrupt;
    consolecommand::WriteOptions writeOptions;
    bool dryRun = false;
};

using DryRunChanges = std::map<int64_t, SonelloAutomaticAdjustmentJobManager::DryRunChange>;

// A dry run's lines: the change each track would get and whether its file
// would change; the rows of its report say the same.
int printDryRun(SonelloControllerConsole& console, const Run& run, const DryRunChanges& changes, bool interrupted) {
    using Outcome = SonelloRunSummary::Outcome;
    // rows comes from the summary and is indexed in step with summary.entries(). Each row is
    // adjusted to the dry-run outcome before the report is written.
    const SonelloRunSummary& summary = *run.summary;
    std::vector<SonelloRunReport::Row> rows = SonelloRunReport::rowsFor(summary, console.model());
    FILE* out = console.results();
    int wouldChange = 0, wouldStay = 0;
    for (size_t i = 0; i < summary.entries().size(); ++i) {
        const auto& entry = summary.entries()[i];
        SonelloRunReport::Row& row = rows[i];
        const std::string columns = consolecommand::trackColumns(entry.track);
        // Failed entries are printed first. An entry with no dry-run change was never reached and
        // is reported as NotDone.
        const auto found = changes.find(entry.track->persistentID());
        if (entry.outcome == Outcome::Failed) {
            std::fprintf(out, "failed\t%s\n", consolecommand::failureColumns(entry).c_str());
            continue;
        }
        if (found == changes.end()) {
            std::fprintf(out, "not reached\t%s\n", columns.c_str());
            row.action = SonelloRunReport::actionFor(Outcome::NotDone);
            continue;
        }
        const auto& change = found->second;
        row.changeAfter = SonelloRunReport::changeOfValues(change.values);
        // %+.2f always shows the sign, so a change of 1.5 dB prints "+1.50 dB".
        if (change.wouldChange) {
            ++wouldChange;
            row.action = "would adjust";
            std::fprintf(out, "would change\t%s\t%+.2f dB\n", columns.c_str(), change.change);
        } else {
            ++wouldStay;
            row.action = "unchanged";
            // A silent track gets a reason in the report row and "silent" instead of a dB value in
            // the output line.
            if (change.silent) row.reason = "too quiet to adjust";
            if (change.silent)
                std::fprintf(out, "unchanged\t%s\tsilent\n", columns.c_str());
            else
                std::fprintf(out, "unchanged\t%s\t%+.2f dB\n", columns.c_str(), change.change);
        }
    }
    // The would-change and would-stay counts come from this loop. The other counts come from the
    // summary.
    std::fprintf(out, "%zu tracks: %d analysed, %d skipped as still valid, %d would change, %d would stay, %d failed",
                 summary.trackCount(), summary.analyzed(), summary.skipped(), wouldChange, wouldStay,
                 summary.count(Outcome::Failed));
    if (interrupted) std::fprintf(out, ", %d not reached", summary.count(Outcome::NotDone));
    std::fprintf(out, "\n(dry run: no file was written)\n");
    std::fflush(out);
    // A report is written only when a path was given. A write failure makes the status 1 even when
    // every track succeeded.
    if (!run.writeOptions.report.empty()) {
        std::string error;
        if (!SonelloRunReport::write(run.writeOptions.report, rows, error)) {
            console.printError("the report could not be written: " + error);
            return 1;
        }
    }
    // Returns 0 only with no failure and no interruption. The callback replaces this with the
    // interrupted status after Ctrl-C.
    return summary.count(Outcome::Failed) == 0 && !interrupted ? 0 : 1;
}

// After Ctrl-C the tracks whose adjustment never ran are counted as not reached.
int printSummary(SonelloControllerConsole& console, const SonelloRunSummary& summary, bool interrupted) {
    using Outcome = SonelloRunSummary::Outcome;
    // Prints the count line first and then one line per failed entry. The status is 0 only when
    // the summary says every track succeeded.
    FILE* out = console.results();
    std::fprintf(out, "%zu tracks: %d analysed, %d skipped as still valid, %d adjusted, %d unchanged, %d failed",
                 summary.trackCount(), summary.analyzed(), summary.skipped(), summary.count(Outcome::Adjusted),
                 summary.count(Outcome::Unchanged), summary.count(Outcome::Failed));
    if (interrupted) std::fprintf(out, ", %d not reached", summary.count(Outcome::NotDone));
    std::fprintf(out, "\n");
    for (const auto& entry : summary.entries())
        if (entry.outcome == Outcome::Failed)
            std::fprintf(out, "failed\t%s\n", consolecommand::failureColumns(entry).c_str());
    std::fflush(out);
    return summary.succeeded() ? 0 : 1;
}

// Parses the arguments, then starts the album processor inside consolecommand::run. The status
// comes later from the finished callback, through console.finish.
int runCommand(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    if (!consolecommand::parseOptions("sonello-cli process", args, settings, rest)) return 2;
    int64_t groupIndex = -1;
    std::vector<std::string> albumKeys;
    // -1 leaves ReplayGain to the preference, 1 forces the tags on and 0 forces them off. When
    // both flags are given, the last one wins.
    int replayGain = -1;  // the preference decides
    // Created before parsing so takeWriteOption and --dry-run can fill it. Later the callback
    // keeps it alive by holding a copy.
    auto run = std::make_shared<Run>();
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        std::string optionError;
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (a == "--dry-run") {
            run->dryRun = true;
        } else if (consolecommand::takeWriteOption(rest, i, run->writeOptions, optionError)) {
            if (!optionError.empty()) {
                std::fprintf(stderr, "sonello-cli process: %s\n", optionError.c_str());
                return 2;
            }
        } else if (a == "--group" && i + 1 < rest.size() && consolecommand::parseIndex(rest[i + 1], groupIndex)) {
            ++i;
        } else if (a == "--replaygain" || a == "--no-replaygain") {
            replayGain = a == "--replaygain" ? 1 : 0;
        } else if (a == "--albums") {
            while (i + 1 < rest.size() && rest[i + 1].rfind("--", 0) != 0) albumKeys.push_back(rest[++i]);
            if (albumKeys.empty()) {
                std::fprintf(stderr, "sonello-cli process: --albums needs at least one key\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "sonello-cli process: unexpected argument \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
    }
    // A run covers either one whole group or chosen albums, never both.
    if (groupIndex >= 0 && !albumKeys.empty()) {
        std::fprintf(stderr, "sonello-cli process: --group and --albums can't be combined\n");
        return 2;
    }

    return consolecommand::run(settings, [&, run](SonelloControllerConsole& console) -> int {
        // For this run only: the preferences file keeps the user's choice.
        SonelloPreferences::sharedInstance()->setReplayGainForRun(replayGain);
        consolecommand::applyWriteOptions(run->writeOptions);
        const auto& groups = console.model()->groups();
        using Manager = SonelloAutomaticAdjustmentJobManager;
        Manager::SelectionMode mode = Manager::SelectionModeAll;
        std::shared_ptr<SonelloGroup> group;
        std::vector<std::shared_ptr<SonelloAlbum>> albums;
        if (groupIndex >= 0) {
            // The index is checked against groupCount before it is looked up. A missing group is a
            // usage error here, with status 2.
            if (groupIndex >= groups->groupCount() || !(group = groups->groupAtIndex(groupIndex))) {
                console.printError("there is no group " + std::to_string(groupIndex) + " (see sonello-cli groups)");
                return 2;
            }
            // The selected group is what SelectionModeGroup processes.
            console.setSelectedGroup(group, true);
            mode = Manager::SelectionModeGroup;
        } else if (!albumKeys.empty()) {
            SonelloTracksTableController::Items items;
            for (const std::string& key : albumKeys) {
                consolecommand::KeyTarget target;
                if (!consolecommand::resolveKey(console, key, target)) return 2;
                // The owning group is found through the album's first track, or through the track
                // given by the key.
                std::shared_ptr<SonelloGroup> owner =
                    groups->findGroupForTrack(target.album ? target.album->tracks().front()->persistentID()
                                                           : target.track->persistentID());
                // A track key stands for its album, which is looked up in the group that holds the
                // track.
                if (!target.album && owner) {
                    target.album = owner->albumForTrack(target.track->persistentID());
                }
                if (!owner || !target.album) {
                    console.printError("\"" + key + "\" belongs to no album");
                    return 2;
                }
                // The first key fixes the group, and every later album must share it. Otherwise
                // the command stops with 2 before anything is selected.
                if (group && owner != group) {
                    console.printError("the albums must all be in one group");
                    return 2;
                }
                group = owner;
                albums.push_back(target.album);
                items.push_back(SonelloListItem::itemForAlbum(target.album));
            }
            // The group is selected before the albums, since the albums are items of that group's
            // tracks table. SelectionModeSelection then processes them.
            console.setSelectedGroup(group, true);
            console.tracksTableController()->setSelectedItems(items, false);
            mode = Manager::SelectionModeSelection;
        }

        // The summary starts with every track the run covers, before processing begins. This lets
        // tracks that are never reached be counted as NotDone.
        run->summary = SonelloRunSummary::begin(SonelloRunSummary::Kind::Processing, console.model(),
                                                tracksOfRun(console, group, albums));

        // The callback ends the Ctrl-C watch first, then saves. A failed save finishes with 1 and
        // prints no summary. Otherwise the summary is completed with the manager's analysed count,
        // which is 0 when no manager is passed.
        console.onAlbumProcessorFinished = [run, &console](std::shared_ptr<Manager> manager) {
            run->interrupt.end();
            if (!console.saveNow()) {
                console.finish(1);
                return;
            }
            run->summary->finish(manager ? manager->analyzedCount() : 0, run->interrupt.interrupted());
            if (run->dryRun) {
                const int status = printDryRun(console, *run, manager ? manager->dryRunChanges() : DryRunChanges(),
                                               run->interrupt.interrupted());
                // After Ctrl-C the interrupted status replaces the dry run's own result.
                console.finish(run->interrupt.interrupted() ? consolecommand::interruptedStatus : status);
                return;
            }
            int status = printSummary(console, *run->summary, run->interrupt.interrupted());
            // A report that can't be written turns an otherwise successful status into 1.
            if (!consolecommand::writeReport(console, run->writeOptions, *run->summary)) status = 1;
            console.finish(run->interrupt.interrupted() ? consolecommand::interruptedStatus : status);
        };
        // Ctrl-C only asks the processor to stop. The summary and the exit come later through
        // onAlbumProcessorFinished, once the workers are done.
        run->interrupt.start([&console] {
            console.printError("stopping: the files being written are finished first");
            console.stopAlbumProcessor();  // the run's end is reported when its workers are done
        });
        // When the processor doesn't start, the watch is ended and the callback is cleared so it
        // can't run later. The command then returns 1.
        if (!console.startAlbumProcessor(mode, run->dryRun)) {
            run->interrupt.end();
            console.onAlbumProcessorFinished = nullptr;
            return 1;  // the alert said why
        }
        // Tells consolecommand::run that the command isn't done yet. The exit status comes from
        // console.finish in the callback.
        return SonelloControllerConsole::stillRunning;
    });
}

// Registers the command at static initialisation.
const CliCommandRegistration registration(
    {"process", "analyses and levels the library's albums (the Start button)", runCommand});

}  // namespace
