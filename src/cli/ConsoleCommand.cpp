/*
 * Shared plumbing for the commands that open the model. Option parsing fills a
 * SonelloControllerConsole::Settings and leaves the command's own arguments behind, and run() then
 * hands the command's work to a newly created console. Inside that work, keys from the command
 * line are resolved into tracks, albums or per-group rows that can be selected as a user would.
 * Helpers for the tag-writing commands take their extra options and write a report. InterruptWatch
 * turns Ctrl-C into a flag that a main-loop timer polls, so the stop callback runs on the main
 * thread.
 */
#include "cli/ConsoleCommand.h"

#include "portable/control/SonelloRunReport.h"
#include "portable/model/SonelloPreferences.h"

#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"

#include "keloCore/MainLoop.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <set>

namespace consolecommand {

// Each command's usage text inserts this block through a "%s".
const char* const optionsHelp =
    "  --state-dir DIR  keep the state file, the preferences and the log file in DIR\n"
    "                   (else the application's folders)\n"
    "  --library PATH   the library file (else SONELLO_LIBRARY, else ~/Music/iTunes)\n"
    "  --folder DIR     a music folder as the library: every audio file under DIR\n"
    "  --verbose        also show the log lines on standard error\n"
    "  --quiet          show no status messages or progress\n";

// Options may come in any order before "--", and a repeated option overwrites the earlier value.
// "--" itself is dropped, and any other argument, including an unknown "--x", goes to `rest` in
// order. For example, {"--quiet", "a", "--library", "x.xml", "--", "--verbose"} gives quiet,
// libraryPath "x.xml" and rest {"a", "--verbose"}.
bool parseOptions(const std::string& commandName, const std::vector<std::string>& args,
                  SonelloControllerConsole::Settings& settings, std::vector<std::string>& rest) {
    settings.commandName = commandName;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded) {
            rest.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--state-dir" || a == "--library" || a == "--folder") {
            // Only a missing or empty value is refused. A following option is taken as the path,
            // so "--library --quiet" sets libraryPath to "--quiet".
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::fprintf(stderr, "%s: %s needs a path\n", commandName.c_str(), a.c_str());
                return false;
            }
            (a == "--state-dir" ? settings.stateDir : a == "--library" ? settings.libraryPath : settings.folderPath) =
                args[++i];
        } else if (a == "--verbose") {
            settings.verbose = true;
        } else if (a == "--quiet") {
            settings.quiet = true;
        } else {
            rest.push_back(a);
        }
    }
    // Both checks come after the loop, so they hold whatever order the options came in.
    if (!settings.libraryPath.empty() && !settings.folderPath.empty()) {
        std::fprintf(stderr, "%s: --library and --folder can't be used together\n", commandName.c_str());
        return false;
    }
    if (!settings.folderPath.empty()) {
        std::error_code ec;
        // The error_code overload reports any failure, such as a missing path, as "not a
        // directory" instead of throwing, so it ends up in the same message.
        if (!std::filesystem::is_directory(settings.folderPath, ec)) {
            std::fprintf(stderr, "%s: %s is no folder\n", commandName.c_str(), settings.folderPath.c_str());
            return false;
        }
    }
    return true;
}

// Only the part before the first "--" is parsed, so parseOptions never sees a "--". That "--" and
// everything after it are appended unchanged. For example, {"--quiet", "--", "--library", "f"}
// gives quiet and rest {"--", "--library", "f"}.
bool takeSharedOptions(const std::string& commandName, const std::vector<std::string>& args,
                       SonelloControllerConsole::Settings& settings, std::vector<std::string>& rest) {
    const auto separator = std::find(args.begin(), args.end(), std::string("--"));
    if (!parseOptions(commandName, std::vector<std::string>(args.begin(), separator), settings, rest)) return false;
    rest.insert(rest.end(), separator, args.end());
    return true;
}

