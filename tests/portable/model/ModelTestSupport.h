/*
 * Supports the model tests in four ways: it generates library property-list files, reads and
 * writes raw files, points the XDG data, config and state homes at a temporary folder, and
 * supplies a main loop whose clock the test controls. The second writeLibraryFile overload
 * generates the track and item entries and then calls the first, which builds the root dictionary.
 * ManualMainLoop queues posted calls and timers under one mutex and runs them only when the test
 * calls runPending or advance, always outside that mutex, so callbacks may post or schedule again.
 * installed creates and installs one loop on its first call and returns that loop afterwards.
 */
#pragma once

// Helpers for tests of the model: a generated library file, private XDG
// folders, and a main loop whose clock the test moves by hand.

#include "keloCore/Array.h"
#include "keloCore/Data.h"
#include "keloCore/Dictionary.h"
#include "keloCore/MainLoop.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace modeltest {

namespace fs = std::filesystem;

// The persistent ID of generated track i (1-based).
inline int64_t trackPersistentID(int i) { return int64_t(0x1000000000000000LL) + i * 7919LL; }

// A library file with these tracks (keyed by track ID) and the audio
// playlist of these items.
inline void writeLibraryFile(const fs::path& path, const kelo::MutableDictionary& tracks,
                             const kelo::MutableArray& items, const std::string& version,
                             const std::string& libraryID) {
    // The playlist holds the given items under Playlist Items; the root adds the version, library
    // ID, tracks and this single playlist.
    kelo::MutableDictionary playlist(0);
    playlist.add(kelo::String("Name"), kelo::String("Music"));
    playlist.add(kelo::String("Distinguished Kind"), kelo::Number(int32_t(4)));
    playlist.add(kelo::String("Playlist Items"), items);
    kelo::MutableArray playlists(0);
    playlists.add(playlist);
    kelo::MutableDictionary root(0);
    root.add(kelo::String("Application Version"), kelo::String(version));
    root.add(kelo::String("Library Persistent ID"), kelo::String(libraryID));
    root.add(kelo::String("Tracks"), tracks);
    root.add(kelo::String("Playlists"), playlists);
    // Serialises the root as XML and writes it whole, truncating any earlier file at the path.
    kelo::Data xml = root.xmlData();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(xml.bytes()), xml.length());
}

