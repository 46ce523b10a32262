// SONELLO_THREADED_TEST: the tags are read on two threads.
#include "portable/library/FolderLibrary.h"

#include "keloCore/String.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloModel.h"
#include "../../support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sonello_test::AudioFixtures;

namespace {

// A music folder and a cache folder of their own for each test.
class FolderLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sonello-foldertest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _root = pattern;
        _music = _root / "Music";
        _cache = _root / "state";
        fs::create_directories(_music);
        fs::create_directories(_cache);
    }
    void TearDown() override {
        // Permissions taken away by a test are given back so that the folder can go.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(_root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(_root, ec);
    }

    std::shared_ptr<FolderLibrary> scan() {
        FolderLibrary::Options options;
        options.cacheFolder = _cache;
        return FolderLibrary::create(_music, options);
    }

    // A short encoded file at `relative` under the music folder.
    fs::path encode(const fs::path& relative, const std::string& ffmpegOptions, double seconds = 0.5) {
        const fs::path source = AudioFixtures::shared().wav("tone.wav", 44100, 2, 1.0, "sine 440 gain -12");
        const fs::path out = _music / relative;
        fs::create_directories(out.parent_path());
        const std::string command = "ffmpeg -nostdin -y -v error -t " + std::to_string(seconds) + " -i '" +
                                    source.string() + "' " + ffmpegOptions + " '" + out.string() + "'";
        EXPECT_TRUE(AudioFixtures::run(command)) << command;
        return out;
    }

    static std::map<std::string, int64_t> idsByPath(const FolderLibrary& library) {
        std::map<std::string, int64_t> ids;
        for (const auto& [id, track] : library.tracks) ids[track->filePath(false, false, false).string()] = id;
        return ids;
    }

    fs::path _root, _music, _cache;
};

const char* const kTagged =
    "-metadata title='Song Title' -metadata artist='The Artist' -metadata album='The Album' "
    "-metadata album_artist='Album Artist' -metadata genre=Jazz -metadata date=2019 -metadata track=3/12 "
    "-metadata disc=1/2 -metadata composer=Composer";

// Every format becomes a track whose properties come from its tags, so that
// albums form as they do from a player's library.
TEST_F(FolderLibraryTest, TagsOfEveryFormatBecomeTrackProperties) {
    struct Case {
        const char* file;
        std::string options;
        const char* kind;
    };
    const Case cases[] = {
        {"a.mp3", std::string("-c:a libmp3lame -b:a 128k -id3v2_version 3 ") + kTagged, "MPEG audio file"},
        {"b.m4a", std::string("-c:a aac -b:a 128k ") + kTagged, "AAC audio file"},
        {"c.m4a", std::string("-c:a alac ") + kTagged, "Apple Lossless audio file"},
        {"d.aiff", std::string("-c:a pcm_s16be -write_id3v2 1 ") + kTagged, "AIFF audio file"},
        {"e.flac", std::string("-c:a flac ") + kTagged, "FLAC audio file"},
        {"f.ogg", std::string("-c:a libvorbis ") + kTagged, "Ogg Vorbis audio file"},
    };
    for (const Case& c : cases) encode(c.file, c.options);
    auto library = scan();
    ASSERT_EQ(library->tracks.size(), std::size(cases));
    EXPECT_TRUE(library->isFolderLibrary());
    EXPECT_TRUE(library->unreadableFiles().empty());
    EXPECT_GE(library->iTunesVersion(), SonelloModel::minimumiTunesVersion);

    std::map<std::string, std::shared_ptr<iTunesTrack>> byFile;
    for (const auto& [id, track] : library->tracks) byFile[track->filePath(false, false, false).filename()] = track;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(byFile.count(c.file));
        const auto& t = byFile[c.file];
        EXPECT_EQ(t->name().stdString(), "Song Title");
        EXPECT_EQ(t->artist().stdString(), "The Artist");
        EXPECT_EQ(t->album().stdString(), "The Album");
        EXPECT_EQ(t->albumArtist().stdString(), "Album Artist");
        EXPECT_EQ(t->genre().stdString(), "Jazz");
        EXPECT_EQ(t->composer().stdString(), "Composer");
        EXPECT_EQ(t->year(), 2019);
        EXPECT_EQ(t->trackNumber(), 3);
        EXPECT_EQ(t->trackCount(), 12);
        EXPECT_EQ(t->discNumber(), 1);
        EXPECT_EQ(t->discCount(), 2);
        EXPECT_EQ(t->kind().stdString(), c.kind);
        EXPECT_NEAR(t->totalTime(), 500, 60);
        // Read as a 16-bit number, like the library file's value.
        EXPECT_EQ(t->sampleRate(), static_cast<int16_t>(44100));
        EXPECT_GT(t->bitRate(), 0);
        EXPECT_EQ(t->size(), static_cast<int64_t>(fs::file_size(_music / c.file)));
        EXPECT_EQ(t->trackType().stdString(), "File");
        EXPECT_TRUE(SonelloGroup::isTrackEligible(t));
        EXPECT_TRUE(t->filePath(true, false, false) == _music / c.file);
    }
}

