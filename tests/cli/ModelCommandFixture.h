#pragma once
// Runs sonello-cli on small library files with its state in a temporary
// folder: the fixture of the tests of the commands that open the model.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace modelcommand {

using namespace clitest;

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

class ModelCommandTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        _library = _dir / "library.xml";
        _state = _dir / "state";
        fs::create_directories(_dir / "home");
    }
    // sonello-cli with the arguments, a fixed language, an empty home and
    // no library from the environment; standard error goes to lastError().
    RunResult cliRaw(const std::string& args) {
        return run(cliCommand(_dir / "home") + args + " 2>" + quote((_dir / "stderr.txt").string()) + " </dev/null");
    }
    // The same with the fixture's library and state folder.
    RunResult cli(const std::string& args) {
        return cliRaw("--state-dir " + quote(_state.string()) + " --library " + quote(_library.string()) + " " + args);
    }
    void writeLibrary(const std::vector<TrackSpec>& tracks, const std::string& version = "12.9.5.5") {
        writeFile(_library, libraryFile(version, tracks));
    }

    fs::path _library;
    fs::path _state;
};

}  // namespace modelcommand
