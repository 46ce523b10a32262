#pragma once

#include "cli/SonelloControllerConsole.h"
#include "portable/control/SonelloRunSummary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the commands that open the model share: the options that say where
// the library, the state and the log are, and running the command's work
// through the console controller once the model is loaded.
class iTunesTrack;
class SonelloAlbum;
class SonelloGroup;
class SonelloListItem;

namespace consolecommand {

// Usage text of the shared options, for the commands' help.
extern const char* const optionsHelp;

// Takes --state-dir DIR, --library PATH, --folder DIR, --verbose and --quiet out of
// `args` (anywhere before a "--", which ends the options) and leaves the
// other arguments in `rest`. On a missing value prints the problem and
// returns false.
bool parseOptions(const std::string& commandName, const std::vector<std::string>& args,
                  SonelloControllerConsole::Settings& settings, std::vector<std::string>& rest);

// The same for a command that parses "--" itself (files follow it): the
// shared options are taken out before it, and "--" with all that follows
// is left in `rest`. A command that has no use for an option ignores it.
bool takeSharedOptions(const std::string& commandName, const std::vector<std::string>& args,
                       SonelloControllerConsole::Settings& settings, std::vector<std::string>& rest);

// Loads the model through the console controller and runs `work`; returns
// the exit status.
int run(const SonelloControllerConsole::Settings& settings, SonelloControllerConsole::Work work);

// A non-negative decimal index; false for anything else.
bool parseIndex(const std::string& text, int64_t& index);
// A persistent ID as hexadecimal (1 to 16 digits, either case); false for anything else.
bool parsePersistentID(const std::string& text, int64_t& persistentID);
// Tabs and line breaks would break the columns of a listing.
std::string field(const kelo::String& text);

// What a key on the command line names: a track by its persistent ID (as
// `albums` lists it), or an album by its key (the IDs joined with ":"), as
// its group builds it now.
struct KeyTarget {
    std::shared_ptr<iTunesTrack> track;
    std::shared_ptr<SonelloAlbum> album;
};
// False (with the reason on standard error) when the key names nothing.
bool resolveKey(SonelloControllerConsole& console, const std::string& key, KeyTarget& target);

// The rows that keys name in one group: a track key is the track's row, an
// album key the album's (collapsed) row. `tracks` are the tracks behind the
// rows, each once, in order.
struct GroupRows {
    std::shared_ptr<SonelloGroup> group;
    std::vector<std::shared_ptr<SonelloListItem>> items;
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
};
// The keys' rows, by group in the order the groups first come up. False
// (with the reason on standard error) when a key names nothing or a track
// that no group shows.
bool rowsForKeys(SonelloControllerConsole& console, const std::vector<std::string>& keys,
                 std::vector<GroupRows>& rows);
// Makes the group the selected one and the rows the tracks table's selection,
// as a user would before a command that works on the selection.
void selectRows(SonelloControllerConsole& console, const GroupRows& rows);

// A track's line in a summary: "PERSISTENT-ID<tab>name".
std::string trackColumns(const std::shared_ptr<iTunesTrack>& track);
// A failed track of a run summary: its columns, then the reason and, when a
// record tells the failure, "(error N, file error M)".
std::string failureColumns(const SonelloRunSummary::Entry& entry);

// The options of the commands that write tags: --keep-times (the files'
// times are put back after each write, for this run) and --report FILE.
struct WriteOptions {
    bool keepTimes = false;
    std::string report;
};
extern const char* const writeOptionsHelp;
// Takes the option at rest[i] (and its value) when it is one of them; false
// when it is not. `error` is set for --report without a file.
bool takeWriteOption(const std::vector<std::string>& rest, size_t& i, WriteOptions& options, std::string& error);
// Applies --keep-times to this process's run (call once the model is loaded).
void applyWriteOptions(const WriteOptions& options);
// Writes the finished run's report when one was asked for; false (with the
// reason on standard error) when it could not be written.
bool writeReport(SonelloControllerConsole& console, const WriteOptions& options, const SonelloRunSummary& summary);

// Ctrl-C while a run works: instead of ending the program, `stop` is
// called once on the main thread, and the run ends when its workers are
// done, so that no file is left half-written. One watch at a time.
class InterruptWatch {
public:
    InterruptWatch() = default;
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    ~InterruptWatch() { end(); }
    void start(std::function<void()> stop);
    // Ctrl-C ends the program again.
    void end();
    bool interrupted() const { return _interrupted; }

private:
    uint64_t _timer = 0;
    bool _interrupted = false;
    std::function<void()> _stop;
};
// Exit status of a run stopped by Ctrl-C.
constexpr int interruptedStatus = 130;

}  // namespace consolecommand
