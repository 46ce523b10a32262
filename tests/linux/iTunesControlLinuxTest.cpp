// The player control and the keep-awake lock on Linux, against a private
// message bus with a small stand-in for the desktop's services (a media
// player, the file manager, the login manager), and without any bus at all.
// SONELLO_THREADED_TEST: the stand-in answers on a thread of its own.
#include "linux/iTunesControlLinux.h"

#include "keloCore/Dictionary.h"
#include "keloCore/URL.h"
#include "linux/DBusClient.h"
#include "linux/SleepPreventerLinux.h"
#include "linux/iTunesPlayerLinux.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#ifdef SONELLO_HAVE_DBUS
#include <dbus/dbus.h>
#endif

// environ is handed to posix_spawnp, so dbus-daemon starts with the test's current environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kelo::Dictionary;
using kelo::String;

class TempDir {
public:
    // Makes a unique folder under the system temp directory; the destructor removes it with all
    // its contents.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "sonello-player-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the string's own buffer, so the writable data() pointer
        // is passed and the rewritten name becomes path.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload swallows removal errors, so the destructor never throws.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Sets environment variables for one test and puts the old values back.
class Environment {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        // Only the first set of a name records its old value, so after several sets in one test
        // the value from before the test still comes back.
        if (!_saved.count(name)) {
            const char* old = std::getenv(name);
            _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // A nullopt value unsets the variable instead of setting it empty.
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Each recorded name appears once in the map, so the order of restoring doesn't matter.
    ~Environment() {
        for (const auto& [name, value] : _saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> _saved;
};

// A library over tracks made by the test.
class TestLibrary : public iTunesLibrary {
public:
    // Fixed identity values let tracks be built without reading a library file.
    int64_t persistentID() const override { return 0x5EED; }
    String iTunesVersionString() const override { return String("12.9.5.5"); }
};

// Each (id, path) entry becomes a track made from a dictionary holding only the persistent ID, as
// text from String::hexString, and the file URL of path. The track is stored under id in the
// library's track map, so a repeated id replaces the earlier track.
std::shared_ptr<TestLibrary> libraryWith(const std::vector<std::pair<int64_t, fs::path>>& files) {
    auto library = std::make_shared<TestLibrary>();
    for (const auto& [id, path] : files) {
        library->tracks[id] = iTunesTrack::create(
            Dictionary({{String("Persistent ID"), String::hexString(static_cast<uint64_t>(id), true, false)},
                        {String("Location"), kelo::URL::fileURL(path).string()}}),
            library);
    }
    return library;
}

// Writes placeholder bytes, not audio, and returns the path so it can start a declaration; the
// tests that use it need only the file to exist.
fs::path touch(const fs::path& path) {
    std::ofstream(path) << "not really audio";
    return path;
}

// A stand-in opener in place of xdg-open: it writes its arguments, each
// ended by a zero byte, to the file named by SONELLO_TEST_OPENER_OUT.
class FakeOpener {
public:
    explicit FakeOpener(Environment& env) {
        // The script writes to a .tmp file and then renames it, so the output file appears only
        // when complete and arguments() never reads a half-written list.
        fs::path script = dir.path / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$SONELLO_TEST_OPENER_OUT.tmp\"\n"
                                 "mv \"$SONELLO_TEST_OPENER_OUT.tmp\" \"$SONELLO_TEST_OPENER_OUT\"\n";
        // owner_all gives the owner read, write and execute rights, enough for the script to run.
        fs::permissions(script, fs::perms::owner_all);
        out = dir.path / "opened";
        const char* path = std::getenv("PATH");
        // The fake's folder goes first in PATH so a search for xdg-open finds it; when PATH was
        // unset, a basic system path follows it.
        env.set("PATH", dir.path.string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.set("SONELLO_TEST_OPENER_OUT", out.string());
    }
    // The arguments it was started with; empty when it wasn't (waits for it
    // only when `expectStarted`).
    std::vector<std::string> arguments(bool expectStarted) const {
        // The opener runs as a separate process that may finish after the call returns, so this
        // polls every 10 ms for up to 2000 rounds, about 20 seconds.
        if (expectStarted)
            for (int i = 0; i < 2000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(out, std::ios::binary);
        std::vector<std::string> args;
        std::string a;
        while (std::getline(in, a, '\0')) args.push_back(a);
        return args;
    }
    TempDir dir;
    fs::path out;
};

#ifdef SONELLO_HAVE_DBUS

// A bus of the test's own: dbus-daemon with a minimal configuration that
// starts no services (so nothing installed on the machine answers).
class PrivateBus {
public:
    PrivateBus() {
        // The bus listens on a unix socket in the temp folder, accepts EXTERNAL auth and allows
        // any send, receive and name ownership, so the fake services can claim well-known names.
        fs::path config = dir.path / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << dir.path.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "<allow user=\"*\"/></policy></busconfig>\n";
        // A pipe collects the address that --print-address writes to stdout; --nofork keeps the
        // daemon as the spawned child, so the destructor can stop and reap it.
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        std::string program = "dbus-daemon", configArg = "--config-file=" + config.string(), print = "--print-address",
                    nofork = "--nofork";
        char* argv[] = {program.data(), configArg.data(), print.data(), nofork.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, stdout goes to the pipe's write end, stderr to a log file in the temp
        // folder, and the read end is closed.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        const std::string log = (dir.path / "bus.log").string();
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        int result = posix_spawnp(&_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (result != 0) {
            // A failed spawn leaves _pid at -1, so running() is false and the destructor signals
            // nothing.
            _pid = -1;
            ::close(pipeFds[0]);
            return;
        }
        // Reads one byte at a time up to the first newline, which ends the address; nothing after
        // it is read.
        char c;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(pipeFds[0]);
    }
    ~PrivateBus() {
        // SIGTERM and then waitpid, so the daemon is stopped and reaped rather than left as a
        // zombie.
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            int status;
            ::waitpid(_pid, &status, 0);
        }
    }
    // Both a live child and a non-empty address are needed; a daemon that exited before printing
    // gives an empty address.
    bool running() const { return _pid > 0 && !address.empty(); }

    TempDir dir;
    std::string address;

private:
    pid_t _pid = -1;
};

// The desktop's services as far as the program uses them, answering on a
// thread of their own and recording every call.
class FakeDesktop {
public:
    // One recorded call: bus name, interface and member, plus every string argument in order, with
    // each string array expanded in place.
    struct Call {
        std::string destination, interface, member;
        std::vector<std::string> strings;  // string arguments, arrays flattened
    };

    FakeDesktop(const std::string& address, bool player, bool fileManager, bool logind) {
        // Opens a private connection, registers it with the bus and claims only the names asked
        // for. Any failure returns early with _ready false and no thread started, which
        // startDesktop then asserts.
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init(&error);
        _connection = dbus_connection_open_private(address.c_str(), &error);
        if (!_connection || !dbus_bus_register(_connection, &error)) {
            dbus_error_free(&error);
            return;
        }
        // Turns off exit-on-disconnect, so losing the bus can't end the test process.
        dbus_connection_set_exit_on_disconnect(_connection, FALSE);
        std::vector<const char*> names;
        if (player) names.push_back("org.mpris.MediaPlayer2.fakeplayer");
        if (fileManager) names.push_back("org.freedesktop.FileManager1");
        if (logind) names.push_back("org.freedesktop.login1");
        for (const char* name : names) {
            // DO_NOT_QUEUE makes the request fail outright when another connection owns the name,
            // instead of waiting in line.
            if (dbus_bus_request_name(_connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
                dbus_error_free(&error);
                return;
            }
        }
        _ready = true;
        // The serving thread starts only after every name is owned, so calls to those names always
        // find it.
        _thread = std::thread([this] { serve(); });
    }
    ~FakeDesktop() {
        // _stop is set before the join; serve() checks it between read_write calls, whose 20 ms
        // timeout bounds the wait. The connection is closed only after the thread ends, and the
        // kept read ends are closed last.
        _stop = true;
        if (_thread.joinable()) _thread.join();
        if (_connection) {
            dbus_connection_close(_connection);
            dbus_connection_unref(_connection);
        }
        for (int fd : _inhibitReadEnds) ::close(fd);
    }
    bool ready() const { return _ready; }

    void setStatus(const std::string& status) {
        // The status is shared with the serving thread, which reads it for Get and flips it for
        // PlayPause, so both sides lock _mutex.
        std::lock_guard<std::mutex> lock(_mutex);
        _status = status;
    }
    std::string status() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _status;
    }
    void setCurrentURL(const std::string& url) {
        std::lock_guard<std::mutex> lock(_mutex);
        _url = url;
    }
    std::vector<Call> calls() const {
        // Returns a copy taken under the lock, so the test can look at it while the thread keeps
        // appending.
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    std::vector<Call> callsTo(const std::string& member) const {
        // Matches on the member alone, whatever the bus name or interface.
        std::vector<Call> out;
        for (const Call& c : calls())
            if (c.member == member) out.push_back(c);
        return out;
    }
    // The read ends of the inhibitor locks handed out, in order.
    std::vector<int> inhibitLocks() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _inhibitReadEnds;
    }

private:
    void serve() {
        // read_write waits up to 20 ms for traffic and returns false once the connection is gone;
        // every queued message is then popped, method calls are answered, and each popped message
        // is released.
        while (!_stop && dbus_connection_read_write(_connection, 20)) {
            while (DBusMessage* message = dbus_connection_pop_message(_connection)) {
                if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) answer(message);
                dbus_message_unref(message);
            }
        }
    }

    static void appendVariantString(DBusMessageIter* it, const char* type, const std::string& value) {
        // type[0] is the D-Bus type code, so "s" appends a string and "o" an object path, both
        // read from a const char*.
        DBusMessageIter variant;
        const char* s = value.c_str();
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, type, &variant);
        dbus_message_iter_append_basic(&variant, type[0], &s);
        dbus_message_iter_close_container(it, &variant);
    }

    void answer(DBusMessage* message) {
        Call call;
        // Null header fields become empty strings, so the matching below never reads a null
        // pointer.
        call.destination = dbus_message_get_destination(message) ? dbus_message_get_destination(message) : "";
        call.interface = dbus_message_get_interface(message) ? dbus_message_get_interface(message) : "";
        call.member = dbus_message_get_member(message) ? dbus_message_get_member(message) : "";
        DBusMessageIter args;
        // Strings at the top level are recorded directly and arrays of strings element by element;
        // other types are skipped. ShowItems, for example, is recorded as the URI from its array
        // and then the empty string after it.
        if (dbus_message_iter_init(message, &args)) {
            do {
                const char* s = nullptr;
                if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
                    dbus_message_iter_get_basic(&args, &s);
                    call.strings.push_back(s);
                } else if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
                    DBusMessageIter element;
                    dbus_message_iter_recurse(&args, &element);
                    while (dbus_message_iter_get_arg_type(&element) == DBUS_TYPE_STRING) {
                        dbus_message_iter_get_basic(&element, &s);
                        call.strings.push_back(s);
                        dbus_message_iter_next(&element);
                    }
                }
            } while (dbus_message_iter_next(&args));
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _calls.push_back(call);
        }

        // Known methods get a plain method return; anything else is answered below with an
        // UnknownMethod error.
        DBusMessage* reply = dbus_message_new_method_return(message);
        DBusMessageIter out;
        dbus_message_iter_init_append(reply, &out);
        bool known = true;
        // Player calls are recognised by the MPRIS bus-name prefix, so any player name matches,
        // not only the fake one.
        const bool toPlayer = call.destination.rfind("org.mpris.MediaPlayer2.", 0) == 0;
        // Properties.Get carries the interface name and then the property name, so strings[1]
        // picks the property.
        if (toPlayer && call.member == "Get" && call.strings.size() == 2 && call.strings[1] == "PlaybackStatus") {
            appendVariantString(&out, "s", status());
        } else if (toPlayer && call.member == "Get" && call.strings.size() == 2 && call.strings[1] == "Metadata") {
            std::string url;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                url = _url;
            }
            DBusMessageIter variant, dict, entry;
            // Metadata is a variant holding a{sv}; an entry with an empty value is left out, so an
            // empty URL gives metadata without xesam:url.
            dbus_message_iter_open_container(&out, DBUS_TYPE_VARIANT, "a{sv}", &variant);
            dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "{sv}", &dict);
            for (auto [key, type, value] : {std::tuple<const char*, const char*, std::string>{
                                                "mpris:trackid", "o", "/org/sonello/track/1"},
                                            {"xesam:title", "s", "Some Title"},
                                            {"xesam:url", "s", url}}) {
                if (value.empty()) continue;
                dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
                appendVariantString(&entry, type, value);
                dbus_message_iter_close_container(&dict, &entry);
            }
            dbus_message_iter_close_container(&variant, &dict);
            dbus_message_iter_close_container(&out, &variant);
        } else if (toPlayer && call.member == "PlayPause") {
            // PlayPause turns Playing into Paused and any other status, Stopped included, into
            // Playing.
            setStatus(status() == "Playing" ? "Paused" : "Playing");
        } else if (toPlayer && (call.member == "OpenUri" || call.member == "Raise")) {
        } else if (call.destination == "org.freedesktop.FileManager1" && call.member == "ShowItems") {
        } else if (call.destination == "org.freedesktop.login1" && call.member == "Inhibit") {
            int fds[2];
            // O_CLOEXEC keeps the pipe out of any child process. The write end goes to the caller
            // as the lock and the read end stays here; it sees end of file only once every copy of
            // the write end is closed.
            if (::pipe2(fds, O_CLOEXEC) == 0) {
                dbus_message_iter_append_basic(&out, DBUS_TYPE_UNIX_FD, &fds[1]);  // the message keeps a copy
                ::close(fds[1]);
                std::lock_guard<std::mutex> lock(_mutex);
                _inhibitReadEnds.push_back(fds[0]);
            }
        } else {
            known = false;
        }
        // The method return is dropped and replaced by an error, so unknown calls fail at the
        // caller instead of looking successful.
        if (!known) {
            dbus_message_unref(reply);
            reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "not here");
        }
        dbus_connection_send(_connection, reply, nullptr);
        // Flushing sends the reply at once instead of on the next read_write round.
        dbus_connection_flush(_connection);
        dbus_message_unref(reply);
    }

