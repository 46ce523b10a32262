// Checks the gain analysis against an outside implementation of the same
// classic analysis: GStreamer's rganalysis element, run with gst-launch-1.0
// on WAV files that sox generates. The test reads the PCM itself, so only the
// analysis is compared, not a decoder.

#include "portable/analysis/GainAnalysis.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool haveTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs a program (no shell) with the C locale; standard output and error go
// to outputFile. GStreamer keeps its plugin registry in the test's folder,
// not under $HOME. Returns the exit status, or -1.
int runProgram(const std::vector<std::string>& argv, const fs::path& outputFile)
{
    std::vector<std::string> env = {"LC_ALL=C", "LANG=C",
                                    "GST_REGISTRY=" + (outputFile.parent_path() / "gst-registry.bin").string()};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG=", 5) != 0 &&
            std::strncmp(*e, "GST_REGISTRY=", 13) != 0)
            env.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Pcm {
    long rate = 0;
    int channels = 0;
    std::vector<float> left, right;  // 16-bit full-scale units
};

uint32_t le32(const std::string& d, size_t p)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(d[p])) | static_cast<uint32_t>(static_cast<uint8_t>(d[p + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[p + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[p + 3])) << 24;
}
uint16_t le16(const std::string& d, size_t p)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(d[p]) | static_cast<uint8_t>(d[p + 1]) << 8);
}

// A tiny WAV reader: 16-bit integer or 32-bit float PCM, one or two
// channels. Integer samples are taken as they are (the 16-bit range); float
// samples are scaled by 32768.
std::optional<Pcm> readWav(const fs::path& path)
{
    const std::string d = readFile(path);
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    Pcm pcm;
    int format = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= d.size()) {
        const std::string id = d.substr(pos, 4);
        const size_t size = le32(d, pos + 4);
        const size_t body = pos + 8;
        if (body + size > d.size() && id != "data")
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            format = le16(d, body);
            pcm.channels = le16(d, body + 2);
            pcm.rate = le32(d, body + 4);
            bits = le16(d, body + 14);
            if (format == 0xFFFE && size >= 26)
                format = le16(d, body + 24);  // the sub-format's code
        } else if (id == "data") {
            if (pcm.channels < 1 || pcm.channels > 2)
                return std::nullopt;
            const size_t bytes = std::min(size, d.size() - body);
            const size_t frames = bytes / (static_cast<size_t>(bits / 8) * pcm.channels);
            for (size_t f = 0; f < frames; ++f) {
                for (int c = 0; c < pcm.channels; ++c) {
                    const size_t p = body + (f * pcm.channels + c) * (bits / 8);
                    float v;
                    if (format == 1 && bits == 16) {
                        v = static_cast<float>(static_cast<int16_t>(le16(d, p)));
                    } else if (format == 3 && bits == 32) {
                        const uint32_t u = le32(d, p);
                        std::memcpy(&v, &u, sizeof v);
                        v *= 32768.0f;
                    } else {
                        return std::nullopt;
                    }
                    (c == 0 ? pcm.left : pcm.right).push_back(v);
                }
            }
            return pcm;
        }
        pos = body + size + (size & 1);
    }
    return std::nullopt;
}

// The track gain that GStreamer's rganalysis reports for the file.
std::optional<double> gstreamerGain(const fs::path& file, const fs::path& dir)
{
    const fs::path out = dir / "gst-output.txt";
    const int status = runProgram({"gst-launch-1.0", "-t", "filesrc", "location=\"" + file.string() + "\"", "!",
                                   "decodebin", "!", "audioconvert", "!", "rganalysis", "!", "fakesink"},
                                  out);
    const std::string text = readFile(out);
    EXPECT_EQ(0, status) << text;
    const std::string key = "replaygain track gain: ";
    const size_t at = text.rfind(key);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

class GainAnalysisGStreamerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"sox", "gst-launch-1.0"})
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        std::string pattern = (fs::temp_directory_path() / "sonello-gain-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        _dir = pattern;
    }
    void TearDown() override
    {
        if (!_dir.empty()) {
            std::error_code ec;
            fs::remove_all(_dir, ec);
        }
    }

    struct Case {
        std::string name;
        long rate;
        int channels;
        bool floatSamples;
        std::vector<std::string> synth;  // sox effects after the output file
    };

    // Generates the file, measures it both ways and compares.
    void compare(const Case& c, double tolerance)
    {
        SCOPED_TRACE(c.name);
        const fs::path file = _dir / (c.name + ".wav");
        std::vector<std::string> cmd = {"sox", "-R", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels)};
        if (c.floatSamples)
            cmd.insert(cmd.end(), {"-e", "floating-point", "-b", "32"});
        else
            cmd.insert(cmd.end(), {"-b", "16"});
        cmd.push_back(file.string());
        cmd.insert(cmd.end(), c.synth.begin(), c.synth.end());
        ASSERT_EQ(0, runProgram(cmd, _dir / "sox-output.txt")) << readFile(_dir / "sox-output.txt");

        const auto pcm = readWav(file);
        ASSERT_TRUE(pcm.has_value()) << "unreadable WAV";
        ASSERT_EQ(c.rate, pcm->rate);
        ASSERT_EQ(c.channels, pcm->channels);
        ASSERT_GT(pcm->left.size(), static_cast<size_t>(c.rate));

        GainAnalysis analysis(pcm->rate);
        // Fed in chunks like the decoder's output.
        const size_t chunk = 65536;
        for (size_t pos = 0; pos < pcm->left.size(); pos += chunk) {
            const size_t n = std::min(chunk, pcm->left.size() - pos);
            analysis.analyzeSamples(pcm->left.data() + pos, pcm->channels == 2 ? pcm->right.data() + pos : nullptr, n);
        }
        const float ours = analysis.titleGain();

        const auto theirs = gstreamerGain(file, _dir);
        ASSERT_TRUE(theirs.has_value()) << "no track gain from rganalysis";
        EXPECT_NEAR(*theirs, ours, tolerance) << c.name << ": ours " << ours << " dB, GStreamer " << *theirs << " dB";
    }

    fs::path _dir;
};

