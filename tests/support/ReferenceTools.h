#pragma once

// Outside tools that tests measure against: a shell command's output, the
// numbers picked out of it, and GStreamer's rganalysis as the reference for
// gain and peak. Commands run with the C locale so that numbers print with a
// decimal point whatever the machine's locale.

#include "AudioFixtures.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace sonello_test {

// Standard output and error of a shell command together.
inline std::string captureOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(("export LC_ALL=C; " + command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The first number (decimal, optionally with an exponent) that follows the
// regular expression `label` in `text`.
inline std::optional<double> numberAfter(const std::string& text, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + R"(\s*([+-]?\d+(\.\d+)?(e[+-]?\d+)?))")))
        return std::nullopt;
    return std::stod(m[1]);
}

// What GStreamer's rganalysis reports for a whole file: the track gain in dB
// and the peak (1.0 = full scale); empty where it printed none.
struct GStreamerReplayGain {
    std::optional<double> gain;
    std::optional<double> peak;
};

// Its plug-in registry is kept in the fixture folder, away from the user's
// cache.
inline GStreamerReplayGain gstreamerReplayGain(const std::filesystem::path& path) {
    const auto registry = AudioFixtures::shared().dir() / "gst-registry.bin";
    const std::string out = captureOutput("GST_REGISTRY=" + registry.string() +
                                          " gst-launch-1.0 -t filesrc location=" + path.string() +
                                          " ! decodebin ! audioconvert ! rganalysis ! fakesink");
    return {numberAfter(out, "replaygain track gain:"), numberAfter(out, "replaygain track peak:")};
}

}  // namespace sonello_test