    DBusConnection* _connection = nullptr;
    bool _ready = false;
    std::atomic<bool> _stop{false};
    std::thread _thread;
    mutable std::mutex _mutex;
    // Playback status reported until a test sets another.
    std::string _status = "Stopped";
    std::string _url;
    std::vector<Call> _calls;
    // Read ends of the lock pipes, owned here and closed in the destructor.
    std::vector<int> _inhibitReadEnds;
};

// True when every copy of the pipe's other end is closed: the lock was given
// back. The bus daemon closes its own copy a moment after delivering the
// lock, so a release is waited for (a lock still held is seen at once).
bool lockReleased(int readEnd, bool waitForRelease) {
    int flags = ::fcntl(readEnd, F_GETFL);
    ::fcntl(readEnd, F_SETFL, flags | O_NONBLOCK);
    for (int i = 0;; ++i) {
        char c;
        if (::read(readEnd, &c, 1) == 0) return true;
        if (!waitForRelease || i >= 1000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
bool lockReleased(int readEnd) { return lockReleased(readEnd, true); }
// Checks once without waiting: anything but end of file counts as held.
bool lockHeld(int readEnd) { return !lockReleased(readEnd, false); }

class DesktopBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips the test when dbus-daemon isn't installed.
        if (::system("command -v dbus-daemon >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dbus-daemon is not installed: the message-bus paths are not tested";
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->running()) << "could not start a private dbus-daemon";
        // Session and system addresses both point at the private bus, so the fake login manager is
        // reached there; removing DISPLAY and WAYLAND_DISPLAY keeps the opener fallback off unless
        // a test sets one.
        env.set("DBUS_SESSION_BUS_ADDRESS", bus->address);
        env.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address);
        env.set("DISPLAY", std::nullopt);
        env.set("WAYLAND_DISPLAY", std::nullopt);
    }
    void startDesktop(bool player, bool fileManager, bool logind) {
        desktop = std::make_unique<FakeDesktop>(bus->address, player, fileManager, logind);
        ASSERT_TRUE(desktop->ready());
    }

    // Members are destroyed in reverse order: the player first, then the fake desktop before the
    // bus it is connected to, and env last, so variables are restored after everything using them
    // is gone.
    Environment env;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeDesktop> desktop;
    TempDir files;
    iTunesPlayerLinux player;
};

TEST_F(DesktopBusTest, PlayerStateTogglingAndCurrentTrackGoThroughMPRIS) {
    startDesktop(true, false, false);
    const fs::path song = touch(files.path / "Ünïcode song #1 [live].mp3");
    const fs::path other = touch(files.path / "other.mp3");
    auto library = libraryWith({{0x1A2B, other}, {0x3C4D, song}});

    const std::pair<const char*, int> statuses[] = {
        {"Playing", iTunesPlayer::StatePlaying},
        {"Paused", iTunesPlayer::StatePaused},
        {"Stopped", iTunesPlayer::StateStopped},
        {"Buffering", iTunesPlayer::StateUnknown},
    };
    // Each PlaybackStatus string maps to a player state; an unlisted one such as Buffering gives
    // StateUnknown.
    for (const auto& [status, state] : statuses) {
        desktop->setStatus(status);
        EXPECT_EQ(player.playerState(), state) << status;
    }

    desktop->setStatus("Playing");
    // togglePlayPause sends PlayPause, the fake flips its status, and the next playerState reads
    // the flipped value back.
    EXPECT_TRUE(player.togglePlayPause());
    EXPECT_EQ(desktop->status(), "Paused");
    EXPECT_EQ(player.playerState(), iTunesPlayer::StatePaused);
    EXPECT_TRUE(player.togglePlayPause());
    EXPECT_EQ(player.playerState(), iTunesPlayer::StatePlaying);
    ASSERT_EQ(desktop->callsTo("PlayPause").size(), 2u);
    EXPECT_EQ(desktop->callsTo("PlayPause")[0].interface, "org.mpris.MediaPlayer2.Player");

    // A file URL of a library file returns that track, even with non-ASCII and bracket characters
    // in the name; a file outside the library, a non-file URL or no URL at all gives null.
    desktop->setCurrentURL(kelo::URL::fileURL(song).string().stdString());
    EXPECT_EQ(player.currentTrack(library), library->tracks[0x3C4D]);
    desktop->setCurrentURL("file:///elsewhere/not-in-the-library.mp3");
    EXPECT_EQ(player.currentTrack(library), nullptr);
    desktop->setCurrentURL("https://radio.example/stream");
    EXPECT_EQ(player.currentTrack(library), nullptr);
    desktop->setCurrentURL("");
    EXPECT_EQ(player.currentTrack(library), nullptr);

    std::vector<std::shared_ptr<iTunesTrack>> selection{library->tracks[0x1A2B]};
    // The vector is emptied rather than left holding the earlier track.
    player.getSelectedTracks(selection, library);
    EXPECT_TRUE(selection.empty());
}

TEST_F(DesktopBusTest, PlayRevealAndRevealFileAskThePlayerAndTheFileManager) {
    startDesktop(true, true, false);
    const fs::path song = touch(files.path / "with space & 'quote' $(x).m4a");
    auto library = libraryWith({{7, song}, {8, files.path / "missing.mp3"}});
    auto track = library->tracks[7];
    iTunesControl& control = player.trackControl();
    const std::string uri = kelo::URL::fileURL(song).string().stdString();

    // play sends the file URL as the only OpenUri argument, and the URL decodes back to the exact
    // path with its spaces, ampersand, quotes and $( ).
    ASSERT_TRUE(control.play(track));
    ASSERT_EQ(desktop->callsTo("OpenUri").size(), 1u);
    EXPECT_EQ(desktop->callsTo("OpenUri")[0].strings, std::vector<std::string>{uri});
    EXPECT_EQ(kelo::URL(String(uri)).filePath(), song);

    ASSERT_TRUE(control.revealTrack(track));
    EXPECT_EQ(desktop->callsTo("Raise").size(), 1u);

    // ShowItems receives the URI in its array, then an empty string.
    ASSERT_TRUE(control.revealFile(track));
    ASSERT_EQ(desktop->callsTo("ShowItems").size(), 1u);
    EXPECT_EQ(desktop->callsTo("ShowItems")[0].strings, (std::vector<std::string>{uri, ""}));

    // A track whose file is gone is neither played nor shown.
    EXPECT_FALSE(control.play(library->tracks[8]));
    EXPECT_FALSE(control.revealFile(library->tracks[8]));
    EXPECT_EQ(desktop->callsTo("OpenUri").size(), 1u);
    EXPECT_EQ(desktop->callsTo("ShowItems").size(), 1u);

    // The player's volume adjustment, its selection and its idea of the
    // file's place are out of reach.
    int32_t adjustment = 12;
    fs::path where("kept");
    EXPECT_FALSE(control.getManualAdjustment(track, adjustment));
    EXPECT_EQ(adjustment, 12);
    EXPECT_FALSE(control.setManualAdjustment(track, 30));
    EXPECT_FALSE(control.getFilePath(track, where));
    EXPECT_EQ(where, fs::path("kept"));
    // refresh reports success even though nothing here can be refreshed.
    EXPECT_TRUE(control.refresh(track));
}

TEST_F(DesktopBusTest, WithoutPlayerOrFileManagerTheDesktopOpenerTakesOver) {
    startDesktop(false, false, false);
    // The name mixes an option-like start, shell syntax and quotes; passed as one argument without
    // a shell, none of it is interpreted.
    const fs::path song = touch(files.path / "-n; rm -rf ~ $(touch pwned) \"quoted\".mp3");
    auto library = libraryWith({{9, song}});
    auto track = library->tracks[9];
    iTunesControl& control = player.trackControl();

    // With no player on the bus, every MPRIS request fails.
    EXPECT_EQ(player.playerState(), iTunesPlayer::StateUnknown);
    EXPECT_FALSE(player.togglePlayPause());
    EXPECT_EQ(player.currentTrack(library), nullptr);
    EXPECT_FALSE(control.revealTrack(track));

    // No graphical session: nothing is started.
    {
        // Each opener is scoped, and the next one prepends its own folder to PATH; Environment
        // still restores the value from before the first set.
        FakeOpener opener(env);
        EXPECT_FALSE(control.play(track));
        EXPECT_FALSE(control.revealFile(track));
        // arguments(false) doesn't wait, so a missing output file reads as no start.
        EXPECT_TRUE(opener.arguments(false).empty());
    }
    // Setting DISPLAY counts as a graphical session, which enables the opener fallback.
    env.set("DISPLAY", ":77");
    {
        FakeOpener opener(env);
        ASSERT_TRUE(control.play(track));
        // One argument, exactly the path: no shell saw it.
        EXPECT_EQ(opener.arguments(true), std::vector<std::string>{song.string()});
        EXPECT_FALSE(fs::exists(files.path / "pwned"));
    }
    {
        FakeOpener opener(env);
        ASSERT_TRUE(control.revealFile(track));
        // revealFile opens the track's folder, not the file.
        EXPECT_EQ(opener.arguments(true), std::vector<std::string>{files.path.string()});
    }
    // With no opener installed at all, failure is reported.
    env.set("PATH", (files.path / "no-programs-here").string());
    // PATH now names an empty location, so no opener is found and play returns false.
    EXPECT_FALSE(control.play(track));
    // Requests to names nobody owns are refused by the daemon, so the fake records nothing.
    EXPECT_TRUE(desktop->calls().empty());
}

TEST_F(DesktopBusTest, KeepAwakeHoldsOneIdleBlockLockUntilStopped) {
    startDesktop(false, false, true);
    {
        SleepPreventerLinux preventer;
        EXPECT_FALSE(preventer.preventingSleep());
        // The first start sends one Inhibit to the login manager and keeps the descriptor it gets
        // back as the lock.
        ASSERT_TRUE(preventer.startPreventSleep());
        EXPECT_TRUE(preventer.preventingSleep());
        EXPECT_TRUE(preventer.startPreventSleep());  // already holding it: not asked again

        auto inhibits = desktop->callsTo("Inhibit");
        ASSERT_EQ(inhibits.size(), 1u);
        EXPECT_EQ(inhibits[0].interface, "org.freedesktop.login1.Manager");
        // Inhibit takes what, who, why and mode; the text at index 2 isn't checked.
        ASSERT_EQ(inhibits[0].strings.size(), 4u);
        EXPECT_EQ(inhibits[0].strings[0], "idle");
        EXPECT_EQ(inhibits[0].strings[1], "Sonello");
        EXPECT_EQ(inhibits[0].strings[3], "block");
        ASSERT_EQ(desktop->inhibitLocks().size(), 1u);
        const int lock = desktop->inhibitLocks()[0];
        EXPECT_TRUE(lockHeld(lock));

        // Stopping closes the preventer's copy of the lock, and the read end then sees end of
        // file.
        preventer.stopPreventSleep();
        EXPECT_FALSE(preventer.preventingSleep());
        EXPECT_TRUE(lockReleased(lock));
        preventer.stopPreventSleep();  // twice is harmless

        // Starting again asks for a new lock, the second pipe.
        ASSERT_TRUE(preventer.startPreventSleep());
        ASSERT_EQ(desktop->inhibitLocks().size(), 2u);
        EXPECT_TRUE(lockHeld(desktop->inhibitLocks()[1]));
    }
    // The destructor gave the second lock back.
    EXPECT_TRUE(lockReleased(desktop->inhibitLocks()[1]));
}

TEST_F(DesktopBusTest, KeepAwakeWithoutLogindDoesNothing) {
    // No login manager name is owned, so Inhibit is refused, startPreventSleep returns false and
    // nothing is held.
    startDesktop(true, true, false);
    auto preventer = SleepPreventer::create();
    EXPECT_FALSE(preventer->startPreventSleep());
    EXPECT_FALSE(preventer->preventingSleep());
    // Stopping without a lock must not fail.
    preventer->stopPreventSleep();
}

#endif  // SONELLO_HAVE_DBUS

// Without any message bus every request reports failure at once, and no bus
// is started to answer it.
TEST(NoBus, EveryRequestReportsFailure) {
    Environment env;
    TempDir runtime;
    // With the address variable removed and XDG_RUNTIME_DIR an empty folder, no session bus is
    // found; the system address names a socket that doesn't exist.
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("XDG_RUNTIME_DIR", runtime.path.string());
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (runtime.path / "no-system-bus").string());
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(DBusClient::busAddress(DBusClient::Bus::Session), "");

    TempDir files;
    const fs::path song = touch(files.path / "song.mp3");
    auto library = libraryWith({{1, song}});
    iTunesPlayerLinux player;
    iTunesControl& control = player.trackControl();

    EXPECT_EQ(player.playerState(), iTunesPlayer::StateUnknown);
    EXPECT_FALSE(player.togglePlayPause());
    EXPECT_EQ(player.currentTrack(library), nullptr);
    EXPECT_FALSE(control.play(library->tracks[1]));
    EXPECT_FALSE(control.revealTrack(library->tracks[1]));
    EXPECT_FALSE(control.revealFile(library->tracks[1]));
    // A null track is refused by play and by refresh.
    EXPECT_FALSE(control.play(nullptr));
    EXPECT_FALSE(control.refresh(nullptr));

    SleepPreventerLinux preventer;
    EXPECT_FALSE(preventer.startPreventSleep());
    EXPECT_FALSE(preventer.preventingSleep());

    // The session's standard socket is used when it is there, and only a socket.
    std::ofstream(runtime.path / "bus") << "";
    // A regular file named bus isn't taken as the session socket.
    EXPECT_EQ(DBusClient::busAddress(DBusClient::Bus::Session), "");
    fs::remove(runtime.path / "bus");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (runtime.path / "bus").string();
    // The zeroed address supplies the terminator, so the path must be strictly shorter than
    // sun_path.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A bound unix socket at the standard place is reported as unix:path=<socket>.
    EXPECT_EQ(DBusClient::busAddress(DBusClient::Bus::Session), "unix:path=" + socketPath);
    ::close(fd);
}

