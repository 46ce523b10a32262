/*
 * Builds a library from a music folder: it walks the folder tree for audio files by their
 * extension, reads each file's tags or takes them from a cache keyed by relative path, size and
 * modification time, and turns every file into a track entry with a persistent ID hashed from its
 * relative path. create() resolves the folder, derives the library's own ID from its path and then
 * runs scan(). scan() walks the tree, looks up the cache, reads the rest on several threads,
 * builds the tracks and rewrites the cache in that order. trackFileWritten() and saveTagCache()
 * share the cache under _cacheLock, so that tags this program writes don't force a fresh read on
 * the next scan.
 */
#include "portable/library/FolderLibrary.h"

#include "portable/library/iTunesTrackKeys.h"
#include "portable/library/FolderTagCache.h"

#include "keloCore/Array.h"
#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/URL.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SafeSave.h"
#include "portable/model/SonelloModel.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// The version that Sound Check values are computed for: any current player.
constexpr const char* kFolderPlayerVersion = "12.0.0";

// A track entry's keys.
using Keys = iTunesTrackKeys;

// One shared instance, built on first use; static initialisation is thread-safe, so the reading
// threads may call this at the same time.
const Keys& keys() {
    static const Keys k;
    return k;
}

// 64-bit FNV-1a. Passing an earlier result as `hash` continues the hash as if the bytes were
// appended: persistentIDForFolder hashes "folder:" and then the path this way.
uint64_t fnv1a(const void* bytes, size_t length, uint64_t hash = 14695981039346656037ull) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        hash ^= p[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Mixes the bits so that paths that differ in one late byte still differ
// in the leading hexadecimal digits.
uint64_t finish(uint64_t h) {
    // Shift-xor and multiply rounds spread every input bit over all 64 bits, because plain FNV-1a
    // changes mostly the low bits for a late byte.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// The extension with its dot, lowercased byte by byte: "Song.MP3" gives ".mp3". A name without an
// extension gives the empty string, which no extension set contains.
std::string lowerExtension(const fs::path& name) {
    std::string ext = name.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// The bytes as text: invalid UTF-8 sequences become U+FFFD, so that a file
// name in another encoding still has a readable name.
std::string lossyUTF8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and
        // 11110xxx 4. A continuation byte or 0xF8 and above gives 0, which is invalid.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        // The payload bits of the lead byte. For "\xC3\xA9" this is 0x03, then (0x03 << 6) | 0x29
        // = 0xE9, which is at least 0x80 and so is kept.
        uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; valid && k < length; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (valid) {
            // Overlong forms, surrogates and values past the last code point.
            static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            // "\xC0\x80" decodes to 0, below the two-byte minimum of 0x80, so it is rejected as
            // overlong.
            if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
        }
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            // Only the lead byte is replaced and decoding resumes at the next byte, so a lone
            // "\xE9" followed by "a" becomes U+FFFD then "a".
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// to8Bit(true) yields UTF-8.
kelo::String text(const TagLib::String& s) { return kelo::String(s.to8Bit(true)); }

// "3/12" or "3": the number and the count (0 when absent).
void numberAndCount(const TagLib::PropertyMap& map, const char* key, int32_t& number, int32_t& count) {
    auto it = map.find(key);
    if (it == map.end() || it->second.isEmpty()) return;
    const std::string value = it->second.front().to8Bit(true);
    // atoi stops at the slash: "3/12" gives 3 and 12, "3" gives 3 and leaves `count` as it was,
    // and text that isn't a number gives 0. Outputs are untouched when the key is absent, so
    // callers must reset them between uses.
    number = std::atoi(value.c_str());
    const size_t slash = value.find('/');
    if (slash != std::string::npos) count = std::atoi(value.c_str() + slash + 1);
}

// The first non-empty value in the order of `names`, so "ALBUMARTIST" wins over "ALBUM ARTIST"
// when both are set.
TagLib::String firstValue(const TagLib::PropertyMap& map, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto it = map.find(name);
        if (it != map.end() && !it->second.isEmpty() && !it->second.front().isEmpty()) return it->second.front();
    }
    return TagLib::String();
}

// Every extension not listed, ".m4a", ".m4b" and ".mp4" among them, is taken as AAC;
// readProperties corrects this for Apple Lossless.
kelo::String kindForExtension(const std::string& ext) {
    if (ext == ".mp3") return kelo::String("MPEG audio file");
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return kelo::String("AIFF audio file");
    if (ext == ".flac") return kelo::String("FLAC audio file");
    if (ext == ".ogg" || ext == ".oga") return kelo::String("Ogg Vorbis audio file");
    return kelo::String("AAC audio file");
}

struct FileInfo {
    // The key for the tag cache and the input of the track's persistent ID.
    std::string relative;  // bytes, "/" between the parts
    fs::path path;
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;
};

struct ReadResult {
    kelo::Dictionary properties;
    // A file with an error is listed as unreadable and kept out of the cache, but still becomes a
    // track with its name and kind.
    std::string error;  // empty when the tags were read
    bool fromCache = false;
};

// Reads the properties of one file from its tags. The tag library is used
// under tagLibLock like everywhere else in the process.
ReadResult readProperties(const FileInfo& file) {
    const Keys& k = keys();
    ReadResult result;
    kelo::MutableDictionary d(0);
    const std::string ext = lowerExtension(file.path.filename());
    // Name and kind are set before any tag is read, so even an empty or unreadable file's entry
    // has both.
    d.add(k.name, kelo::String(lossyUTF8(file.path.stem().string())));
    d.add(k.kind, kindForExtension(ext));

    bool read = false;
    // An empty file never reaches the tag library.
    if (file.size == 0) {
        result.error = "the file is empty";
        result.properties = d;
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(tagLibLock);
        try {
            // Audio properties are read at average accuracy for the length, bit rate and sample
            // rate below.
            TagLib::FileRef ref(file.path.c_str(), true, TagLib::AudioProperties::Average);
            auto* mpeg = ref.isNull() ? nullptr : dynamic_cast<TagLib::MPEG::File*>(ref.file());
            // An MP3 without a single audio frame is no MP3, whatever its tags say.
            if (!ref.isNull() && ref.file()->isValid() && !(mpeg && mpeg->firstFrameOffset() < 0)) {
                read = true;
                TagLib::Tag* tag = ref.tag();
                const TagLib::PropertyMap map = ref.file()->properties();
                if (tag) {
                    if (!tag->title().isEmpty()) d.add(k.name, text(tag->title()));
                    if (!tag->artist().isEmpty()) d.add(k.artist, text(tag->artist()));
                    if (!tag->album().isEmpty()) d.add(k.album, text(tag->album()));
                    if (!tag->genre().isEmpty()) d.add(k.genre, text(tag->genre()));
                    if (tag->year() > 0) d.add(k.year, kelo::Number(static_cast<int32_t>(tag->year())));
                }
                const TagLib::String albumArtist = firstValue(map, {"ALBUMARTIST", "ALBUM ARTIST"});
                if (!albumArtist.isEmpty()) d.add(k.albumArtist, text(albumArtist));
                const TagLib::String grouping = firstValue(map, {"GROUPING", "CONTENTGROUP"});
                if (!grouping.isEmpty()) d.add(k.grouping, text(grouping));
                const TagLib::String composer = firstValue(map, {"COMPOSER"});
                if (!composer.isEmpty()) d.add(k.composer, text(composer));
                const TagLib::String compilation = firstValue(map, {"COMPILATION"});
                if (!compilation.isEmpty() && compilation != "0") d.add(k.compilation, kelo::Boolean(true));
                int32_t number = 0, count = 0;
                numberAndCount(map, "TRACKNUMBER", number, count);
                if (number > 0) d.add(k.trackNumber, kelo::Number(number));
                if (count > 0) d.add(k.trackCount, kelo::Number(count));
                // Reset so that a missing disc number doesn't inherit the track's values.
                number = count = 0;
                numberAndCount(map, "DISCNUMBER", number, count);
                if (number > 0) d.add(k.discNumber, kelo::Number(number));
                if (count > 0) d.add(k.discCount, kelo::Number(count));

                if (const TagLib::AudioProperties* audio = ref.audioProperties()) {
                    d.add(k.totalTime, kelo::Number(static_cast<int32_t>(audio->lengthInMilliseconds())));
                    d.add(k.bitRate, kelo::Number(static_cast<int32_t>(audio->bitrate())));
                    d.add(k.sampleRate, kelo::Number(static_cast<int32_t>(audio->sampleRate())));
                }
                if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(ref.file())) {
                    if (mp4->audioProperties() && mp4->audioProperties()->codec() == TagLib::MP4::Properties::ALAC)
                        d.add(k.kind, kelo::String("Apple Lossless audio file"));
                }
            }
        } catch (const std::exception&) {
            read = false;
        }
    }
    // This tells a file that can't be opened at all (the system's error text, such as a denied
    // permission) from one that opens but isn't audio the tag library accepts.
    if (!read) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            result.error = std::strerror(errno);
        } else {
            ::close(fd);
            result.error = "no audio file whose tags can be read";
        }
    }
    result.properties = d;
    return result;
}

