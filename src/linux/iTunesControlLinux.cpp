/*
 * Carries out track actions on Linux through the platform player, the desktop opener and the file
 * manager's D-Bus service. Playing and revealing the file need the track's file to exist; the
 * player or file manager is asked first, and xdg-open is the fallback, started while the player's
 * event lock is held. Comments are read and written through FileComment on the file itself. Volume
 * adjustment and file-path lookup always answer false.
 */
#include "linux/iTunesControlLinux.h"

#include "keloCore/URL.h"
#include "linux/DBusClient.h"
#include "linux/DesktopLauncher.h"
#include "linux/iTunesPlayerLinux.h"
#include "portable/library/FileComment.h"
#include "portable/library/iTunesTrack.h"

#include <mutex>
#include <system_error>

namespace {

// The track's file when it exists; empty otherwise.
std::filesystem::path existingFile(const std::shared_ptr<iTunesTrack>& track) {
    if (!track) return {};
    std::filesystem::path path = track->filePath(true, false, false);
    std::error_code ec;
    // A missing file and a filesystem error both give an empty path, so the callers fail without
    // starting anything.
    if (path.empty() || !std::filesystem::exists(path, ec)) return {};
    return path;
}

// The player and the file manager both take file URIs, not plain paths.
std::string fileURI(const std::filesystem::path& path) { return kelo::URL::fileURL(path).string().stdString(); }

iTunesPlayerLinux& linuxPlayer() { return static_cast<iTunesPlayerLinux&>(iTunesPlayer::platformPlayer()); }

}  // namespace

bool iTunesControlLinux::play(const std::shared_ptr<iTunesTrack>& track) {
    std::filesystem::path path = existingFile(track);
    if (path.empty()) return false;
    // The desktop's default application is used only when the player can't open the file.
    if (linuxPlayer().openURI(fileURI(path))) return true;
    std::lock_guard<std::mutex> lock(iTunesPlayerLinux::eventLock());
    return DesktopLauncher::open(path);
}

bool iTunesControlLinux::revealTrack(const std::shared_ptr<iTunesTrack>& track) {
    // The track is checked only for null; raising the player is the whole reveal.
    return track && linuxPlayer().raise();
}

bool iTunesControlLinux::revealFile(const std::shared_ptr<iTunesTrack>& track) {
    std::filesystem::path path = existingFile(track);
    if (path.empty()) return false;
    std::lock_guard<std::mutex> lock(iTunesPlayerLinux::eventLock());
    {
        DBusClient bus(DBusClient::Bus::Session);
        // ShowItems takes a list of file URIs and a startup id, left empty here; the block's
        // braces close the bus connection before the fallback runs.
        if (bus.call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                     "ShowItems", {std::vector<std::string>{fileURI(path)}, ""}))
            return true;
    }
    // The fallback opens the containing folder, without marking the file in it.
    return DesktopLauncher::open(path.parent_path());
}

// Nothing needs refreshing; any non-null track succeeds.
bool iTunesControlLinux::refresh(const std::shared_ptr<iTunesTrack>& track) { return track != nullptr; }

bool iTunesControlLinux::getComments(const std::shared_ptr<iTunesTrack>& track, kelo::String& out) {
    if (!track) return false;
    // The file is not checked for existence here; FileComment::read reports whether it could be
    // read.
    return FileComment::read(track->filePath(false, false, false), out);
}

bool iTunesControlLinux::setComments(const std::shared_ptr<iTunesTrack>& track, const kelo::String& comments) {
    if (!track) return false;
    return FileComment::write(track->filePath(false, false, false), comments);
}

TagCompanionEdit iTunesControlLinux::commentEdit(const std::shared_ptr<iTunesTrack>& track,
                                                const kelo::String& comments) {
    if (!track) return {};
    return FileComment::companionEdit(track->filePath(false, false, false), comments);
}

// The player keeps no volume adjustment of its own that could be reached.
bool iTunesControlLinux::getManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t&) { return false; }
bool iTunesControlLinux::setManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t) { return false; }
// No player can be asked where a file went.
bool iTunesControlLinux::getFilePath(const std::shared_ptr<iTunesTrack>&, std::filesystem::path&) { return false; }
