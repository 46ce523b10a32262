#pragma once

// A music player for tests. It stands in for the process's player while it
// lives, so tracks loaded from a library file (iTunesTrack::create) and the
// player-wide statics (iTunesControl::togglePlayPause,
// iTunesTrack::currentTrackIniTunes, playerStateOfiTunes,
// getSelectedTracksIniTunes) all reach it. Tracks made by a test can also
// return it from their own control().
//
// It records every request in order, keeps comments, volume adjustments and
// file paths per persistent ID, has a settable current track, player state and
// selection, and can be told to fail any kind of request. Thread-safe: jobs
// call it from worker threads.
//
//     #include "../support/FakePlayerControl.h"        (from tests/portable/<folder>/)
//     sonello_test::FakePlayerControl player;          // installed from here on
//     player.setPlayerState(iTunesPlayer::StatePlaying);
//     player.setCurrentTrack(track);
//     player.setStoredComment(track->persistentID(), kelo::String("old"));
//     ... run the job ...
//     EXPECT_EQ(player.ops(), (std::vector<FakePlayerControl::Op>{...}));

#include "keloCore/String.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesPlayer.h"
#include "portable/library/iTunesTrack.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace sonello_test {

class FakePlayerControl : public iTunesControl, public iTunesPlayer {
public:
    enum class Op {
        Play,
        RevealTrack,
        RevealFile,
        Refresh,
        GetComments,
        SetComments,
        GetManualAdjustment,
        SetManualAdjustment,
        GetFilePath,
        TogglePlayPause,
        PlayerState,
        CurrentTrack,
        SelectedTracks,
    };

    static const char* opName(Op op) {
        switch (op) {
            case Op::Play: return "Play";
            case Op::RevealTrack: return "RevealTrack";
            case Op::RevealFile: return "RevealFile";
            case Op::Refresh: return "Refresh";
            case Op::GetComments: return "GetComments";
            case Op::SetComments: return "SetComments";
            case Op::GetManualAdjustment: return "GetManualAdjustment";
            case Op::SetManualAdjustment: return "SetManualAdjustment";
            case Op::GetFilePath: return "GetFilePath";
            case Op::TogglePlayPause: return "TogglePlayPause";
            case Op::PlayerState: return "PlayerState";
            case Op::CurrentTrack: return "CurrentTrack";
            case Op::SelectedTracks: return "SelectedTracks";
        }
        return "?";
    }

    // One request as it arrived.
    struct Request {
        Op op;
        // The track's persistent ID; 0 for the player-wide requests and for a null track.
        int64_t persistentID = 0;
        // SetComments: the text written (also recorded when the request fails).
        kelo::String text;
        // SetManualAdjustment: the value written.
        int32_t number = 0;
        // Whether the fake answered with success.
        bool succeeded = false;
        // The player state just before the request (TogglePlayPause changes it).
        int stateBefore = iTunesPlayer::StateUnknown;
    };

    // Installs itself as the process's player; the previous one is back when
    // it is destroyed. Destroy it only after every job that may call it ended.
    FakePlayerControl() { _previous = iTunesPlayer::setStandIn(this); }
    explicit FakePlayerControl(bool install) {
        if (install) _previous = iTunesPlayer::setStandIn(this);
        _installed = install;
    }
    ~FakePlayerControl() override {
        if (_installed) iTunesPlayer::setStandIn(_previous);
    }
    FakePlayerControl(const FakePlayerControl&) = delete;
    FakePlayerControl& operator=(const FakePlayerControl&) = delete;

    // ---- what the player holds ------------------------------------------

