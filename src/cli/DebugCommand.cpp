// sonello-cli debug: everything known about tracks and albums, as the
// debug menu writes it to the log.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "keloCore/DebugLog.h"
#include "portable/model/SonelloModel.h"

#include <cstdio>

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli debug [OPTIONS] KEY...\n"
                 "\n"
                 "Prints everything known about each track or album: its library entry, the\n"
                 "comment of its file and its record. KEY is a track's persistent ID or an album's\n"
                 "key, as `sonello-cli albums` lists them. The same lines go to the log file.\n"
                 "\n"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when a key names nothing or the library can't be\n"
                 "used, 2 for a usage error.\n",
                 consolecommand::optionsHelp);
}

// --help anywhere among the remaining arguments wins, even after keys. Because the help check runs
// after parseOptions, an option missing its value still gives status 2. The keys are captured by
// value because the work runs later, once the console has loaded the model.
int run(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> keys;
    if (!consolecommand::parseOptions("sonello-cli debug", args, settings, keys)) return 2;
    for (const std::string& a : keys)
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
    if (keys.empty()) {
        std::fprintf(stderr, "sonello-cli debug: which tracks or albums?\n");
        printUsage(stderr);
        return 2;
    }
    return consolecommand::run(settings, [keys](SonelloControllerConsole& console) {
        // Every key first: nothing is printed for a list with a mistake.
        std::vector<consolecommand::KeyTarget> targets(keys.size());
        // Any key that names nothing returns 1 before a single line is printed.
        for (size_t i = 0; i < keys.size(); ++i)
            if (!consolecommand::resolveKey(console, keys[i], targets[i])) return 1;
        const std::shared_ptr<SonelloModel>& model = console.model();
        for (const auto& target : targets) {
            // Asked once (a track's part asks for the file's comment); the
            // log gets the same lines.
            const std::vector<std::string> lines = target.album ? model->debugOutputLinesForAlbum(target.album)
                                                                : model->debugOutputLinesForTrack(target.track);
            FILE* out = console.results();
            for (const std::string& line : lines) {
                // Each line goes to the wanted logger and to the results stream, so the log holds
                // the same text as the terminal.
                kelo::Logger::wantedLogger()("%s", line.c_str());
                std::fprintf(out, "%s\n", line.c_str());
            }
        }
        std::fflush(stdout);
        return 0;
    });
}

// This namespace-scope object registers the command during static initialization, before main
// runs.
const CliCommandRegistration registration({"debug", "prints everything known about tracks and albums", run});

}  // namespace
