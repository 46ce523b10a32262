// sonello-cli groups: the groups of the state, as the groups table lists
// them, with their options and the numbers of tracks and albums.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"

#include <cstdio>

namespace {

// The %s takes the shared option lines from consolecommand::optionsHelp. The columns described
// here match printGroups.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli groups [OPTIONS]\n"
                 "\n"
                 "Lists the groups, one line each, with tab-separated columns: the index (0 is the\n"
                 "default group, which holds every track no other group holds), the UUID, the\n"
                 "title, the numbers of tracks and of albums, and the options as KEY=VALUE (the\n"
                 "form `sonello-cli group set` takes).\n"
                 "\n"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the library can't be used, 2 for a usage error.\n",
                 consolecommand::optionsHelp);
}

// Walks indexes 0 to groupCount() - 1, the same indexes `sonello-cli group` takes, and skips any
// index without a group. The options column uses the keys and value forms parseOptionChange
// accepts. The loudness is printed with one decimal, and the booleans as true or false.
void printGroups(SonelloControllerConsole& console) {
    FILE* out = console.results();
    const auto& groups = console.model()->groups();
    const int64_t count = groups->groupCount();
    for (int64_t i = 0; i < count; ++i) {
        std::shared_ptr<SonelloGroup> group = groups->groupAtIndex(i);
        if (!group) continue;
        const std::shared_ptr<SonelloOptions> o = group->options();
        std::fprintf(out,
                     "%lld\t%s\t%s\ttracks=%zu\talbums=%zu\tOperationMode=%d AlbumMode=%d "
                     "AdditionalPerceivedLoudness=%.1f GaplessAlwaysAlbums=%s CompilationsNotAlbums=%s "
                     "MultipleCDAlbums=%s\n",
                     static_cast<long long>(i), consolecommand::field(group->uuid()).c_str(),
                     consolecommand::field(group->title()).c_str(), group->tracks().size(), group->albums().size(),
                     static_cast<int>(o->operationMode()), static_cast<int>(o->albumMode()),
                     o->additionalPerceivedLoudness(), o->gaplessAlwaysAlbums() ? "true" : "false",
                     o->compilationsNotAlbums() ? "true" : "false", o->multipleCDAlbums() ? "true" : "false");
    }
    // Flushes so the whole listing is written out before the console goes on to finish the
    // command.
    std::fflush(out);
}

int run(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    if (!consolecommand::parseOptions("sonello-cli groups", args, settings, rest)) return 2;
    // Any argument other than --help or -h is an error. Only the first argument is looked at, so
    // in "x --help" the stray "x" ends the command with 2.
    for (const std::string& a : rest) {
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
        std::fprintf(stderr, "sonello-cli groups: unexpected argument \"%s\"\n", a.c_str());
        printUsage(stderr);
        return 2;
    }
    // The listing reads the model without changing it, so the command always returns 0 once the
    // console has loaded.
    return consolecommand::run(settings, [](SonelloControllerConsole& console) {
        printGroups(console);
        return 0;
    });
}

// Registers the command at static initialisation, like the other commands.
const CliCommandRegistration registration({"groups", "lists the groups with their options and sizes", run});

}  // namespace