    // The track the player is on (null: none). currentTrack(library) answers
    // the way the player does, with the library's track of the same
    // persistent ID (null when the library has none); asked with a null
    // library it returns the track set here.
    void setCurrentTrack(std::shared_ptr<iTunesTrack> track) {
        std::lock_guard<std::mutex> lock(_mutex);
        _currentTrack = std::move(track);
    }
    void setPlayerState(int state) {
        std::lock_guard<std::mutex> lock(_mutex);
        _state = state;
    }
    int state() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _state;
    }
    void setSelectedTracks(std::vector<std::shared_ptr<iTunesTrack>> tracks) {
        std::lock_guard<std::mutex> lock(_mutex);
        _selection = std::move(tracks);
    }
    // A track's comment as the player keeps it. A track never given one reads
    // as the empty comment.
    void setStoredComment(int64_t persistentID, const kelo::String& comment) {
        std::lock_guard<std::mutex> lock(_mutex);
        _comments[persistentID] = comment;
    }
    kelo::String storedComment(int64_t persistentID) const {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _comments.find(persistentID);
        return found == _comments.end() ? kelo::String("") : found->second;
    }
    bool hasStoredComment(int64_t persistentID) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _comments.count(persistentID) != 0;
    }
    // The player's volume adjustment of a track (default 0).
    void setStoredManualAdjustment(int64_t persistentID, int32_t value) {
        std::lock_guard<std::mutex> lock(_mutex);
        _adjustments[persistentID] = value;
    }
    int32_t storedManualAdjustment(int64_t persistentID) const {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _adjustments.find(persistentID);
        return found == _adjustments.end() ? 0 : found->second;
    }
    // Where the player says a track's file is; a track without one fails
    // getFilePath.
    void setStoredFilePath(int64_t persistentID, const std::filesystem::path& path) {
        std::lock_guard<std::mutex> lock(_mutex);
        _paths[persistentID] = path;
    }

    // ---- failures ---------------------------------------------------------

    // Makes every request of kind `op` fail (out-parameters untouched,
    // nothing stored), or succeed again.
    void setFailing(Op op, bool failing = true) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (failing)
            _failing.insert(op);
        else
            _failing.erase(op);
    }
    // Whether the fake says its comments live in the files (as where the
    // comment is the file's own tag).
    void setKeepsCommentsInFiles(bool keeps) { _keepsCommentsInFiles.store(keeps); }
    bool keepsCommentsInFiles() const override { return _keepsCommentsInFiles.load(); }

    // Makes every request fail, as when no player can be reached; the
    // player state reads StateUnknown and there is no current track.
    void setUnreachable(bool unreachable = true) {
        std::lock_guard<std::mutex> lock(_mutex);
        _unreachable = unreachable;
    }
    // Called (outside the fake's lock) after each request is recorded, on the
    // calling thread: a test can change the player here or check what the
    // files look like at that moment.
    void setOnRequest(std::function<void(const Request&)> hook) {
        std::lock_guard<std::mutex> lock(_mutex);
        _onRequest = std::move(hook);
    }

    // ---- what was asked ----------------------------------------------------

    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }
    std::vector<Op> ops() const {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<Op> out;
        for (const Request& r : _requests) out.push_back(r.op);
        return out;
    }
    // The requests of one kind, optionally for one track only.
    std::vector<Request> requestsOf(Op op) const {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<Request> out;
        for (const Request& r : _requests)
            if (r.op == op) out.push_back(r);
        return out;
    }
    std::vector<Request> requestsOf(Op op, int64_t persistentID) const {
        std::vector<Request> out;
        for (const Request& r : requestsOf(op))
            if (r.persistentID == persistentID) out.push_back(r);
        return out;
    }
    size_t count(Op op) const { return requestsOf(op).size(); }
    void clearRequests() {
        std::lock_guard<std::mutex> lock(_mutex);
        _requests.clear();
    }
    // "GetComments 1A2B, SetComments 1A2B, TogglePlayPause": for failure messages.
    std::string describe() const {
        std::lock_guard<std::mutex> lock(_mutex);
        std::string out;
        for (const Request& r : _requests) {
            if (!out.empty()) out += ", ";
            out += opName(r.op);
            if (r.persistentID != 0) out += " " + kelo::String::hexString(static_cast<uint64_t>(r.persistentID), true, true).stdString();
            if (!r.succeeded) out += " (failed)";
        }
        return out;
    }

    // ---- iTunesControl -------------------------------------------------------

    bool play(const std::shared_ptr<iTunesTrack>& track) override { return simple(Op::Play, track); }
    bool revealTrack(const std::shared_ptr<iTunesTrack>& track) override { return simple(Op::RevealTrack, track); }
    bool revealFile(const std::shared_ptr<iTunesTrack>& track) override { return simple(Op::RevealFile, track); }
    bool refresh(const std::shared_ptr<iTunesTrack>& track) override { return simple(Op::Refresh, track); }

    bool getComments(const std::shared_ptr<iTunesTrack>& track, kelo::String& out) override {
        Request r = begin(Op::GetComments, track);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = track && answers(Op::GetComments);
            if (r.succeeded) {
                auto found = _comments.find(r.persistentID);
                out = found == _comments.end() ? kelo::String("") : found->second;
            }
        }
        return finish(r);
    }
    bool setComments(const std::shared_ptr<iTunesTrack>& track, const kelo::String& comments) override {
        Request r = begin(Op::SetComments, track);
        r.text = comments;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = track && answers(Op::SetComments);
            if (r.succeeded) _comments[r.persistentID] = comments;
        }
        return finish(r);
    }
    bool getManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t& out) override {
        Request r = begin(Op::GetManualAdjustment, track);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = track && answers(Op::GetManualAdjustment);
            if (r.succeeded) {
                auto found = _adjustments.find(r.persistentID);
                out = found == _adjustments.end() ? 0 : found->second;
            }
        }
        return finish(r);
    }
    bool setManualAdjustment(const std::shared_ptr<iTunesTrack>& track, int32_t adjustment) override {
        Request r = begin(Op::SetManualAdjustment, track);
        r.number = adjustment;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = track && answers(Op::SetManualAdjustment);
            if (r.succeeded) _adjustments[r.persistentID] = adjustment;
        }
        return finish(r);
    }
    bool getFilePath(const std::shared_ptr<iTunesTrack>& track, std::filesystem::path& out) override {
        Request r = begin(Op::GetFilePath, track);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto found = _paths.find(r.persistentID);
            r.succeeded = track && answers(Op::GetFilePath) && found != _paths.end();
            if (r.succeeded) out = found->second;
        }
        return finish(r);
    }

    // ---- iTunesPlayer ----------------------------------------------------------

    iTunesControl& trackControl() override { return *this; }

    // Playing becomes paused; paused or stopped becomes playing.
    bool togglePlayPause() override {
        Request r = begin(Op::TogglePlayPause, nullptr);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = answers(Op::TogglePlayPause);
            if (r.succeeded) _state = (_state == StatePlaying) ? StatePaused : StatePlaying;
        }
        return finish(r);
    }
    int playerState() override {
        Request r = begin(Op::PlayerState, nullptr);
        int state;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = answers(Op::PlayerState);
            state = r.succeeded ? _state : StateUnknown;
        }
        finish(r);
        return state;
    }
    std::shared_ptr<iTunesTrack> currentTrack(const std::shared_ptr<iTunesLibrary>& library) override {
        Request r = begin(Op::CurrentTrack, nullptr);
        std::shared_ptr<iTunesTrack> track;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = answers(Op::CurrentTrack);
            if (r.succeeded) track = _currentTrack;
        }
        if (track && library) track = library->trackForPersistentID(track->persistentID());
        if (track) r.persistentID = track->persistentID();
        finish(r);
        return track;
    }
    void getSelectedTracks(std::vector<std::shared_ptr<iTunesTrack>>& out,
                           const std::shared_ptr<iTunesLibrary>&) override {
        out.clear();
        Request r = begin(Op::SelectedTracks, nullptr);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = answers(Op::SelectedTracks);
            if (r.succeeded) out = _selection;
        }
        finish(r);
    }