// A file without tags is named after its file; the compilation flag is read.
TEST_F(FolderLibraryTest, UntaggedFileIsNamedAfterItsFileAndCompilationIsRead) {
    encode("Artist/Plain Song.mp3", "-c:a libmp3lame -map_metadata -1");
    encode("Various/Hit.m4a", "-c:a aac -metadata compilation=1 -metadata album=Hits");
    auto library = scan();
    ASSERT_EQ(library->tracks.size(), 2u);
    for (const auto& [id, t] : library->tracks) {
        if (t->filePath(false, false, false).filename() == "Plain Song.mp3") {
            EXPECT_EQ(t->name().stdString(), "Plain Song");
            EXPECT_TRUE(t->artist().isNull());
            EXPECT_FALSE(t->compilation());
        } else {
            EXPECT_TRUE(t->compilation());
            EXPECT_EQ(t->album().stdString(), "Hits");
        }
    }
}

// Odd file names keep their paths byte for byte and their persistent IDs
// from run to run; another folder is another library.
TEST_F(FolderLibraryTest, OddNamesKeepTheirPathsAndStablePersistentIDs) {
    const fs::path first = encode("with space.mp3", "-c:a libmp3lame");
    fs::copy_file(first, _music / "hash#100%.mp3");
    fs::create_directories(_music / "sub dir");
    fs::copy_file(first, _music / "sub dir" / "caf\xe9 latin1.mp3");  // not UTF-8
    fs::copy_file(first, _music / "sub dir" / "second.mp3");

    auto library = scan();
    ASSERT_EQ(library->tracks.size(), 4u);
    const auto ids = idsByPath(*library);
    std::set<int64_t> distinct;
    for (const auto& [path, id] : ids) {
        EXPECT_TRUE(fs::exists(path)) << path;
        distinct.insert(id);
    }
    EXPECT_EQ(distinct.size(), 4u);
    for (const auto& [id, t] : library->tracks) {
        EXPECT_EQ(t->persistentID(), id);
        EXPECT_EQ(t->persistentIDString().length(), 16);
        EXPECT_TRUE(t->hasValidPersistentID());
        EXPECT_FALSE(t->name().isNull());
    }
    EXPECT_TRUE(ids.count((_music / "sub dir" / "caf\xe9 latin1.mp3").string()));

    // Without the cache, from the start again: the same IDs.
    fs::remove_all(_cache);
    auto again = scan();
    EXPECT_EQ(idsByPath(*again), ids);
    EXPECT_EQ(again->persistentID(), library->persistentID());

    // A file's ID depends on its own path only: removing another file changes nothing.
    fs::remove(_music / "hash#100%.mp3");
    auto fewer = scan();
    for (const auto& [path, id] : idsByPath(*fewer)) EXPECT_EQ(id, ids.at(path)) << path;

    fs::create_directories(_root / "Other");
    fs::copy_file(first, _root / "Other" / "with space.mp3");
    FolderLibrary::Options options;
    auto other = FolderLibrary::create(_root / "Other", options);
    EXPECT_NE(other->persistentID(), library->persistentID());
    // The same folder reached through a link is the same library.
    fs::create_directory_symlink(_music, _root / "link");
    EXPECT_EQ(FolderLibrary::create(_root / "link", options)->persistentID(), library->persistentID());
}

