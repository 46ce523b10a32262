#pragma once

#include "portable/library/FolderTagCache.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/model/SonelloModel.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The library made from a folder of audio files, for users without a
// player's library file. Every audio file under the folder is a track whose
// properties come from the file's own tags. Symbolic links are followed,
// each folder and file is taken once (so a link loop ends), and folders that
// can't be read are skipped and counted.
//
// Track persistent IDs are derived from the path relative to the folder, so
// the same file keeps its results and its group from run to run; the
// library's persistent ID is derived from the folder, so each folder has a
// state file of its own.
//
// The properties read from the tags are kept in a cache file beside the
// state file with each file's size and modification time; a later scan reads
// the tags of new or changed files only.
class FolderLibrary : public iTunesLibrary, public std::enable_shared_from_this<FolderLibrary> {
public:
    // Loading reports it as a library that can't be read.
    SONELLO_DECLARE_EXCEPTION(NotAFolderException, SonelloModel::CantLoadiTunesXMLException);

    struct Options {
        // Where the tag cache lives; empty: no cache is read or written.
        std::filesystem::path cacheFolder;
        // Threads that read tags.
        int threads = 2;
    };

    // A file or folder the scan could not use, with the reason.
    struct Problem {
        std::filesystem::path path;
        std::string error;
    };

    // Scans the folder. Throws NotAFolderException when `folder` is no
    // folder that can be read.
    static std::shared_ptr<FolderLibrary> create(const std::filesystem::path& folder, const Options& options);
    // The same with the cache in the state folder.
    static std::shared_ptr<FolderLibrary> create(const std::filesystem::path& folder);

    int64_t persistentID() const override { return _persistentID; }
    // Sound Check values are written and read as current players use them.
    kelo::String iTunesVersionString() const override;
    bool isFolderLibrary() const override { return true; }
    // After this program wrote into a track's file: the cache takes the
    // file's new size and time, so that no later scan reads its tags again.
    // Any thread.
    void trackFileWritten(const iTunesTrack& track) override;
    // Writes the tag cache when it changed since it was last written.
    void saveTagCache() override;

    const std::filesystem::path& folder() const { return _folder; }
    // The path of the cache file (empty without a cache).
    const std::filesystem::path& cachePath() const { return _cachePath; }

    // Files whose tags were read in this scan (the others came from the cache).
    long tagsRead() const { return _tagsRead; }
    // Files whose tags could not be read; they are tracks all the same, and
    // decoding them reports their error.
    const std::vector<Problem>& unreadableFiles() const { return _unreadableFiles; }
    // Folders that could not be listed.
    const std::vector<Problem>& unreadableFolders() const { return _unreadableFolders; }
    // Links skipped because they lead to a folder or file already taken
    // (a loop, or a second way to the same file).
    long skippedLinks() const { return _skippedLinks; }
    // Seconds spent reading tags (without walking the folder and the cache).
    double tagReadingDuration() const { return _tagReadingDuration; }

    // The persistent IDs a folder and a relative path get (before
    // collisions are resolved).
    static int64_t persistentIDForFolder(const std::filesystem::path& folder);
    static int64_t persistentIDForRelativePath(const std::string& relativePath, int attempt);
    // Whether the file name has the extension of an audio file that becomes a track.
    static bool isAudioFileName(const std::filesystem::path& name);

private:
    FolderLibrary() = default;
    void scan(const Options& options);

    std::filesystem::path _folder;
    std::filesystem::path _cachePath;
    int64_t _persistentID = 0;
    long _tagsRead = 0;
    long _skippedLinks = 0;
    double _tagReadingDuration = 0.0;
    std::vector<Problem> _unreadableFiles;
    std::vector<Problem> _unreadableFolders;
    // Relative paths (bytes) by track persistent ID.
    std::unordered_map<int64_t, std::string> _relativePaths;
    std::mutex _cacheLock;
    FolderTagCache _cache;
    bool _cacheChanged = false;
};
