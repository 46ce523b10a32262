/*
 * Reads a file's access and modification times with stat and sets them back with utimensat. A
 * FileTimesKeeper holds them and restores them either on demand or when it is destroyed. restore
 * clears the stored times before applying them, so a later restore, or the destructor after an
 * explicit one, does nothing.
 */
#include "portable/soundcheck/FileTimes.h"

#include "keloCore/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>

std::optional<FileTimes> FileTimes::of(const std::filesystem::path& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileTimes times;
    times._accessed = st.st_atim;
    times._modified = st.st_mtim;
    return times;
}

bool FileTimes::applyTo(const std::filesystem::path& path) const {
    const struct timespec times[2] = {_accessed, _modified};
    return !path.empty() && ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

FileTimesKeeper::FileTimesKeeper(const std::filesystem::path& path, bool enabled) : _path(path) {
    if (enabled) _times = FileTimes::of(path);
}

FileTimesKeeper::FileTimesKeeper(const std::filesystem::path& path, bool enabled,
                                 const std::optional<FileTimes>& earlier)
    : _path(path) {
    if (!enabled) return;
    _times = FileTimes::of(path);
    // Only a modification time equal to the nanosecond counts as unmodified; then the earlier
    // snapshot, whose access time was taken before any read, is kept instead of the current one.
    if (_times && earlier && earlier->modified().tv_sec == _times->modified().tv_sec &&
        earlier->modified().tv_nsec == _times->modified().tv_nsec)
        _times = earlier;
}

bool FileTimesKeeper::restore() {
    if (!_times) return true;
    const FileTimes times = *_times;
    _times.reset();
    if (times.applyTo(_path)) return true;
    kelo::Logger::wantedLogger()("Sonello: The file's times could not be kept: %s", _path.c_str());
    return false;
}