// A new console is created for each call, and the work is moved into it.
int run(const SonelloControllerConsole::Settings& settings, SonelloControllerConsole::Work work) {
    auto console = SonelloControllerConsole::create(settings);
    return console->run(std::move(work));
}

// At most 9 digits keeps the value at or below 999,999,999, so the sum can't overflow. Signs and
// spaces are refused, while leading zeros are accepted ("007" gives 7). `index` is written only on
// success.
bool parseIndex(const std::string& text, int64_t& index) {
    if (text.empty() || text.size() > 9) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    index = value;
    return true;
}

bool parsePersistentID(const std::string& text, int64_t& persistentID) {
    return SonelloLibrary::persistentIDForKey(text, persistentID);
}

std::string field(const kelo::String& text) { return SonelloControllerConsole::singleLine(text); }

// `target` is cleared first, so a failed call leaves neither field set. Only the key's first ID is
// looked up in the library. With one ID the result is that track; with several, the album is found
// through the first track's current group, and its key must equal the key built from all the IDs.
// So an album whose tracks now differ from those in the key is not found.
bool resolveKey(SonelloControllerConsole& console, const std::string& key, KeyTarget& target) {
    target = KeyTarget();
    const std::shared_ptr<SonelloModel>& model = console.model();
    std::vector<int64_t> ids;
    if (!SonelloLibrary::persistentIDsForKey(key, ids)) {
        console.printError("\"" + key + "\" is not a track or album key");
        return false;
    }
    const auto& tracks = model->library()->tracks;
    auto found = tracks.find(ids.front());
    if (found == tracks.end()) {
        console.printError("the library has no track with the persistent ID " +
                           SonelloLibrary::keyForPersistentID(ids.front()).stdString());
        return false;
    }
    if (ids.size() == 1) {
        target.track = found->second;
        return true;
    }
    // An album is found through its first track's group, as built now.
    const kelo::String wanted = SonelloLibrary::keyForPersistentIDs(ids);
    if (std::shared_ptr<SonelloGroup> group = model->groups()->findGroupForTrack(ids.front())) {
        std::shared_ptr<SonelloAlbum> album = group->albumForTrack(ids.front());
        if (album && album->persistentIDsKey() == wanted) {
            target.album = album;
            return true;
        }
    }
    console.printError("no group has the album " + wanted.stdString() + " (see sonello-cli albums)");
    return false;
}

// Resolving stops at the first bad key, and `rows` may then be partly filled. `seen` runs parallel
// to `rows` by index and removes duplicate tracks only within a group. For example, keys {T1,
// album of T1 and T2} in one group give two items but tracks {T1, T2}.
bool rowsForKeys(SonelloControllerConsole& console, const std::vector<std::string>& keys,
                 std::vector<GroupRows>& rows) {
    rows.clear();
    const auto& groups = console.model()->groups();
    std::vector<std::set<std::shared_ptr<iTunesTrack>>> seen;
    for (const std::string& key : keys) {
        KeyTarget target;
        if (!resolveKey(console, key, target)) return false;
        const auto first = target.album ? target.album->tracks().front() : target.track;
        std::shared_ptr<SonelloGroup> group = groups->findGroupForTrack(first->persistentID());
        if (!group) {
            console.printError("no group shows the track " + SonelloLibrary::keyForPersistentID(first->persistentID()).stdString() +
                               " (see sonello-cli albums)");
            return false;
        }
        size_t at = 0;
        while (at < rows.size() && rows[at].group != group) ++at;
        if (at == rows.size()) {
            rows.push_back(GroupRows{group, {}, {}});
            // Growing `seen` together with `rows` keeps seen[at] belonging to rows[at].
            seen.emplace_back();
        }
        GroupRows& row = rows[at];
        row.items.push_back(target.album ? SonelloListItem::itemForAlbum(target.album)
                                         : SonelloListItem::itemForTrack(target.track));
        std::vector<std::shared_ptr<iTunesTrack>> tracks;
        if (target.album)
            tracks = target.album->tracks();
        else
            tracks.push_back(target.track);
        for (const auto& t : tracks)
            if (seen[at].insert(t).second) row.tracks.push_back(t);
    }
    return true;
}

