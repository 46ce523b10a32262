#include "portable/control/SonelloLogFile.h"

#include "keloCore/DebugLog.h"
#include "portable/library/PlatformServices.h"

#include <system_error>

namespace fs = std::filesystem;

SonelloLogFile::SonelloLogFile(const fs::path& folder, FILE* echo) : _echo(echo) {
    if (folder.empty()) {
        // The log file of earlier versions would only go stale.
        std::error_code ec;
        const fs::path legacy = PlatformSpecific::findPath(PlatformSpecific::PathLegacyLogFile);
        if (!legacy.empty()) fs::remove(legacy, ec);
        _wantedPath = PlatformSpecific::findPath(PlatformSpecific::PathLogFile);
    } else {
        _wantedPath = folder / "sonello.log";
    }
    // Emptied at every start.
    if (!_wantedPath.empty()) _file = std::fopen(_wantedPath.c_str(), "we");
    if (_file) {
        _path = _wantedPath;
        kelo::Logger::setOutput(_file, _echo);
    } else if (_echo) {
        kelo::Logger::setOutput(_echo, nullptr);
    } else {
        kelo::_loggingTurnedOff = true;
    }
}

SonelloLogFile::~SonelloLogFile() { close(); }

void SonelloLogFile::close() {
    if (!_file) return;
    // Threads that still log afterwards write to the echo at most.
    kelo::Logger::setOutput(_echo, nullptr);
    if (!_echo) kelo::_loggingTurnedOff = true;
    std::fclose(_file);
    _file = nullptr;
}
