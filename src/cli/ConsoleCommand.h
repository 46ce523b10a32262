#pragma once

#include "linux/SonelloControllerConsole.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the commands that open the model share: the options that say where
// the library, the state and the log are, and running the command's work
// through the console controller once the model is loaded.
class iTunesTrack;
class SonelloAlbum;

namespace consolecommand {

// Usage text of the shared options, for the commands' help.
extern const char* const optionsHelp;

// Takes --state-dir DIR, --library PATH, --verbose and --quiet out of
// `args` (anywhere before a "--", which ends the options) and leaves the
// other arguments in `rest`. On a missing value prints the problem and
// returns false.
bool parseOptions(const std::string& commandName, const std::vector<std::string>& args,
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

}  // namespace consolecommand