private:
    Request begin(Op op, const std::shared_ptr<iTunesTrack>& track) {
        Request r;
        r.op = op;
        r.persistentID = track ? track->persistentID() : 0;
        std::lock_guard<std::mutex> lock(_mutex);
        r.stateBefore = _unreachable ? StateUnknown : _state;
        return r;
    }
    bool finish(const Request& r) {
        std::function<void(const Request&)> hook;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _requests.push_back(r);
            hook = _onRequest;
        }
        if (hook) hook(r);
        return r.succeeded;
    }
    bool simple(Op op, const std::shared_ptr<iTunesTrack>& track) {
        Request r = begin(op, track);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            r.succeeded = track && answers(op);
        }
        return finish(r);
    }
    // Called with the lock held.
    bool answers(Op op) const { return !_unreachable && _failing.count(op) == 0; }

    mutable std::mutex _mutex;
    iTunesPlayer* _previous = nullptr;
    bool _installed = true;

    std::shared_ptr<iTunesTrack> _currentTrack;
    int _state = StateStopped;
    std::vector<std::shared_ptr<iTunesTrack>> _selection;
    std::map<int64_t, kelo::String> _comments;
    std::map<int64_t, int32_t> _adjustments;
    std::map<int64_t, std::filesystem::path> _paths;
    std::atomic<bool> _keepsCommentsInFiles{false};
    std::set<Op> _failing;
    bool _unreachable = false;
    std::function<void(const Request&)> _onRequest;
    std::vector<Request> _requests;
};

inline std::ostream& operator<<(std::ostream& os, FakePlayerControl::Op op) {
    return os << FakePlayerControl::opName(op);
}

}  // namespace sonello_test
