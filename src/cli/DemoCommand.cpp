// sonello-cli demo: makes a small library of generated tracks in a folder of
// its own, so the program can be tried without a library of one's own.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"
#include "portable/library/DemoLibrary.h"

#include "portable/soundcheck/iTunNORMTag.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli demo [--folder DIR] [--make-only]\n"
                 "\n"
                 "Makes a demo library in DIR (default: ./sonello-demo): fourteen generated tracks in\n"
                 "three albums and three singles, as MP3, M4A and AIFF files of clearly different\n"
                 "loudness, and the library file \"Demo Library.xml\" that lists them. Files of an\n"
                 "earlier demo in that folder are made anew.\n"
                 "\n"
                 "  --folder DIR  where the demo library goes\n"
                 "  --make-only   only make the library, and print its file's path\n"
                 "Then runs `sonello-cli process` on it (state in DIR/state), lists the tracks\n"
                 "with their gain and change, and reads the values back from the files.\n"
                 "  --help        show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the library can't be made or processed, 2 for a usage error.\n");
}

// --folder is taken out before parseOptions, because parseOptions would treat it as a music folder
// and refuse a folder that doesn't exist yet. This loop doesn't stop at "--", so a --folder after
// it is taken as well. A trailing "--folder" with no value is passed on, and parseOptions then
// reports it as missing (status 2).
int run(const std::vector<std::string>& allArgs) {
    // The demo keeps its library and state in its folder: --library and
    // --state-dir are accepted and ignored; --quiet and --verbose reach the runs.
    // --folder is the demo's own folder (made here), not a music folder.
    std::string folder = "sonello-demo";
    std::vector<std::string> withoutFolder;
    for (size_t i = 0; i < allArgs.size(); ++i) {
        if (allArgs[i] == "--folder" && i + 1 < allArgs.size())
            folder = allArgs[++i];
        else
            withoutFolder.push_back(allArgs[i]);
    }
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> args;
    // --library and --state-dir end up in `settings` but are never read; only quiet and verbose
    // are passed on below.
    if (!consolecommand::parseOptions("sonello-cli demo", withoutFolder, settings, args)) return 2;
    bool makeOnly = false;
    // Only --help and --make-only are allowed after the shared options; anything else is a usage
    // error.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            printUsage(stdout);
            return 0;
        } else if (args[i] == "--make-only") {
            makeOnly = true;
        } else {
            std::fprintf(stderr, "sonello-cli demo: unexpected argument '%s'\n\n", args[i].c_str());
            printUsage(stderr);
            return 2;
        }
    }

    DemoLibrary library;
    try {
        // Making the library can throw, and its message becomes the error with status 1.
        library = DemoLibrary::create(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sonello-cli demo: %s\n", e.what());
        return 1;
    }
    // With --make-only, standard output holds just the library file's path.
    if (makeOnly) {
        std::printf("%s\n", library.libraryFile().c_str());
        return 0;
    }
    std::printf("Demo library: %s (%zu tracks)\n", library.libraryFile().c_str(), library.tracks().size());
    for (const auto& track : library.tracks())
        std::printf("  %-16s %-14s %-14s %5.1f dBFS  %s\n", track.name.c_str(), track.artist.c_str(),
                    track.album.empty() ? "(single)" : track.album.c_str(), track.levelDB,
                    track.file.filename().c_str());
    std::fflush(stdout);

    // The same run as `sonello-cli process`, with the state kept beside the demo.
    std::vector<std::string> common{"--library", library.libraryFile().string(), "--state-dir",
                                    (std::filesystem::path(folder) / "state").string()};
    if (settings.quiet) common.push_back("--quiet");
    if (settings.verbose) common.push_back("--verbose");
    // The other commands are looked up in the registry when the demo runs; if either is missing,
    // the demo returns 1 without a message.
    const CliCommand* process = CliCommandRegistry::shared().find("process");
    const CliCommand* albums = CliCommandRegistry::shared().find("albums");
    if (!process || !albums) return 1;
    std::printf("\n== sonello-cli process\n");
    std::fflush(stdout);
    // A failed process run ends the demo with that command's own status.
    const int status = process->run(common);
    if (status != 0) return status;

    std::printf("\n== The tracks as the tracks table shows them: stored gain, then the change written\n");
    std::fflush(stdout);
    // The albums listing is for display only, and its status doesn't change the demo's result.
    albums->run(common);
    std::printf("\n== Read back from the files: the Sound Check values and the change a player applies\n");
    for (const auto& track : library.tracks()) {
        try {
            unsigned long hint = 0;
            // `hint` is passed by reference; its value afterwards is not used.
            auto tag = iTunNORMTag::instantiate(track.file.string(), hint, false, false);
            int values[iTunNORMTag::valueCount];
            tag->getValues(values);
            // Adding 0.0 turns a negative zero into positive zero, so an unchanged track prints
            // "+0.0" instead of "-0.0".
            std::printf("  %-22s %s  %+.1f dB\n", track.file.filename().c_str(),
                        iTunNORMTag::textFromValues(values).c_str(),
                        iTunNORMTag::appliedDBChange(values, 12 << 16) + 0.0);
        } catch (const std::exception& e) {
            std::printf("  %-22s can't be read: %s\n", track.file.filename().c_str(), e.what());
        }
    }
    std::printf("\nTo level your own library: sonello-cli process --library PATH-TO-LIBRARY.xml\n"
                "(without --library: $SONELLO_LIBRARY, else ~/Music/iTunes/iTunes Library.xml)\n");
    return 0;
}

// Registered during static initialization, like every command.
const CliCommandRegistration registration({"demo", "make a demo library of generated tracks", run});

}  // namespace