// Links are followed once: a loop ends, a second way to a file adds no track.
TEST_F(FolderLibraryTest, SymlinkLoopsAndDuplicatesAreSkippedAndCounted) {
    const fs::path song = encode("Album/song.mp3", "-c:a libmp3lame");
    fs::create_directory_symlink(_music, _music / "Album" / "loop");
    fs::create_directory_symlink("..", _music / "Album" / "up");
    fs::create_symlink(song, _music / "alias.mp3");
    fs::create_symlink(_music / "nowhere.mp3", _music / "dangling.mp3");
    fs::create_directories(_root / "Elsewhere");
    fs::copy_file(song, _root / "Elsewhere" / "linked.mp3");
    fs::create_directory_symlink(_root / "Elsewhere", _music / "Elsewhere");

    auto library = scan();
    // song.mp3 once (through "Album" or "alias.mp3") and linked.mp3 through the link.
    EXPECT_EQ(library->tracks.size(), 2u);
    EXPECT_EQ(library->skippedLinks(), 3);
    std::set<std::string> names;
    for (const auto& [id, t] : library->tracks) names.insert(t->filePath(false, false, false).filename());
    EXPECT_TRUE(names.count("linked.mp3"));
}

// Files that can't be read are tracks all the same and are listed with
// their error; a folder that can't be listed is counted. Nothing is fatal.
TEST_F(FolderLibraryTest, UnreadableAndEmptyFilesAreListedNotFatal) {
    encode("good.mp3", "-c:a libmp3lame");
    std::ofstream(_music / "empty.mp3").close();
    std::ofstream(_music / "text.flac") << "no audio here";
    std::ofstream(_music / "notes.txt") << "not a track";
    const bool root = geteuid() == 0;
    if (!root) {
        encode("locked.mp3", "-c:a libmp3lame");
        fs::permissions(_music / "locked.mp3", fs::perms::none);
        encode("Closed/inside.mp3", "-c:a libmp3lame");
        fs::permissions(_music / "Closed", fs::perms::none);
    }
    auto library = scan();
    EXPECT_EQ(library->tracks.size(), root ? 3u : 4u);
    std::map<std::string, std::string> errors;
    for (const auto& p : library->unreadableFiles()) errors[p.path.filename()] = p.error;
    EXPECT_EQ(errors.size(), root ? 2u : 3u);
    EXPECT_EQ(errors["empty.mp3"], "the file is empty");
    EXPECT_FALSE(errors["text.flac"].empty());
    if (!root) {
        EXPECT_EQ(errors["locked.mp3"], "Permission denied");
        ASSERT_EQ(library->unreadableFolders().size(), 1u);
        EXPECT_EQ(library->unreadableFolders()[0].path, _music / "Closed");
    }
    for (const auto& [id, t] : library->tracks) EXPECT_TRUE(SonelloGroup::isTrackEligible(t));
}

TEST_F(FolderLibraryTest, SomethingOtherThanAFolderIsRefused) {
    std::ofstream(_root / "file.xml") << "x";
    FolderLibrary::Options options;
    EXPECT_THROW(FolderLibrary::create(_root / "file.xml", options), FolderLibrary::NotAFolderException);
    EXPECT_THROW(FolderLibrary::create(_root / "missing", options), SonelloModel::CantLoadiTunesXMLException);
}

