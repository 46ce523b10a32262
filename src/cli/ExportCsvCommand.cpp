// sonello-cli export-csv: the analysis figures of tracks and albums, or of
// the whole library, as the debug menu's CSV export writes them.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli export-csv [OPTIONS] FILE [KEY...]\n"
                 "\n"
                 "Writes the analysis figures to FILE (replaced when it exists; \"-\" for standard\n"
                 "output) as comma-separated lines after a header: for each KEY (a track's\n"
                 "persistent ID or an album's key, as `sonello-cli albums` lists them) its record;\n"
                 "without keys every group's albums of several tracks and every track in a group.\n"
                 "\n"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the file can't be written, a key names nothing\n"
                 "or the library can't be used, 2 for a usage error.\n",
                 consolecommand::optionsHelp);
}

// A null string writes nothing and counts as success. The result is true only when every byte was
// written.
bool writeLine(FILE* file, const kelo::String& line) {
    const std::string text = line.isNull() ? std::string() : line.stdString();
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Keys are resolved before the file is opened, so a bad key leaves an existing FILE untouched.
int exportCsv(SonelloControllerConsole& console, const std::string& path, const std::vector<std::string>& keys) {
    std::vector<consolecommand::KeyTarget> targets(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        if (!consolecommand::resolveKey(console, keys[i], targets[i])) return 1;

    const bool toStdout = path == "-";
    // The "e" mode flag asks glibc for close-on-exec. For "-" the console's results stream is used
    // and is not closed.
    FILE* file = toStdout ? console.results() : std::fopen(path.c_str(), "we");
    if (!file) {
        console.printError("can't write " + path + ": " + std::strerror(errno));
        return 1;
    }
    const std::shared_ptr<SonelloModel>& model = console.model();
    // The header is written even when nothing follows it.
    bool ok = writeLine(file, model->debugCSVExportHeaderLine());
    // Without keys, every group's albums are walked. An album line is written only for albums of
    // more than one track, and each track gets its own line. For example, a group with a
    // three-track album and a single gives one album line and four track lines.
    if (targets.empty()) {
        const std::shared_ptr<SonelloGroups>& groups = model->groups();
        for (int64_t i = 0; i < groups->groupCount(); ++i) {
            std::shared_ptr<SonelloGroup> group = groups->groupAtIndex(i);
            // Indexes that return no group are skipped.
            if (!group) continue;
            for (const std::shared_ptr<SonelloAlbum>& album : group->albums()) {
                const auto tracks = album->tracks();
                // Writing comes before "&& ok", so a failed earlier line doesn't stop the later
                // ones from being written.
                if (tracks.size() > 1) ok = writeLine(file, model->debugCSVExportLineForAlbum(album)) && ok;
                for (const auto& track : tracks) ok = writeLine(file, model->debugCSVExportLineForTrack(track)) && ok;
            }
        }
    } else {
        for (const auto& target : targets)
            ok = writeLine(file, target.album ? model->debugCSVExportLineForAlbum(target.album)
                                              : model->debugCSVExportLineForTrack(target.track)) &&
                 ok;
    }
    // The flush also catches buffered write errors on standard output, while fclose runs only for
    // a file opened here.
    ok = std::fflush(file) == 0 && ok;
    if (!toStdout) ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        console.printError("writing " + path + " failed");
        return 1;
    }
    return 0;
}

// The first remaining argument is FILE and the rest are keys. --help anywhere among them wins.
int run(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    if (!consolecommand::parseOptions("sonello-cli export-csv", args, settings, rest)) return 2;
    for (const std::string& a : rest)
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
    // An empty FILE argument counts as missing and is a usage error.
    if (rest.empty() || rest[0].empty()) {
        std::fprintf(stderr, "sonello-cli export-csv: which FILE?\n");
        printUsage(stderr);
        return 2;
    }
    const std::string path = rest[0];
    const std::vector<std::string> keys(rest.begin() + 1, rest.end());
    return consolecommand::run(settings,
                               [path, keys](SonelloControllerConsole& console) { return exportCsv(console, path, keys); });
}

// Registered during static initialization.
const CliCommandRegistration registration({"export-csv", "writes the analysis figures as comma-separated lines", run});

}  // namespace