// A library file with `trackCount` audio tracks in one audio playlist,
// `tracksPerAlbum` tracks to an album.
inline void writeLibraryFile(const fs::path& path, int trackCount, const std::string& version = "12.9.5.5",
                             const std::string& libraryID = "1A2B", int tracksPerAlbum = 10) {
    kelo::MutableDictionary tracks(0);
    kelo::MutableArray items(0);
    for (int i = 1; i <= trackCount; ++i) {
        // The album index is zero-based: with 10 tracks per album, tracks 1–10 go to album 0 and
        // track 11 to album 1, and track numbers restart at 1 within each album.
        int album = (i - 1) / tracksPerAlbum;
        kelo::MutableDictionary track(0);
        track.add(kelo::String("Track ID"), kelo::Number(int32_t(i)));
        track.add(kelo::String("Persistent ID"),
                  kelo::String::hexString(uint64_t(trackPersistentID(i)), true, false));
        track.add(kelo::String("Name"), kelo::String(std::string("Song ") + std::to_string(i)));
        // Artists repeat every 97 albums, so album 97 shares artist 0 with album 0.
        track.add(kelo::String("Artist"), kelo::String(std::string("Artist ") + std::to_string(album % 97)));
        track.add(kelo::String("Album"), kelo::String(std::string("Album ") + std::to_string(album)));
        track.add(kelo::String("Genre"), kelo::String("Rock"));
        track.add(kelo::String("Track Number"), kelo::Number(int32_t((i - 1) % tracksPerAlbum + 1)));
        // Total Time varies by i % 1000, so track 1001 gets 180001, like track 1.
        track.add(kelo::String("Total Time"), kelo::Number(int32_t(180000 + i % 1000)));
        track.add(kelo::String("Kind"), kelo::String("MPEG audio file"));
        track.add(kelo::String("Track Type"), kelo::String("File"));
        track.add(kelo::String("Location"),
                  kelo::String(std::string("file:///music/") + std::to_string(i) + ".mp3"));
        // Tracks are keyed by the decimal Track ID string, which matches the ID each playlist item
        // refers to.
        tracks.add(kelo::String(std::to_string(i)), track);
        kelo::MutableDictionary item(0);
        item.add(kelo::String("Track ID"), kelo::Number(int32_t(i)));
        items.add(item);
    }
    writeLibraryFile(path, tracks, items, version, libraryID);
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline kelo::Dictionary parsePropertyListFile(const fs::path& path) {
    std::string bytes = readFile(path);
    // Parses the bytes as an immutable property list.
    return kelo::Dictionary(kelo::Data(bytes.data(), bytes.size()), kelo::kCFPropertyListImmutable);
}

// A fresh folder with the XDG data and config homes inside, set in the
// environment for the whole process; removed by the destructor.
class TemporaryHome {
public:
    TemporaryHome() {
        char pattern[] = "/tmp/sonello-model-XXXXXX";
        // mkdtemp replaces the X's with a unique suffix and creates the folder, which is why the
        // pattern is a writable array.
        _root = fs::path(::mkdtemp(pattern));
        fs::create_directories(_root / "data");
        // Only data and config are created here; XDG_STATE_HOME is set below to a state folder
        // this constructor does not create.
        fs::create_directories(_root / "config");
        ::setenv("XDG_DATA_HOME", (_root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (_root / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (_root / "state").c_str(), 1);
    }
    ~TemporaryHome() {
        std::error_code ec;
        // Grants owner permissions first so remove_all can enter folders a test made read-only;
        // errors are collected in ec instead of thrown.
        fs::permissions(_root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(_root, ec);
    }
    const fs::path& root() const { return _root; }
    fs::path supportFolder() const { return _root / "data" / SONELLO_BUNDLE_ID; }
    fs::path preferencesFolder() const { return _root / "config" / SONELLO_BUNDLE_ID; }

private:
    fs::path _root;
};

// A main loop driven by the test: posted calls run in runPending(), timers
// fire when advance() moves the clock past them.
class ManualMainLoop : public kelo::MainLoop {
public:
    void post(std::function<void()> call) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(std::move(call));
    }
    TimerId scheduleTimer(double seconds, bool repeats, std::function<void()> fired) override {
        std::lock_guard<std::mutex> lock(_mutex);
        TimerId id = _nextId++;
        // The due time is measured on the manual clock, not wall time; ids start at 1 and are
        // never reused.
        _timers[id] = Timer{_now + seconds, seconds, repeats, std::move(fired)};
        return id;
    }
    void cancelTimer(TimerId id) override {
        // Declared before the lock guard, so the removed callback is destroyed only after the
        // mutex is released.
        std::function<void()> released;
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _timers.find(id);
        if (it == _timers.end()) return;
        released = std::move(it->second.fired);
        _timers.erase(it);
    }

    void runPending() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // Calls posted while one is running are picked up by this same loop, so it returns
                // only once the queue is empty.
                if (_calls.empty()) return;
                call = std::move(_calls.front());
                _calls.pop_front();
            }
            // Exceptions from a call are swallowed so that one failing call does not stop the
            // rest.
            try {
                call();
            } catch (...) {
            }
        }
    }

    // Moves the clock forward, firing every timer that falls due on the way.
    void advance(double seconds) {
        // Runs queued calls first, before the clock moves.
        runPending();
        double target;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            target = _now + seconds;
        }
        for (;;) {
            std::function<void()> fired;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                auto due = _timers.end();
                // Picks the earliest timer due at or before the target. Among equal due times the
                // lowest id wins, since only a strictly earlier one replaces the pick. E.g. a
                // repeating 1.0 s timer and advance(2.5) from 0 fire at 1 and 2, then _now becomes
                // 2.5 with the next firing due at 3.
                for (auto it = _timers.begin(); it != _timers.end(); ++it)
                    if (it->second.due <= target && (due == _timers.end() || it->second.due < due->second.due))
                        due = it;
                if (due == _timers.end()) {
                    _now = target;
                    return;
                }
                // The clock jumps to each timer's due time before it fires, so timers scheduled
                // inside the callback count from that time.
                _now = due->second.due;
                // Copied rather than moved, because a repeating timer keeps its callback in the
                // map.
                fired = due->second.fired;
                if (due->second.repeats)
                    due->second.due += due->second.interval;
                else
                    _timers.erase(due);
            }
            try {
                fired();
            } catch (...) {
            }
            // Calls posted by the timer run before the next timer is looked for.
            runPending();
        }
    }

    size_t timerCount() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _timers.size();
    }

    // Installs one loop for the whole test program.
    static ManualMainLoop& installed() {
        // The static initialiser runs once, so every call returns the same loop, installed once
        // and kept alive by the shared_ptr for the whole program.
        static std::shared_ptr<ManualMainLoop> loop = [] {
            auto l = std::make_shared<ManualMainLoop>();
            kelo::MainLoop::install(l);
            return l;
        }();
        return *loop;
    }

private:
    struct Timer {
        double due;
        double interval;
        bool repeats;
        std::function<void()> fired;
    };
    std::mutex _mutex;
    std::deque<std::function<void()>> _calls;
    std::map<TimerId, Timer> _timers;
    // The manual clock in seconds; it starts at 0 and is moved only by advance.
    double _now = 0;
    TimerId _nextId = 1;
};

}  // namespace modeltest
