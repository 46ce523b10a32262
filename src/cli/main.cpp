/*
 * Entry point of the command-line tool. It peels the leading global options off the arguments,
 * looks up the command named next in the registry, and runs it with those options put back in
 * front of the command's own arguments. With no command it prints the overview to standard error
 * and exits 2, while the help words print it to standard output and exit 0.
 */
#include "cli/CliCommand.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {
void printOverview(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli [GLOBAL-OPTIONS] COMMAND [OPTIONS] [ARGS...]\n"
                 "Levels the loudness of a music library without a window.\n\n"
                 "Global options (also accepted after the command):\n"
                 "  --state-dir DIR  keep the state file, the preferences and the log in DIR\n"
                 "  --library PATH   the library file (else SONELLO_LIBRARY, else ~/Music/iTunes)\n"
                 "  --folder DIR     a music folder as the library: every audio file under DIR\n"
                 "  --verbose        also show the log lines on standard error\n"
                 "  --quiet          show no status messages or progress\n\n"
                 "Commands:\n");
    // The summaries in one column, after the longest name.
    int width = 0;
    // The first pass finds the longest name so that %-*s pads every name to the same width. For
    // example, the names "tag" and "groups" give width 6, so "tag" gets three trailing blanks.
    for (const auto& c : CliCommandRegistry::shared().commands()) width = std::max(width, static_cast<int>(c.name.size()));
    for (const auto& c : CliCommandRegistry::shared().commands())
        std::fprintf(out, "  %-*s %s\n", width, c.name.c_str(), c.summary.c_str());
    std::fprintf(out, "\n`sonello-cli COMMAND --help` explains a command.\n");
}
}  // namespace

int main(int argc, char** argv) {
    // Global options before the command go to the command, in front of its
    // own arguments; the commands that open the model understand them all.
    std::vector<std::string> global;
    int first = 1;
    // A value option given last without its value is not taken as global. It becomes the command
    // name instead, fails the lookup, and ends with status 2.
    while (first < argc) {
        const std::string a = argv[first];
        if (a == "--verbose" || a == "--quiet") {
            global.push_back(a);
            ++first;
        } else if ((a == "--state-dir" || a == "--library" || a == "--folder") && first + 1 < argc) {
            global.push_back(a);
            global.push_back(argv[first + 1]);
            first += 2;
        } else {
            break;
        }
    }
    if (first >= argc) {
        printOverview(stderr);
        return 2;
    }
    std::string name = argv[first];
    if (name == "--help" || name == "-h" || name == "help") {
        printOverview(stdout);
        return 0;
    }
    const CliCommand* command = CliCommandRegistry::shared().find(name);
    if (!command) {
        std::fprintf(stderr, "sonello-cli: unknown command '%s'\n\n", name.c_str());
        printOverview(stderr);
        return 2;
    }
    std::vector<std::string> args = global;
    // The global options go first, so a command sees "--verbose tag-args..." exactly as if they
    // had been written after the command name.
    args.insert(args.end(), argv + first + 1, argv + argc);
    return command->run(args);
}
