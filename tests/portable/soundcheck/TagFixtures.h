#pragma once
// Helpers for the tag tests: a temporary folder, running the outside tools
// (sox, lame, ffmpeg, exiftool, mutagen) that make and check the audio files.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>

namespace tagfixtures {

namespace fs = boost::filesystem;

// Quotes one argument for /bin/sh.
inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct RunResult {
    int status = -1;
    std::string output;  // standard output only
};

inline RunResult run(const std::string& command) {
    RunResult result;
    // The tools must not depend on the machine's locale.
    std::string full = "LC_ALL=C LANG=C " + command;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs a command that must succeed; the test fails otherwise.
inline std::string mustRun(const std::string& command) {
    RunResult r = run(command);
    EXPECT_EQ(r.status, 0) << "command failed: " << command;
    return r.output;
}

inline bool haveTool(const std::string& name) {
    return run("command -v " + name + " >/dev/null 2>&1").status == 0;
}

// A Python interpreter that has mutagen (the first python3 on PATH may be a
// private installation without it).
inline const std::string& python() {
    static const std::string interpreter = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"})
            if (run(std::string(candidate) + " -c 'import mutagen' 2>/dev/null").status == 0)
                return std::string(candidate);
        return std::string();
    }();
    return interpreter;
}

inline std::string runPython(const std::string& script) {
    return mustRun(python() + " -c " + quote(script) + " 2>&1");
}

class TempDir {
public:
    TempDir() {
        fs::path base = fs::temp_directory_path();
        _path = base / fs::unique_path("sonello-tags-%%%%-%%%%-%%%%");
        fs::create_directories(_path);
    }
    ~TempDir() {
        boost::system::error_code ec;
        fs::remove_all(_path, ec);
    }
    const fs::path& path() const { return _path; }
    fs::path operator/(const std::string& name) const { return _path / name; }

private:
    fs::path _path;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// MD5 of the audio stream's packets, independent of any tag.
inline std::string audioChecksum(const fs::path& path) {
    return mustRun("ffmpeg -v error -i " + quote(path.string()) + " -map 0:a -c copy -f md5 - 2>/dev/null");
}

// Audio fixtures, one second of a stereo tone.
inline void makeWav(const fs::path& path, double seconds = 1.0) {
    mustRun("sox -n -r 44100 -c 2 -b 16 " + quote(path.string()) + " synth " + std::to_string(seconds) +
            " sine 440 sine 660 2>&1");
}
inline void makeMp3(const fs::path& dir, const fs::path& path) {
    fs::path wav = dir / "source.wav";
    if (!fs::exists(wav))
        makeWav(wav);
    mustRun("lame --quiet --noreplaygain " + quote(wav.string()) + " " + quote(path.string()) + " 2>&1");
}
inline void makeAiff(const fs::path& path) {
    mustRun("sox -n -r 44100 -c 2 -b 16 " + quote(path.string()) + " synth 1 sine 440 2>&1");
}
// codec "aac" or "alac"; moovFirst puts the movie atom before the media data.
inline void makeM4a(const fs::path& path, const std::string& codec, bool moovFirst) {
    mustRun("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -ac 2 -c:a " + codec +
            (moovFirst ? " -movflags +faststart " : " ") + quote(path.string()) + " 2>&1");
}

}  // namespace tagfixtures