// Both programs implement the same analysis, whose result moves in 0.01 dB
// steps (the histogram's bins). They round differently (GStreamer sums each
// filter's products in another order and partly in double precision), so a
// block level that lies within rounding distance of a bin edge may land in
// the neighbouring bin, and the percentile may then move by one step:
// 0.01 dB. GStreamer prints the gain with six decimals of a float, so 1e-4 dB
// of slack covers its rounding.
constexpr double kOneStep = 0.01 + 1e-4;

}  // namespace

TEST_F(GainAnalysisGStreamerTest, AgreesAt44100Hz)
{
    const std::vector<Case> cases = {
        {"sine1k-stereo", 44100, 2, false, {"synth", "20", "sine", "1000", "vol", "0.3"}},
        {"sine440-mono", 44100, 1, false, {"synth", "20", "sine", "440", "vol", "0.5"}},
        {"sine-quiet-mono", 44100, 1, false, {"synth", "20", "sine", "2500", "vol", "0.01"}},
        {"two-tones-stereo", 44100, 2, false, {"synth", "20", "sine", "100", "sine", "5000", "vol", "0.4"}},
        {"sine-clipped", 44100, 2, false, {"synth", "20", "sine", "800", "gain", "6"}},
        {"pink-10dB-stereo", 44100, 2, false, {"synth", "20", "pinknoise", "gain", "-10"}},
        {"pink-20dB-stereo", 44100, 2, false, {"synth", "20", "pinknoise", "gain", "-20"}},
        {"pink-35dB-mono", 44100, 1, false, {"synth", "20", "pinknoise", "gain", "-35"}},
        {"white-6dB-stereo", 44100, 2, false, {"synth", "20", "whitenoise", "gain", "-6"}},
        {"white-25dB-mono", 44100, 1, false, {"synth", "20", "whitenoise", "gain", "-25"}},
        {"brown-stereo", 44100, 2, false, {"synth", "20", "brownnoise", "gain", "-12"}},
        {"pink-float-stereo", 44100, 2, true, {"synth", "20", "pinknoise", "gain", "-15"}},
        {"sweep-float-mono", 44100, 1, true, {"synth", "20", "sine", "20-20000", "vol", "0.3"}},
        {"tremolo-stereo", 44100, 2, false, {"synth", "30", "pinknoise", "gain", "-8", "tremolo", "0.5", "90"}},
    };
    for (const Case& c : cases)
        compare(c, kOneStep);
}

// GStreamer analyses these rates at the rate itself, with the same published
// filter rows, so the same one-step tolerance holds.
TEST_F(GainAnalysisGStreamerTest, AgreesAtTheFileRate)
{
    const std::vector<Case> cases = {
        {"pink-48k-stereo", 48000, 2, false, {"synth", "20", "pinknoise", "gain", "-12"}},
        {"sine-48k-mono", 48000, 1, false, {"synth", "20", "sine", "1000", "vol", "0.3"}},
        {"pink-32k", 32000, 2, false, {"synth", "20", "pinknoise", "gain", "-12"}},
        {"pink-24k", 24000, 2, false, {"synth", "20", "pinknoise", "gain", "-12"}},
        {"pink-22k", 22050, 2, false, {"synth", "20", "pinknoise", "gain", "-12"}},
        {"pink-16k", 16000, 1, false, {"synth", "20", "pinknoise", "gain", "-12"}},
        {"pink-12k", 12000, 2, false, {"synth", "20", "pinknoise", "gain", "-12"}},
        {"pink-11k", 11025, 2, false, {"synth", "20", "pinknoise", "gain", "-12"}},
        {"pink-8k", 8000, 2, false, {"synth", "20", "pinknoise", "gain", "-12"}},
    };
    for (const Case& c : cases)
        compare(c, kOneStep);
}