// A depth-first walk collecting audio files. _folders and _files hold (device, inode) pairs, so a
// folder or file reached twice, through a symbolic or hard link, is taken once, and a loop of
// folder links ends.
class Walker {
public:
    std::vector<FileInfo> files;
    std::vector<FolderLibrary::Problem> unreadableFolders;
    long skippedLinks = 0;

    void walk(const fs::path& root) {
        struct stat st;
        // The root's identity is recorded so that a link inside pointing back at it is not
        // followed.
        if (::stat(root.c_str(), &st) == 0) _folders.insert({st.st_dev, st.st_ino});
        walkFolder(root, std::string());
    }

private:
    void walkFolder(const fs::path& folder, const std::string& relative) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            unreadableFolders.push_back({folder, std::strerror(errno)});
            return;
        }
        struct Name {
            std::string name;
            unsigned char type;
        };
        std::vector<Name> names;
        while (const dirent* entry = ::readdir(dir)) {
            // Hidden entries (and "." and "..") are no part of the music.
            if (entry->d_name[0] == '.') continue;
            // Files of other kinds are no tracks: they need not be looked at.
            if (entry->d_type == DT_REG && !FolderLibrary::isAudioFileName(entry->d_name)) continue;
            names.push_back({entry->d_name, entry->d_type});
        }
        // Byte order, so that every scan meets the files in the same order.
        std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.name < b.name; });
        const int dirFD = ::dirfd(dir);
        for (const Name& n : names) {
            const std::string& name = n.name;
            // One stat relative to the open folder; the entry's own type
            // tells a link from a file without a second one.
            struct stat target;
            // Flags 0 follow links, so `target` describes what a link points to.
            if (::fstatat(dirFD, name.c_str(), &target, 0) != 0) continue;  // a dangling link
            bool isLink = n.type == DT_LNK;
            // Some file systems leave d_type unknown; a stat that doesn't follow links then tells
            // whether the entry is a link.
            if (n.type == DT_UNKNOWN) {
                struct stat own;
                isLink = ::fstatat(dirFD, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
            }
            const std::pair<dev_t, ino_t> id{target.st_dev, target.st_ino};
            const std::string childRelative = relative.empty() ? name : relative + "/" + name;
            if (S_ISDIR(target.st_mode)) {
                // A folder already visited counts as a skipped link only when reached through a
                // symbolic link.
                if (!_folders.insert(id).second) {
                    if (isLink) ++skippedLinks;
                    continue;
                }
                walkFolder(folder / name, childRelative);
            } else if (S_ISREG(target.st_mode) && FolderLibrary::isAudioFileName(name)) {
                if (!_files.insert(id).second) {
                    // A second path to an already listed file is counted whether it is a symbolic
                    // or a hard link.
                    ++skippedLinks;
                    continue;
                }
                FileInfo info;
                info.relative = childRelative;
                info.path = folder / name;
                info.size = static_cast<int64_t>(target.st_size);
                info.modifiedNanoseconds =
                    static_cast<int64_t>(target.st_mtim.tv_sec) * 1000000000LL + target.st_mtim.tv_nsec;
                files.push_back(std::move(info));
            }
        }
        ::closedir(dir);
    }

    std::set<std::pair<dev_t, ino_t>> _folders;
    std::set<std::pair<dev_t, ino_t>> _files;
};

}  // namespace

