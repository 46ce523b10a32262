// sonello-cli group: changes the groups as the groups table and the options
// panel change them; every change is saved at once.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "keloCore/Dictionary.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli group [OPTIONS] add TITLE\n"
                 "       sonello-cli group [OPTIONS] remove INDEX\n"
                 "       sonello-cli group [OPTIONS] rename INDEX TITLE\n"
                 "       sonello-cli group [OPTIONS] set INDEX KEY=VALUE...\n"
                 "       sonello-cli group [OPTIONS] move INDEX PERSISTENT-ID...\n"
                 "\n"
                 "Changes the groups and saves the state at once. INDEX is a group's index as\n"
                 "`sonello-cli groups` lists it; the default group (0) can't be removed or renamed.\n"
                 "\n"
                 "  add TITLE        adds an empty group at the end and prints its index and UUID\n"
                 "  remove INDEX     removes a group; its tracks go back to the default group\n"
                 "  rename INDEX TITLE\n"
                 "  set INDEX KEY=VALUE...  sets group options:\n"
                 "      OperationMode                0 automatic, 1 manual, 2 ignore\n"
                 "      AlbumMode                    0 tracks, 1 grouping, 2 albums, 3 whole group\n"
                 "                                   (3 not for the default group)\n"
                 "      AdditionalPerceivedLoudness  dB, kept to tenths\n"
                 "      GaplessAlwaysAlbums, CompilationsNotAlbums, MultipleCDAlbums  true or false\n"
                 "  move INDEX PERSISTENT-ID...  moves tracks (hexadecimal persistent IDs, as\n"
                 "                   `sonello-cli albums` lists them) from their groups into the group\n"
                 "\n"
                 "%s"
                 "  --help           show this text\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the change can't be made or saved or the library\n"
                 "can't be used, 2 for a usage error.\n",
                 consolecommand::optionsHelp);
}

int usageError(const std::string& text) {
    std::fprintf(stderr, "sonello-cli group: %s\n", text.c_str());
    printUsage(stderr);
    return 2;
}

// One option change, checked before anything is changed.
struct OptionChange {
    std::string key;
    std::function<bool(SonelloOptions&, bool isDefaultGroup, std::string& problem)> apply;
    bool albumsChange = false;
};

bool parseBool(const std::string& text, bool& value) {
    if (text == "true" || text == "1" || text == "yes" || text == "on") return value = true, true;
    if (text == "false" || text == "0" || text == "no" || text == "off") return value = false, true;
    return false;
}

bool parseSmallInt(const std::string& text, int lowest, int highest, int& value) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
    value = text[0] - '0';
    return value >= lowest && value <= highest;
}

// The loudness to the nearest tenth of a decibel, halves away from zero;
// what is left of a tiny value is 0, as the options panel stores it.
double roundedLoudness(double dB) {
    double value = std::round(dB * 10.0) / 10.0;
    if (value > -0.01 && value < 0.01) value = 0.0;
    return value;
}