// A track's comment is the one in its audio file.
TEST(TrackComments, LiveInTheTrackFile) {
    if (::system("command -v lame >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lame and sox are needed to make the MP3 file";
    TempDir files;
    const fs::path song = files.path / "tagged song.mp3";
    // sox makes half a second of a 440 Hz stereo sine and pipes it to lame, giving a small real
    // MP3 at the quoted path.
    const std::string make = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 0.5 sine 440 2>/dev/null | lame --quiet - '" +
                             song.string() + "'";
    ASSERT_EQ(::system(make.c_str()), 0);
    auto library = libraryWith({{1, song}, {2, files.path / "gone.mp3"}});
    auto track = library->tracks[1];

    // A sentinel value shows whether a read actually replaced the comment, since the real comment
    // is empty.
    String comment("unchanged");
    ASSERT_TRUE(track->iTunes_getComments(comment));
    EXPECT_EQ(comment.stdString(), "");
    // The text, newline included, goes into the file and comes back unchanged on the next read.
    ASSERT_TRUE(track->iTunes_setComments(String("Adjusted by Sonello 01/02/2026 03:04:05\nmine")));
    ASSERT_TRUE(track->iTunes_getComments(comment));
    EXPECT_EQ(comment.stdString(), "Adjusted by Sonello 01/02/2026 03:04:05\nmine");
    EXPECT_TRUE(track->iTunes_refresh());

    comment = String("unchanged");
    // For a missing file, reading fails and leaves the sentinel, and writing fails without
    // creating the file.
    EXPECT_FALSE(library->tracks[2]->iTunes_getComments(comment));
    EXPECT_EQ(comment.stdString(), "unchanged");
    EXPECT_FALSE(library->tracks[2]->iTunes_setComments(String("x")));
    EXPECT_FALSE(fs::exists(files.path / "gone.mp3"));
}

}  // namespace