// The group is selected before the items are set, since the tracks table's rows come from the
// selected group.
void selectRows(SonelloControllerConsole& console, const GroupRows& rows) {
    console.setSelectedGroup(rows.group, true);
    console.tracksTableController()->setSelectedItems(rows.items, false);
}

const char* const writeOptionsHelp =
    "  --keep-times     put each file's modification and access times back after writing it\n"
    "  --report FILE    write what was done to each track to FILE: CSV with a header, or\n"
    "                   JSON lines when FILE ends in .jsonl\n";

// Returns true whenever the argument was one of these options, including when --report has no
// file. In that case only `error` is set and `i` stays put, so the caller must check `error`. A
// valid --report advances `i` past its value.
bool takeWriteOption(const std::vector<std::string>& rest, size_t& i, WriteOptions& options, std::string& error) {
    const std::string& a = rest[i];
    if (a == "--keep-times") {
        options.keepTimes = true;
        return true;
    }
    if (a != "--report") return false;
    if (i + 1 >= rest.size() || rest[i + 1].empty()) {
        error = "--report needs a file";
        return true;
    }
    options.report = rest[++i];
    return true;
}

// Only --keep-times acts here; the report file is used later by writeReport.
void applyWriteOptions(const WriteOptions& options) {
    if (options.keepTimes) SonelloPreferences::setKeepFileTimesForThisRun(true);
}

// With no report asked for, this returns true without touching the summary.
bool writeReport(SonelloControllerConsole& console, const WriteOptions& options, const SonelloRunSummary& summary) {
    if (options.report.empty()) return true;
    std::string error;
    if (SonelloRunReport::write(options.report, SonelloRunReport::rowsFor(summary, console.model()), error)) return true;
    console.printError("the report could not be written: " + error);
    return false;
}

std::string trackColumns(const std::shared_ptr<iTunesTrack>& track) {
    return SonelloLibrary::keyForPersistentID(track->persistentID()).stdString() + "\t" + field(track->name());
}

// The error codes are appended only when the entry comes from a record, for example " (error 3,
// file error 0)".
std::string failureColumns(const SonelloRunSummary::Entry& entry) {
    std::string text = trackColumns(entry.track) + "\t" + field(entry.reason);
    if (entry.fromRecord)
        text += " (error " + std::to_string(entry.error) + ", file error " + std::to_string(entry.fileError) + ")";
    return text;
}

namespace {
// volatile sig_atomic_t is the type a signal handler may write to.
volatile std::sig_atomic_t gInterruptSignalled = 0;
// The handler only sets the flag; all real work happens in the timer below.
extern "C" void onInterruptSignal(int) { gInterruptSignalled = 1; }
}  // namespace

// Any earlier watch is ended first, so only one timer and one handler are active at a time.
void InterruptWatch::start(std::function<void()> stop) {
    end();
    _stop = std::move(stop);
    _interrupted = false;
    // Clearing the flag keeps a Ctrl-C seen by an earlier watch from stopping this run.
    gInterruptSignalled = 0;
    std::signal(SIGINT, onInterruptSignal);
    // A signal handler may do next to nothing; the main loop looks for the flag.
    _timer = kelo::MainLoop::main().scheduleTimer(0.1, true, [this] {
        if (!gInterruptSignalled || _interrupted) return;
        _interrupted = true;
        if (_stop) _stop();
    });
}

// Without a timer this does nothing, so calling it twice or before start() is harmless.
// _interrupted is left as it is, so interrupted() can still be read afterwards.
void InterruptWatch::end() {
    if (!_timer) return;
    kelo::MainLoop::main().cancelTimer(_timer);
    _timer = 0;
    // Restoring the default action lets Ctrl-C end the program again.
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace consolecommand
