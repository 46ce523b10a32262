// sonello-cli adjust: sets the Sound Check change of a track or an album by
// hand, as releasing the tracks table's slider does in a manual group.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "portable/control/SonelloRunSummary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/processing/SonelloManualAdjustmentJobManager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Limits the --db value, which is checked after rounding.
constexpr double kMaxDB = SonelloTracksTableController::sliderRangeDB;

// The two %.0f fields print the limit without decimals; the two %s fields take the shared option
// help texts.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli adjust [OPTIONS] --db DB (--track PERSISTENT-ID | --album KEY)\n"
                 "\n"
                 "Writes a Sound Check change of DB decibels (positive: louder; rounded to tenths,\n"
                 "from -%.0f to +%.0f) into the track's file, or into the file of every track of the\n"
                 "album, without analysing them, as the slider of a manual group does when it is\n"
                 "released. The track or album must be in a group whose operation mode is manual\n"
                 "(sonello-cli group set INDEX OperationMode=1). Keys are as `sonello-cli albums`\n"
                 "lists them. Ctrl-C stops the run after the files being written.\n"
                 "\n"
                 "%s"
                 "  --db DB          the change in dB\n"
                 "  --track ID       the track with this persistent ID\n"
                 "  --album KEY      every track of the album with this key\n"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 when every track was adjusted, 1 when any failed or the library\n"
                 "can't be used, 2 for a usage error (also a key that names nothing, or a group\n"
                 "that isn't manual), 130 when stopped by Ctrl-C.\n",
                 kMaxDB, kMaxDB, consolecommand::optionsHelp, consolecommand::writeOptionsHelp);
}

// Accepts only text that is wholly a finite number: "1.5" passes, while "1.5dB", "inf" and "nan"
// fail. strtod also allows leading whitespace. dB is left unchanged on failure.
bool parseDecibels(const std::string& text, double& dB) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    dB = value;
    return true;
}

// State shared by runCommand, adjust and the finish callback. It is held by shared_ptr so that it
// outlives adjust's return while the adjustment runs.
struct Run {
    std::shared_ptr<SonelloRunSummary> summary;
    double change = 0.0;
    consolecommand::InterruptWatch interrupt;
    consolecommand::WriteOptions writeOptions;
};

// Prints one totals line, then one tab-separated line per track, and returns 0 when the summary
// succeeded and 1 otherwise.
int printSummary(SonelloControllerConsole& console, const Run& run) {
    using Outcome = SonelloRunSummary::Outcome;
    const SonelloRunSummary& summary = *run.summary;
    const std::string change = SonelloModel::dBStringForUI(run.change).stdString();
    FILE* out = console.results();
    std::fprintf(out, "%zu tracks: %d adjusted to %s, %d failed", summary.trackCount(), summary.count(Outcome::Adjusted),
                 change.c_str(), summary.count(Outcome::Failed));
    if (summary.count(Outcome::NotDone)) std::fprintf(out, ", %d not adjusted (stopped)", summary.count(Outcome::NotDone));
    std::fprintf(out, "\n");
    for (const auto& entry : summary.entries()) {
        const std::string columns = consolecommand::trackColumns(entry.track);
        if (entry.outcome == Outcome::Adjusted)
            std::fprintf(out, "adjusted\t%s\t%s\n", columns.c_str(), change.c_str());
        else if (entry.outcome == Outcome::Failed)
            std::fprintf(out, "failed\t%s\n", consolecommand::failureColumns(entry).c_str());
        else
            std::fprintf(out, "not adjusted\t%s\n", columns.c_str());
    }
    std::fflush(out);
    return summary.succeeded() ? 0 : 1;
}