std::shared_ptr<FolderLibrary> FolderLibrary::create(const fs::path& folder) {
    Options options;
    // The cache goes into the model's state folder.
    options.cacheFolder = SonelloModel::stateFolder();
    return create(folder, options);
}

std::shared_ptr<FolderLibrary> FolderLibrary::create(const fs::path& folder, const Options& options) {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    // Throws NotAFolderException when the path can't be made absolute or is no directory.
    if (ec || !fs::is_directory(absolute, ec)) throw NotAFolderException();
    std::shared_ptr<FolderLibrary> library(new FolderLibrary());
    // Resolving links and ".." gives one ID for the same folder however it was named; when that
    // fails the absolute path is used.
    library->_folder = fs::weakly_canonical(absolute, ec);
    if (ec) library->_folder = absolute;
    library->_persistentID = persistentIDForFolder(library->_folder);
    library->scan(options);
    return library;
}

kelo::String FolderLibrary::iTunesVersionString() const { return kelo::String(kFolderPlayerVersion); }

int64_t FolderLibrary::persistentIDForFolder(const fs::path& folder) {
    // The salt keeps a folder's ID apart from a track ID hashed from the same bytes.
    static const char salt[] = "folder:";
    const std::string& bytes = folder.native();
    uint64_t h = fnv1a(bytes.data(), bytes.size(), fnv1a(salt, sizeof salt - 1));
    h = finish(h);
    // A hash of 0 becomes 1, so the ID is never 0.
    return static_cast<int64_t>(h == 0 ? 1 : h);
}

