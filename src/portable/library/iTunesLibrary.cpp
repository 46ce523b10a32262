#include "portable/library/iTunesLibrary.h"

#include "keloCore/Array.h"
#include "portable/library/FolderLibrary.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesLibraryImpl.h"
#include "portable/library/iTunesTrack.h"

iTunesLibrary::~iTunesLibrary() = default;

std::shared_ptr<iTunesLibrary> iTunesLibrary::create() {
    const std::filesystem::path folder = PlatformSpecific::explicitLibraryFolder();
    if (!folder.empty()) return FolderLibrary::create(folder);
    // The player's library framework doesn't exist on this platform, so the
    // exported library file is the only source.
    return iTunesLibraryImpl::create(PlatformSpecific::findPath(PlatformSpecific::PathiTunesLibraryFile));
}

int32_t iTunesLibrary::packVersion(const kelo::String& version) {
    if (version.isNull()) return 0;
    const kelo::Array pieces = version.components(kelo::String("."));
    int32_t packed = 0;
    for (kelo::CFIndex i = 0; i < pieces.count() && i < 3; ++i) {
        const kelo::String piece = pieces.at<kelo::String>(i);
        const int value = piece.isNull() ? 0 : piece.intValue();
        packed |= static_cast<int32_t>(static_cast<uint32_t>(value & 0xFF) << (16 - 8 * i));
    }
    return packed;
}

int32_t iTunesLibrary::iTunesVersion() {
    if (_versionCache != 0) return _versionCache;
    // Concurrent first calls compute the same value, so no lock is needed;
    // 0 is not kept and is computed again next time.
    _versionCache = packVersion(iTunesVersionString());
    return _versionCache;
}

std::shared_ptr<iTunesTrack> iTunesLibrary::trackForPersistentID(int64_t persistentID) const {
    auto it = tracks.find(persistentID);
    return it == tracks.end() ? nullptr : it->second;
}

std::shared_ptr<iTunesTrack> iTunesLibrary::findTrackForFilePath(const std::filesystem::path& path) const {
    const kelo::String fileName(path.filename());
    for (const auto& [id, track] : tracks) {
        const std::filesystem::path trackPath = track->filePath(false, false, false);
        if (trackPath.empty()) continue;
        // The cheap name test first, so that aliases are resolved only for
        // the few candidates.
        if (kelo::String(trackPath.filename()).compare(fileName, kelo::kCFCompareCaseInsensitive) != kelo::kCFCompareEqualTo)
            continue;
        if (PlatformSpecific::comparePaths(trackPath, path) == 0) return track;
    }
    return nullptr;
}