// Checks the target, its group and its album, creates the summary, installs the finish callback
// and the Ctrl-C handler, and then starts the adjustment. It returns 2 for usage errors, 1 when
// there is nothing to adjust, and otherwise stillRunning; the exit status is then set by
// console.finish inside the callback.
int adjust(SonelloControllerConsole& console, const std::shared_ptr<Run>& run, double dB, const std::string& trackID,
           const std::string& albumKey) {
    const auto& groups = console.model()->groups();
    consolecommand::KeyTarget target;
    if (!trackID.empty()) {
        int64_t id;
        // A --track value must parse as a persistent ID; the parsed id itself is not used.
        if (!consolecommand::parsePersistentID(trackID, id)) {
            console.printError("\"" + trackID + "\" is not a persistent ID");
            return 2;
        }
    }
    if (!consolecommand::resolveKey(console, trackID.empty() ? albumKey : trackID, target)) return 2;

    // The group that shows the row, and its album as built now.
    const int64_t firstID = target.album ? target.album->tracks().front()->persistentID() : target.track->persistentID();
    std::shared_ptr<SonelloGroup> group = groups->findGroupForTrack(firstID);
    if (!group) {
        console.printError("no group shows the track " + SonelloLibrary::keyForPersistentID(firstID).stdString());
        return 2;
    }
    if (!SonelloTracksTableController::isSliderEditable(group)) {
        int64_t index = 0;
        while (index < groups->groupCount() && groups->groupAtIndex(index) != group) ++index;
        console.printError("group " + std::to_string(index) + " \"" + consolecommand::field(group->title()) +
                           "\" is not a manual group: its levels are set by processing (make it manual with "
                           "`sonello-cli group set " + std::to_string(index) + " OperationMode=1`)");
        return 2;
    }
    // For a track, the album is the one the group builds around it.
    std::shared_ptr<SonelloAlbum> album = target.album ? target.album : group->albumForTrack(firstID);
    if (!album || album->tracks().empty()) {
        console.printError("the track " + SonelloLibrary::keyForPersistentID(firstID).stdString() + " belongs to no album");
        return 2;
    }
    // A track's key given as an album stands for that album only when the
    // track is all of it; else the user probably meant the track.
    if (!albumKey.empty() && !target.album && album->tracks().size() > 1) {
        console.printError("\"" + albumKey + "\" is a track of the album " + album->persistentIDsKey().stdString() +
                           ": give --track " + albumKey + " or --album " + album->persistentIDsKey().stdString());
        return 2;
    }

    // As the row's slider would send it.
    const auto slider = SonelloTracksTableController::sliderTargetForItem(
        trackID.empty() ? SonelloListItem::itemForAlbum(album) : SonelloListItem::itemForTrack(target.track));
    // A non-null slider.track means the slider adjusts one track, so the summary lists only that
    // track; otherwise it lists every track of the album.
    const std::shared_ptr<iTunesTrack>& track = slider.track;
    run->summary = SonelloRunSummary::begin(SonelloRunSummary::Kind::ManualAdjustment, console.model(),
                                            track ? std::vector<std::shared_ptr<iTunesTrack>>{track} : album->tracks());
    // The summary prints the rounded change, while startManualAdjustment below receives dB as
    // given.
    run->change = SonelloManualAdjustmentJobManager::roundedChange(dB);

    // Runs when the adjustment ends, whether stopped or not. It captures run by shared_ptr, which
    // keeps run alive, and console by reference. A failed save ends with status 1 before any
    // summary is printed.
    console.onManualAdjustmentFinished = [run, &console](std::shared_ptr<SonelloManualAdjustmentJobManager>) {
        run->interrupt.end();
        console.onManualAdjustmentFinished = nullptr;
        if (!console.saveNow()) {
            console.finish(1);
            return;
        }
        run->summary->finish(0, run->interrupt.interrupted());
        int status = printSummary(console, *run);
        if (!consolecommand::writeReport(console, run->writeOptions, *run->summary)) status = 1;
        // A Ctrl-C stop sets the exit status even when every track succeeded.
        console.finish(run->interrupt.interrupted() ? consolecommand::interruptedStatus : status);
    };
    // Only asks the console to stop; the finish callback above still runs once the workers end.
    run->interrupt.start([&console] {
        console.printError("stopping: the files being written are finished first");
        console.stopManualAdjustment();  // the run's end is reported when its workers are done
    });
    // On failure it removes the watch and the callback, so nothing reports later.
    if (!console.startManualAdjustment(slider.album, slider.track, dB, true)) {
        run->interrupt.end();
        console.onManualAdjustmentFinished = nullptr;
        console.printError("nothing to adjust");
        return 1;
    }
    return SonelloControllerConsole::stillRunning;
}

// Parses the shared console options first, then the write options, --db, --track and --album in
// any order. --help prints the usage to stdout and exits with 0. For a repeated option the last
// value wins, and each --db value is checked.
int runCommand(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    if (!consolecommand::parseOptions("sonello-cli adjust", args, settings, rest)) return 2;
    bool haveDB = false;
    double dB = 0.0;
    std::string trackID, albumKey;
    auto run = std::make_shared<Run>();
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
        std::string optionError;
        // takeWriteOption may step i past the option's value; a true result with optionError set
        // means the value was bad.
        if (consolecommand::takeWriteOption(rest, i, run->writeOptions, optionError)) {
            if (!optionError.empty()) {
                std::fprintf(stderr, "sonello-cli adjust: %s\n", optionError.c_str());
                return 2;
            }
            continue;
        }
        const bool takesValue = a == "--db" || a == "--track" || a == "--album";
        if (!takesValue) {
            std::fprintf(stderr, "sonello-cli adjust: unexpected argument \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
        // An empty value counts as missing.
        if (i + 1 >= rest.size() || rest[i + 1].empty()) {
            std::fprintf(stderr, "sonello-cli adjust: %s needs a value\n", a.c_str());
            return 2;
        }
        const std::string& value = rest[++i];
        if (a == "--db") {
            // The limit is checked on the rounded value, so a number that rounds to the limit is
            // accepted.
            if (!parseDecibels(value, dB) || std::fabs(SonelloManualAdjustmentJobManager::roundedChange(dB)) > kMaxDB) {
                std::fprintf(stderr, "sonello-cli adjust: --db takes a number of decibels from -%.0f to +%.0f, not \"%s\"\n",
                             kMaxDB, kMaxDB, value.c_str());
                return 2;
            }
            haveDB = true;
        } else {
            (a == "--track" ? trackID : albumKey) = value;
        }
    }
    // trackID.empty() == albumKey.empty() holds when both or neither of them was given.
    if (!haveDB || trackID.empty() == albumKey.empty()) {
        std::fprintf(stderr, "sonello-cli adjust: give --db and either --track or --album\n");
        printUsage(stderr);
        return 2;
    }
    // The closure captures copies of the values, and the write options are applied inside the
    // console run, before adjust.
    return consolecommand::run(settings, [run, dB, trackID, albumKey](SonelloControllerConsole& console) {
        consolecommand::applyWriteOptions(run->writeOptions);
        return adjust(console, run, dB, trackID, albumKey);
    });
}

// A static object that registers the command under the name "adjust".
const CliCommandRegistration registration(
    {"adjust", "sets the level of a track or album of a manual group by hand", runCommand});

}  // namespace