// A rescan of an unchanged folder reads no tags; new and changed files are
// read again, removed ones leave the cache.
TEST_F(FolderLibraryTest, CacheReadsOnlyNewAndChangedFiles) {
    encode("one.mp3", "-c:a libmp3lame -metadata title=One");
    encode("two.flac", "-c:a flac -metadata title=Two");
    encode("three.m4a", "-c:a aac -metadata title=Three");

    auto first = scan();
    EXPECT_EQ(first->tagsRead(), 3);
    ASSERT_FALSE(first->cachePath().empty());
    EXPECT_TRUE(fs::exists(first->cachePath()));
    const auto ids = idsByPath(*first);

    auto second = scan();
    EXPECT_EQ(second->tagsRead(), 0);
    EXPECT_EQ(idsByPath(*second), ids);
    std::set<std::string> titles;
    for (const auto& [id, t] : second->tracks) titles.insert(t->name().stdString());
    EXPECT_EQ(titles, (std::set<std::string>{"One", "Two", "Three"}));
    const auto cacheTime = fs::last_write_time(first->cachePath());

    // Changed (new tags, new size), added and removed between two runs.
    encode("one.mp3", "-c:a libmp3lame -metadata title='One Again'");
    encode("four.aiff", "-c:a pcm_s16be -write_id3v2 1 -metadata title=Four");
    fs::remove(_music / "three.m4a");
    auto third = scan();
    EXPECT_EQ(third->tagsRead(), 2);
    titles.clear();
    for (const auto& [id, t] : third->tracks) titles.insert(t->name().stdString());
    EXPECT_EQ(titles, (std::set<std::string>{"One Again", "Two", "Four"}));
    EXPECT_EQ(idsByPath(*third).at((_music / "one.mp3").string()), ids.at((_music / "one.mp3").string()));

    // The cache of the changed folder is what the next scan uses.
    auto fourth = scan();
    EXPECT_EQ(fourth->tagsRead(), 0);
    EXPECT_EQ(fourth->tracks.size(), 3u);
    EXPECT_NE(fs::last_write_time(first->cachePath()), cacheTime);
}

// A damaged, foreign or older cache file is no cache: every tag is read
// again, nothing of it shows, and a good cache takes its place.
TEST_F(FolderLibraryTest, DamagedCacheIsReadAgainFromTheFiles) {
    encode("one.mp3", "-c:a libmp3lame -metadata title=One");
    auto first = scan();
    const fs::path cache = first->cachePath();
    std::string good;
    {
        std::ifstream in(cache, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(good.size(), 40u);
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x20;
    std::string older = good;
    older[8] = 1;  // the version
    const std::string damaged[] = {
        "garbage",
        std::string(),
        good.substr(0, good.size() - 1),
        flipped,
        older,
        // The property list of earlier versions, where the cache was.
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Version</key><integer>1</integer>"
        "<key>Files</key><array><dict><key>Path</key><data>b25lLm1wMw==</data></dict></array></dict></plist>",
    };
    for (const std::string& bytes : damaged) {
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
        auto again = scan();
        EXPECT_EQ(again->tagsRead(), 1) << bytes;
        ASSERT_EQ(again->tracks.size(), 1u);
        EXPECT_EQ(again->tracks.begin()->second->name().stdString(), "One");
        EXPECT_EQ(scan()->tagsRead(), 0) << bytes;
    }

    // An entry that no longer matches its file (a wrong size) is not used.
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << good;
    encode("one.mp3", "-c:a libmp3lame -metadata title=Another", 0.7);
    EXPECT_EQ(scan()->tracks.begin()->second->name().stdString(), "Another");

    // The cache file of earlier versions is removed.
    std::ofstream(fs::path(cache.parent_path()) / (cache.stem().string() + ".tags.plist")) << "old";
    scan();
    EXPECT_FALSE(fs::exists(fs::path(cache.parent_path()) / (cache.stem().string() + ".tags.plist")));
}

// After this program wrote into a file, the cache knows the file as it is
// now: the next scan reads no tags, and keeps the properties.
TEST_F(FolderLibraryTest, OwnWritesLeaveNothingToReadAgain) {
    encode("one.mp3", "-c:a libmp3lame -metadata title=One");
    encode("two.flac", "-c:a flac -metadata title=Two");
    auto first = scan();
    ASSERT_EQ(first->tracks.size(), 2u);
    for (const auto& [id, t] : first->tracks) {
        std::ofstream(t->filePath(false, false, false), std::ios::app) << "written";
        first->trackFileWritten(*t);
    }
    first->saveTagCache();
    auto second = scan();
    EXPECT_EQ(second->tagsRead(), 0);
    std::set<std::string> titles;
    for (const auto& [id, t] : second->tracks) titles.insert(t->name().stdString());
    EXPECT_EQ(titles, (std::set<std::string>{"One", "Two"}));
}

}  // namespace
