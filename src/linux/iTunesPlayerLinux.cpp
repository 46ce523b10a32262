/*
 * Implements the Linux player by talking to an MPRIS media player over the D-Bus session bus. Each
 * request takes the process-wide event lock, opens its own session-bus connection, picks a player
 * with findMPRISPlayer and then reads a property or calls a method on it. currentTrack turns the
 * player's metadata URL into a file path and asks the library for the track at that path. The
 * single player object comes from platformPlayer.
 */
#include "linux/iTunesPlayerLinux.h"

#include "keloCore/URL.h"
#include "linux/DBusClient.h"
#include "portable/library/iTunesLibrary.h"

#include <algorithm>

namespace {

// A player's bus name starts with this prefix; a name that is only the prefix, with nothing after
// it, is not counted as a player.
const char* const kMPRISPrefix = "org.mpris.MediaPlayer2.";
const char* const kMPRISPath = "/org/mpris/MediaPlayer2";
const char* const kMPRISRoot = "org.mpris.MediaPlayer2";
const char* const kMPRISPlayer = "org.mpris.MediaPlayer2.Player";

// False when either the property request or reading its variant as a string fails; the caller then
// treats the player's state as unreadable.
bool playbackStatusOf(DBusClient& bus, const std::string& name, std::string& status) {
    DBusClient::Reply reply;
    return bus.getProperty(name, kMPRISPath, kMPRISPlayer, "PlaybackStatus", reply) && reply.readVariantString(status);
}

// Calls a method without arguments on the chosen player.
bool callPlayer(const char* interface, const char* method, const std::vector<DBusClient::Argument>& arguments = {}) {
    // Held over connecting, choosing and calling, so no other request runs between choosing a
    // player and calling it.
    std::lock_guard<std::mutex> lock(iTunesPlayerLinux::eventLock());
    DBusClient bus(DBusClient::Bus::Session);
    std::string name = iTunesPlayerLinux::findMPRISPlayer(bus);
    return !name.empty() && bus.call(name, kMPRISPath, interface, method, arguments);
}

}  // namespace

iTunesPlayer& iTunesPlayer::platformPlayer() {
    // A function-local static, so the object is created once, on the first call, even if several
    // threads call at the same time.
    static iTunesPlayerLinux* player = new iTunesPlayerLinux;  // never destroyed: used until exit
    return *player;
}

std::mutex& iTunesPlayerLinux::eventLock() {
    static std::mutex lock;
    return lock;
}

std::string iTunesPlayerLinux::findMPRISPlayer(DBusClient& bus) {
    std::vector<std::string> names;
    if (!bus.connected() || !bus.listNames(names)) return std::string();
    std::vector<std::string> players;
    for (const std::string& n : names)
        if (n.rfind(kMPRISPrefix, 0) == 0 && n.size() > std::char_traits<char>::length(kMPRISPrefix))
            players.push_back(n);
    // With zero or one candidate there is nothing to choose, so no status is queried.
    if (players.size() <= 1) return players.empty() ? std::string() : players.front();
    // Sorting makes the choice independent of the bus's listing order: with
    // "org.mpris.MediaPlayer2.a" and "org.mpris.MediaPlayer2.b" both playing, "a" wins.
    std::sort(players.begin(), players.end());
    std::string paused;
    for (const std::string& p : players) {
        std::string status;
        // A player whose status can't be read is passed over here but can still be the fallback
        // below if it sorts first.
        if (!playbackStatusOf(bus, p, status)) continue;
        if (status == "Playing") return p;
        if (status == "Paused" && paused.empty()) paused = p;
    }
    return paused.empty() ? players.front() : paused;
}

int iTunesPlayerLinux::stateForPlaybackStatus(const std::string& status) {
    if (status == "Playing") return StatePlaying;
    if (status == "Paused") return StatePaused;
    if (status == "Stopped") return StateStopped;
    // Any other text, including an empty string, gives StateUnknown.
    return StateUnknown;
}

bool iTunesPlayerLinux::togglePlayPause() { return callPlayer(kMPRISPlayer, "PlayPause"); }

int iTunesPlayerLinux::playerState() {
    std::lock_guard<std::mutex> lock(eventLock());
    DBusClient bus(DBusClient::Bus::Session);
    std::string name = findMPRISPlayer(bus);
    std::string status;
    if (name.empty() || !playbackStatusOf(bus, name, status)) return StateUnknown;
    return stateForPlaybackStatus(status);
}

bool iTunesPlayerLinux::currentURI(std::string& uri) {
    std::lock_guard<std::mutex> lock(eventLock());
    DBusClient bus(DBusClient::Bus::Session);
    std::string name = findMPRISPlayer(bus);
    DBusClient::Reply reply;
    // The file comes from the "xesam:url" entry of the Metadata dictionary; false when that entry
    // can't be read as a string.
    return !name.empty() && bus.getProperty(name, kMPRISPath, kMPRISPlayer, "Metadata", reply) &&
           reply.readVariantDictionaryString("xesam:url", uri);
}

std::shared_ptr<iTunesTrack> iTunesPlayerLinux::currentTrack(const std::shared_ptr<iTunesLibrary>& library) {
    std::string uri;
    // Returns nullptr when there is no library or no readable URI; an invalid URL or one that
    // yields no file path also gives nullptr.
    if (!library || !currentURI(uri)) return nullptr;
    kelo::URL url{kelo::String(uri)};
    if (!url.isValid()) return nullptr;
    std::filesystem::path path = url.filePath();
    if (path.empty()) return nullptr;
    return library->findTrackForFilePath(path);
}

void iTunesPlayerLinux::getSelectedTracks(std::vector<std::shared_ptr<iTunesTrack>>& out,
                                          const std::shared_ptr<iTunesLibrary>&) {
    // MPRIS offers no way to ask for the selection, so the list always comes back empty.
    out.clear();
}

// The URI goes to OpenUri as its single argument.
bool iTunesPlayerLinux::openURI(const std::string& uri) { return callPlayer(kMPRISPlayer, "OpenUri", {uri}); }

bool iTunesPlayerLinux::raise() { return callPlayer(kMPRISRoot, "Raise"); }