bool parseOptionChange(const std::string& assignment, OptionChange& change, std::string& problem) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        problem = "\"" + assignment + "\" is not KEY=VALUE";
        return false;
    }
    const std::string key = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    change.key = key;
    if (key == "OperationMode") {
        int mode;
        if (!parseSmallInt(value, 0, 2, mode)) {
            problem = "OperationMode takes 0, 1 or 2";
            return false;
        }
        change.apply = [mode](SonelloOptions& o, bool, std::string&) {
            o.setOperationMode(static_cast<int16_t>(mode));
            return true;
        };
    } else if (key == "AlbumMode") {
        int mode;
        if (!parseSmallInt(value, 0, 3, mode)) {
            problem = "AlbumMode takes 0, 1, 2 or 3";
            return false;
        }
        change.albumsChange = true;
        change.apply = [mode](SonelloOptions& o, bool isDefaultGroup, std::string& why) {
            // As in the panel: the whole library can't be made one album.
            if (mode == SonelloOptions::AlbumModeManual && isDefaultGroup &&
                o.albumMode() != SonelloOptions::AlbumModeManual) {
                why = "AlbumMode 3 (the whole group as one album) is not available for the default group";
                return false;
            }
            o.setAlbumMode(static_cast<int16_t>(mode));
            return true;
        };
    } else if (key == "AdditionalPerceivedLoudness") {
        char* end = nullptr;
        const double dB = std::strtod(value.c_str(), &end);
        if (value.empty() || !end || *end != '\0' || !std::isfinite(dB) || std::fabs(dB) > 100.0) {
            problem = "AdditionalPerceivedLoudness takes a number of dB";
            return false;
        }
        change.apply = [dB](SonelloOptions& o, bool, std::string&) {
            o.setAdditionalPerceivedLoudness(roundedLoudness(dB));
            return true;
        };
    } else if (key == "GaplessAlwaysAlbums" || key == "CompilationsNotAlbums" || key == "MultipleCDAlbums") {
        bool flag;
        if (!parseBool(value, flag)) {
            problem = key + " takes true or false";
            return false;
        }
        change.albumsChange = true;
        void (SonelloOptions::*setter)(bool) = key == "GaplessAlwaysAlbums"     ? &SonelloOptions::setGaplessAlwaysAlbums
                                               : key == "CompilationsNotAlbums" ? &SonelloOptions::setCompilationsNotAlbums
                                                                                : &SonelloOptions::setMultipleCDAlbums;
        change.apply = [setter, flag](SonelloOptions& o, bool, std::string&) {
            (o.*setter)(flag);
            return true;
        };
    } else {
        problem = "unknown option \"" + key +
                  "\" (OperationMode, AlbumMode, AdditionalPerceivedLoudness, GaplessAlwaysAlbums, "
                  "CompilationsNotAlbums, MultipleCDAlbums)";
        return false;
    }
    return true;
}

struct Request {
    std::string action;
    int64_t index = -1;
    std::string title;
    std::vector<OptionChange> changes;
    std::vector<int64_t> persistentIDs;
};

std::shared_ptr<SonelloGroup> groupOrError(SonelloControllerConsole& console, int64_t index) {
    std::shared_ptr<SonelloGroup> group = console.consoleModel()->groups()->groupAtIndex(index);
    if (!group) console.printError("there is no group " + std::to_string(index) + " (see sonello-cli groups)");
    return group;
}

// Marks the state changed and writes it now.
int saved(SonelloControllerConsole& console, bool resetTimer) {
    console.consoleModel()->setLibraryDirty(resetTimer);
    return console.saveNow() ? 0 : 1;
}

