#pragma once

// Audio files for tests, made with sox, lame and ffmpeg into one temporary
// folder per test binary. Each file is generated on first use and kept for the
// rest of the run; the folder is removed at exit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <unistd.h>

namespace sonello_test {

class AudioFixtures {
public:
    static AudioFixtures& shared() {
        static AudioFixtures fixtures;
        return fixtures;
    }

    const std::filesystem::path& dir() const { return _dir; }

    // Runs a shell command with the tools' chatter silenced; true on success.
    // Commands only ever see paths inside the fixture folder (no spaces).
    static bool run(const std::string& command) {
        const std::string full = "export LC_ALL=C; (" + command + ") >/dev/null 2>&1";
        return std::system(full.c_str()) == 0;
    }

    // The file `name` in the fixture folder, made by `command` on first use.
    // In the command, {out} stands for the file's path and {dir} for the
    // folder; {NAME} for the path of another fixture made earlier.
    std::filesystem::path make(const std::string& name, const std::string& command) {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _made.find(name);
        if (found != _made.end())
            return found->second;
        const std::filesystem::path out = _dir / name;
        std::string cmd = command;
        replaceAll(cmd, "{out}", out.string());
        replaceAll(cmd, "{dir}", _dir.string());
        for (const auto& [other, path] : _made)
            replaceAll(cmd, "{" + other + "}", path.string());
        if (cmd.find('{') != std::string::npos && cmd.find(".wav}") != std::string::npos) {
            ADD_FAILURE() << "fixture " << name << " needs a source not made yet: " << cmd;
            return out;
        }
        if (!run(cmd) || !std::filesystem::exists(out)) {
            ADD_FAILURE() << "could not make fixture " << name << " with: " << cmd;
            return out;
        }
        _made[name] = out;
        return out;
    }

    // Common sources: 16-bit WAV made by sox (noise is repeatable with -R).
    std::filesystem::path wav(const std::string& name, int rate, int channels, double seconds,
                              const std::string& synth) {
        return make(name, "sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                              " -b 16 {out} synth " + std::to_string(seconds) + " " + synth);
    }

    // A copy of `source` truncated to `bytes`.
    std::filesystem::path truncated(const std::string& name, const std::filesystem::path& source, std::uintmax_t bytes) {
        std::lock_guard<std::mutex> lock(_mutex);
        const std::filesystem::path out = _dir / name;
        std::filesystem::copy_file(source, out, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(out, bytes);
        _made[name] = out;
        return out;
    }

    // A copy of `source` with `replacement` written over the first occurrence
    // of `marker` plus `offset` bytes.
    std::filesystem::path patched(const std::string& name, const std::filesystem::path& source,
                                  const std::string& marker, size_t offset, const std::string& replacement) {
        std::string data = readAll(source);
        const size_t at = data.find(marker);
        if (at == std::string::npos) {
            ADD_FAILURE() << marker << " not found in " << source;
            return _dir / name;
        }
        data.replace(at + offset, replacement.size(), replacement);
        const std::filesystem::path out = _dir / name;
        std::ofstream(out, std::ios::binary) << data;
        return out;
    }

    static std::string readAll(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    AudioFixtures() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sonello-audio-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        _dir = pattern;
        // Readable for everyone, so that a test that drops root privileges
        // can still reach the files it is meant to reach.
        std::filesystem::permissions(_dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    }
    ~AudioFixtures() {
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    std::filesystem::path _dir;
    std::mutex _mutex;
    std::map<std::string, std::filesystem::path> _made;
};

}  // namespace sonello_test
