// sonello-cli demo: makes a small library of generated tracks in a folder of
// its own, so the program can be tried without a library of one's own.
#include "cli/CliCommand.h"
#include "cli/DemoLibrary.h"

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
                 "  --help        show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the library can't be made, 2 for a usage error.\n");
}

int run(const std::vector<std::string>& args) {
    std::string folder = "sonello-demo";
    bool makeOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            printUsage(stdout);
            return 0;
        } else if (args[i] == "--folder" && i + 1 < args.size()) {
            folder = args[++i];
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
        library = DemoLibrary::create(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sonello-cli demo: %s\n", e.what());
        return 1;
    }
    if (makeOnly) {
        std::printf("%s\n", library.libraryFile().c_str());
        return 0;
    }
    std::printf("Demo library: %s (%zu tracks)\n", library.libraryFile().c_str(), library.tracks().size());
    for (const auto& track : library.tracks())
        std::printf("  %-16s %-14s %-14s %5.1f dBFS  %s\n", track.name.c_str(), track.artist.c_str(),
                    track.album.empty() ? "(single)" : track.album.c_str(), track.levelDB,
                    track.file.filename().c_str());
    return 0;
}

const CliCommandRegistration registration({"demo", "make a demo library of generated tracks", run});

}  // namespace