int perform(SonelloControllerConsole& console, const Request& r) {
    const std::shared_ptr<SonelloModel> model = console.consoleModel();
    const std::shared_ptr<SonelloGroups> groups = model->groups();

    if (r.action == "add") {
        auto group = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
        group->setTitle(kelo::String(r.title));
        const int64_t index = groups->groupCount();
        groups->insertGroupAtIndex(group, index, false);
        const int status = saved(console, false);
        if (status == 0)
            std::fprintf(console.results(), "%lld\t%s\n", static_cast<long long>(index),
                         consolecommand::field(group->uuid()).c_str());
        return status;
    }

    if (r.index == 0 && (r.action == "remove" || r.action == "rename")) {
        console.printError(std::string("the default group can't be ") + (r.action == "remove" ? "removed" : "renamed"));
        return 1;
    }
    std::shared_ptr<SonelloGroup> group = groupOrError(console, r.index);
    if (!group) return 1;

    if (r.action == "remove") {
        groups->removeGroupAtIndex(r.index, true);
        return saved(console, false);
    }
    if (r.action == "rename") {
        group->setTitle(kelo::String(r.title));
        return saved(console, true);
    }
    if (r.action == "set") {
        // All or nothing: check every change on a copy first.
        const bool isDefault = group->isDefaultGroup();
        SonelloOptions trial(kelo::MutableDictionary(kelo::asCopy, *group->options()));
        bool albumsChange = false;
        for (const OptionChange& change : r.changes) {
            std::string problem;
            if (!change.apply(trial, isDefault, problem)) {
                console.printError(problem);
                return 1;
            }
            albumsChange = albumsChange || change.albumsChange;
        }
        std::shared_ptr<SonelloOptions> options = group->options();
        for (const OptionChange& change : r.changes) {
            std::string unused;
            change.apply(*options, isDefault, unused);
        }
        if (albumsChange) group->setAlbumsDirty();
        return saved(console, false);
    }
    if (r.action == "move") {
        const auto& tracks = model->library()->tracks;
        std::vector<std::shared_ptr<iTunesTrack>> moving;
        for (int64_t id : r.persistentIDs) {
            auto found = tracks.find(id);
            if (found == tracks.end()) {
                console.printError("the library has no track with the persistent ID " +
                                   SonelloLibrary::keyForPersistentID(id).stdString());
                return 1;
            }
            if (!SonelloGroup::isTrackEligible(found->second)) {
                console.printError("the track " + SonelloLibrary::keyForPersistentID(id).stdString() +
                                   " can't be in a group (not an audio file of the library)");
                return 1;
            }
            moving.push_back(found->second);
        }
        int moved = 0;
        for (const auto& track : moving) {
            std::shared_ptr<SonelloGroup> from = groups->findGroupForTrack(track->persistentID());
            if (from == group) continue;
            if (from) from->removeTrack(track);
            group->addTrack(track);
            ++moved;
        }
        const int status = saved(console, true);
        if (status == 0) std::fprintf(console.results(), "moved %d track%s\n", moved, moved == 1 ? "" : "s");
        return status;
    }
    return 2;
}

int run(const std::vector<std::string>& args) {
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> rest;
    if (!consolecommand::parseOptions("sonello-cli group", args, settings, rest)) return 2;
    for (const std::string& a : rest)
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
    if (rest.empty()) return usageError("which change? (add, remove, rename, set, move)");

    Request r;
    r.action = rest[0];
    const size_t n = rest.size();
    auto needIndex = [&]() {
        return n >= 2 && consolecommand::parseIndex(rest[1], r.index);
    };
    if (r.action == "add") {
        if (n != 2 || rest[1].empty()) return usageError("add takes one non-empty TITLE");
        r.title = rest[1];
    } else if (r.action == "remove") {
        if (n != 2 || !needIndex()) return usageError("remove takes one INDEX");
    } else if (r.action == "rename") {
        if (n != 3 || !needIndex() || rest[2].empty()) return usageError("rename takes an INDEX and a non-empty TITLE");
        r.title = rest[2];
    } else if (r.action == "set") {
        if (n < 3 || !needIndex()) return usageError("set takes an INDEX and KEY=VALUE...");
        for (size_t i = 2; i < n; ++i) {
            OptionChange change;
            std::string problem;
            if (!parseOptionChange(rest[i], change, problem)) return usageError(problem);
            r.changes.push_back(std::move(change));
        }
    } else if (r.action == "move") {
        if (n < 3 || !needIndex()) return usageError("move takes an INDEX and PERSISTENT-ID...");
        for (size_t i = 2; i < n; ++i) {
            int64_t id;
            if (!consolecommand::parsePersistentID(rest[i], id))
                return usageError("\"" + rest[i] + "\" is not a persistent ID (up to 16 hexadecimal digits)");
            r.persistentIDs.push_back(id);
        }
    } else {
        return usageError("unknown change \"" + r.action + "\" (add, remove, rename, set, move)");
    }
    return consolecommand::run(settings, [r](SonelloControllerConsole& console) { return perform(console, r); });
}

const CliCommandRegistration registration({"group", "adds, removes, renames and sets up groups, moves tracks", run});

}  // namespace