// Attempt 0 hashes the path alone, attempt n the path followed by "#n", for example "Album/01.mp3"
// and then "Album/01.mp3#1". The result may be 0, which scan() skips.
int64_t FolderLibrary::persistentIDForRelativePath(const std::string& relativePath, int attempt) {
    uint64_t h = fnv1a(relativePath.data(), relativePath.size());
    if (attempt > 0) {
        // A collision: the path with the attempt's number gives the next candidate.
        const std::string suffix = "#" + std::to_string(attempt);
        h = fnv1a(suffix.data(), suffix.size(), h);
    }
    h = finish(h);
    return static_cast<int64_t>(h);
}

bool FolderLibrary::isAudioFileName(const fs::path& name) {
    static const std::unordered_set<std::string> extensions{".mp3", ".m4a", ".m4b", ".mp4", ".aif", ".aiff",
                                                            ".aifc", ".flac", ".ogg", ".oga"};
    return extensions.count(lowerExtension(name)) > 0;
}

void FolderLibrary::scan(const Options& options) {
    const kelo::Logger log = kelo::Logger::wantedLogger();
    const Keys& k = keys();
    log("Scanning music folder >>%@<< ...", kelo::String(_folder));
    const double start = kelo::Date::now().absoluteTime();

    Walker walker;
    walker.walk(_folder);
    _unreadableFolders = std::move(walker.unreadableFolders);
    _skippedLinks = walker.skippedLinks;
    std::vector<FileInfo>& files = walker.files;

    // What the cache knows, by relative path.
    if (!options.cacheFolder.empty()) {
        // The state file's name without its last six characters is the stem shared with the tag
        // cache file.
        std::string name = SonelloModel::stateFileNameForLibraryID(_persistentID);
        const std::string stem = name.substr(0, name.size() - 6);
        _cachePath = options.cacheFolder / (stem + ".tagcache");
        // The property-list cache of earlier versions is read no more.
        std::error_code ec;
        fs::remove(options.cacheFolder / (stem + ".tags.plist"), ec);
    }
    FolderTagCache& cache = _cache;
    if (!_cachePath.empty()) cache.read(_cachePath);
    // Compared after the lookup with the hits: a difference means cached entries for files that
    // changed or are gone.
    const size_t cachedCount = cache.entries.size();

    std::vector<ReadResult> results(files.size());
    std::vector<size_t> toRead;
    size_t cacheHits = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        auto it = cache.entries.find(files[i].relative);
        // Files whose tags could not be read are not kept, so they are tried again.
        if (it != cache.entries.end() && it->second.size == files[i].size &&
            it->second.modifiedNanoseconds == files[i].modifiedNanoseconds) {
            results[i].properties = it->second.properties;
            results[i].fromCache = true;
            ++cacheHits;
        } else {
            toRead.push_back(i);
        }
    }

    const double readStart = kelo::Date::now().absoluteTime();
    {
        std::atomic<size_t> next{0};
        auto work = [&] {
            // fetch_add hands each index in toRead to exactly one thread, and each writes only its
            // own slot in `results`. The tag library part of every read is serialised by
            // tagLibLock inside readProperties.
            for (size_t n; (n = next.fetch_add(1)) < toRead.size();) results[toRead[n]] = readProperties(files[toRead[n]]);
        };
        // At least one and no more threads than files; the calling thread is one of them, so with
        // nothing to read work() simply returns.
        const int threads = std::max(1, std::min<int>(options.threads, static_cast<int>(toRead.size())));
        std::vector<std::thread> workers;
        for (int t = 1; t < threads; ++t) workers.emplace_back(work);
        work();
        for (std::thread& w : workers) w.join();
    }
    _tagReadingDuration = kelo::Date::now().absoluteTime() - readStart;
    _tagsRead = static_cast<long>(toRead.size());

    // Needs the library to be owned by a shared_ptr, as create() makes sure before calling scan().
    const std::shared_ptr<iTunesLibrary> self = shared_from_this();
    char idText[20];
    const kelo::String fileType("File");
    for (size_t i = 0; i < files.size(); ++i) {
        const FileInfo& file = files[i];
        if (!results[i].error.empty()) _unreadableFiles.push_back({file.path, results[i].error});
        int64_t id = 0;
        // Further attempts are tried until the ID is non-zero and unused, so the file met first
        // keeps the plain hash of its path.
        for (int attempt = 0; id == 0 || tracks.count(id); ++attempt) id = persistentIDForRelativePath(file.relative, attempt);
        // Sixteen uppercase hex digits, zero-padded; 20 bytes leave room for the terminating NUL.
        std::snprintf(idText, sizeof idText, "%016llX", static_cast<unsigned long long>(id));

        // The entries are taken over as they are (no copy of each key).
        const kelo::Dictionary& properties = results[i].properties;
        std::vector<kelo::Dictionary::Entry> entries;
        entries.reserve(static_cast<size_t>(properties.count()) + 7);
        for (kelo::CFIndex p = 0; p < properties.count(); ++p)
            entries.emplace_back(properties.keyAtIndex(p), properties.valueAtIndex(p));
        entries.emplace_back(k.persistentID, kelo::String(idText));
        entries.emplace_back(k.trackType, fileType);
        entries.emplace_back(k.size, kelo::Number(file.size));
        const kelo::Date modified = kelo::Date::fromUnixTime(static_cast<double>(file.modifiedNanoseconds) / 1e9);
        entries.emplace_back(k.dateModified, modified);
        // The folder keeps no date of adding, so the modification time serves for both.
        entries.emplace_back(k.dateAdded, modified);
        const kelo::URL url = kelo::URL::fileURL(file.path);
        if (!url.isNull()) entries.emplace_back(k.location, url.string());
        tracks.emplace(id, iTunesTrack::create(kelo::Dictionary(std::move(entries)), self, file.path));
        _relativePaths.emplace(id, file.relative);
    }
    loadingDuration = kelo::Date::now().absoluteTime() - start;
    log("... %ld files, %ld tags read (%.3f s), %ld unreadable files, %ld unreadable folders, %ld links skipped.",
        static_cast<long>(files.size()), _tagsRead, _tagReadingDuration, static_cast<long>(_unreadableFiles.size()),
        static_cast<long>(_unreadableFolders.size()), _skippedLinks);
    for (const Problem& p : _unreadableFiles) log("Unreadable file >>%@<<: %s", kelo::String(lossyUTF8(p.path.string())), p.error.c_str());
    for (const Problem& p : _unreadableFolders)
        log("Unreadable folder >>%@<<: %s", kelo::String(lossyUTF8(p.path.string())), p.error.c_str());

    // The cache is written again only when it no longer matches the folder.
    const bool anyRead = std::any_of(results.begin(), results.end(),
                                     [](const ReadResult& r) { return !r.fromCache && r.error.empty(); });
    // Rewritten when a file was read afresh with success, or when some cached entries went unused,
    // for example 10 cached and 9 hits after a deletion. The new cache holds only files read
    // without error, so entries for vanished files are dropped.
    if (_cachePath.empty()) return;
    if (anyRead || cacheHits != cachedCount) {
        std::unordered_map<std::string, FolderTagCache::Entry> entries;
        entries.reserve(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            if (!results[i].error.empty()) continue;
            entries[files[i].relative] = {files[i].size, files[i].modifiedNanoseconds, results[i].properties};
        }
        cache.entries = std::move(entries);
        _cacheChanged = true;
    }
    // Writes only when the cache was changed, here or by trackFileWritten().
    saveTagCache();
}

// After this program rewrites a file's tags, the cached size and time are updated so that the next
// scan still takes the entry. When the file can't be stat'ed the entry is dropped and the file is
// read again. Writing the cache to disk is left to saveTagCache().
void FolderLibrary::trackFileWritten(const iTunesTrack& track) {
    std::lock_guard<std::mutex> lock(_cacheLock);
    auto relative = _relativePaths.find(track.persistentID());
    if (relative == _relativePaths.end()) return;
    auto entry = _cache.entries.find(relative->second);
    if (entry == _cache.entries.end()) return;
    // Our writes change our own tags only, none that the properties come
    // from: what the file's tags said still holds for its new size and time.
    struct stat st;
    if (::stat((_folder / relative->second).c_str(), &st) != 0) {
        _cache.entries.erase(entry);
    } else {
        entry->second.size = static_cast<int64_t>(st.st_size);
        entry->second.modifiedNanoseconds =
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    _cacheChanged = true;
}

void FolderLibrary::saveTagCache() {
    std::lock_guard<std::mutex> lock(_cacheLock);
    if (_cachePath.empty() || !_cacheChanged) return;
    // On a failed write the flag stays set, so the next call tries again.
    if (_cache.write(_cachePath)) _cacheChanged = false;
}
