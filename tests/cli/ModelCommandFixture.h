#pragma once
// Runs sonello-cli on small library files with its state in a temporary
// folder: the fixture of the tests of the commands that open the model.
#include "../portable/soundcheck/TagFixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace modelcommand {

using namespace tagfixtures;

struct TrackSpec {
    int id;
    std::string pid;  // 16 hexadecimal digits
    std::string name, artist, album, genre;
    int trackNumber = 1;
    std::string extra;  // more keys of the track dictionary
};

inline std::string libraryFile(const std::string& version, const std::vector<TrackSpec>& tracks) {
    std::string dict, items;
    for (const TrackSpec& t : tracks) {
        const std::string id = std::to_string(t.id);
        dict += "<key>" + id + "</key><dict><key>Track ID</key><integer>" + id +
                "</integer><key>Persistent ID</key><string>" + t.pid + "</string><key>Name</key><string>" + t.name +
                "</string><key>Artist</key><string>" + t.artist + "</string><key>Album</key><string>" + t.album +
                "</string><key>Genre</key><string>" + t.genre +
                "</string><key>Disc Number</key><integer>1</integer><key>Track Number</key><integer>" +
                std::to_string(t.trackNumber) + "</integer><key>Total Time</key><integer>180000</integer>" +
                "<key>Track Type</key><string>File</string><key>Location</key><string>file://localhost/music/" + id +
                ".mp3</string>" + t.extra + "</dict>";
        items += "<dict><key>Track ID</key><integer>" + id + "</integer></dict>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
           "<key>Application Version</key><string>" + version + "</string>"
           "<key>Library Persistent ID</key><string>00C0FFEE12345678</string>"
           "<key>Tracks</key><dict>" + dict + "</dict><key>Playlists</key><array>"
           "<dict><key>Master</key><true/><key>Playlist Items</key><array>" + items + "</array></dict>"
           "<dict><key>Distinguished Kind</key><integer>4</integer><key>Playlist Items</key><array>" + items +
           "</array></dict></array></dict></plist>\n";
}

// Tab-separated columns of each line.
inline std::vector<std::vector<std::string>> rows(const std::string& listing) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        std::istringstream l(line);
        for (std::string c; std::getline(l, c, '\t');) cols.push_back(c);
        out.push_back(cols);
    }
    return out;
}

class ModelCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* binaryDir = std::getenv("SONELLO_BINARY_DIR");
        _cli = fs::path(binaryDir ? binaryDir : SONELLO_TEST_BINARY_DIR) / "sonello-cli";
        ASSERT_TRUE(fs::exists(_cli)) << _cli << " is missing: build the sonello-cli target first";
        _library = _dir / "library.xml";
        _state = _dir / "state";
        fs::create_directories(_dir / "home");
    }
    // sonello-cli with the arguments, a fixed language, an empty home and
    // no library from the environment; standard error goes to lastError().
    RunResult cliRaw(const std::string& args) {
        const std::string home = (_dir / "home").string();
        return run("env -u SONELLO_LIBRARY -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME=" +
                   quote(home) + " LANGUAGE=en LANG=C.UTF-8 LC_ALL=C.UTF-8 " + quote(_cli.string()) + " " + args +
                   " 2>" + quote((_dir / "stderr.txt").string()) + " </dev/null");
    }
    // The same with the fixture's library and state folder.
    RunResult cli(const std::string& args) {
        return cliRaw("--state-dir " + quote(_state.string()) + " --library " + quote(_library.string()) + " " + args);
    }
    std::string lastError() { return readFile(_dir / "stderr.txt"); }
    void writeLibrary(const std::vector<TrackSpec>& tracks, const std::string& version = "12.9.5.5") {
        writeFile(_library, libraryFile(version, tracks));
    }

    fs::path _cli;
    TempDir _dir;
    fs::path _library;
    fs::path _state;
};

}  // namespace modelcommand
