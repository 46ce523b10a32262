// sonello-cli analyze: decodes and measures audio files, several at once, and
// prints gain, peak and length of each in the order given.

#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/Thread.h"
#include "portable/analysis/AVAudioDecoder.h"
#include "portable/analysis/AudioDecoder.h"
#include "portable/analysis/GainAnalysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The number of samples per channel asked for in each getSamples call; left and right each get a
// buffer of this size.
constexpr unsigned int kBufferSamples = 65536;
// Used to turn the decoder's sample count into seconds, e.g. 441000 samples give 10.0 s. The
// analysis is built for the same rate.
constexpr double kOutputRate = 44100.0;

// The outcome for one file. When ok is false only error is meaningful.
struct FileResult {
    bool ok = false;
    bool measured = false;  // false when only decoded
    double gain = 0;     // dB
    double peak = 0;     // 16-bit scale, 32768 = full scale
    double seconds = 0;  // of decoded audio
    std::string error;   // the failure's class name
};

// The parsed command line. A jobs value of 0 means no --jobs was given, and parseArguments
// replaces it before returning.
struct Options {
    std::vector<std::string> files;
    unsigned int jobs = 0;
    bool csv = false;
    bool decodeOnly = false;  // benchmark switch: the decoding floor, no analysis
};

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli analyze [--jobs N] [--csv] FILE...\n"
                 "Decodes each audio file and measures its loudness.\n\n"
                 "Prints one line per file, in the order given: the path, the gain in dB\n"
                 "that brings the file to the reference loudness (two decimals), the peak\n"
                 "on the 16-bit scale (32768 is full scale) and the seconds of audio; or,\n"
                 "for a file that cannot be measured, the name of the error.\n\n"
                 "Options:\n"
                 "  -j, --jobs N   files measured at once (default: one per processor core)\n"
                 "      --csv      print CSV with a header line instead\n"
                 "  -h, --help     show this help\n\n"
                 "Exit status: 0 when every file was measured, 1 when any failed, 2 for\n"
                 "wrong usage.\n");
}

// Parses the arguments; an empty result with `status` set means: stop.
std::optional<Options> parseArguments(const std::vector<std::string>& allArgs, int& status) {
    // The shared options are accepted and have nothing to do here.
    SonelloControllerConsole::Settings settings;
    // Receives every argument that takeSharedOptions leaves, in their original order.
    std::vector<std::string> args;
    if (!consolecommand::takeSharedOptions("sonello-cli analyze", allArgs, settings, args)) {
        status = 2;
        return std::nullopt;
    }
    Options options;
    // Set by "--"; every argument after it counts as a file, even one that starts with '-'.
    bool onlyFiles = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" are taken as file names, not options.
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            status = 0;
            return std::nullopt;
        } else if (arg == "--csv") {
            options.csv = true;
        } else if (arg == "--decode-only") {
            options.decodeOnly = true;
        } else if (arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0) {
            std::string value;
            // Skips the seven characters of "--jobs=". When -j or --jobs comes last, value stays
            // empty and the check below rejects it.
            if (arg.rfind("--jobs=", 0) == 0)
                value = arg.substr(7);
            else if (i + 1 < args.size())
                value = args[++i];
            char* end = nullptr;
            const long jobs = std::strtol(value.c_str(), &end, 10);
            // The whole value must be digits and lie between 1 and 1024. For example, "8x" fails
            // because end stops at 'x'.
            if (value.empty() || *end != '\0' || jobs < 1 || jobs > 1024) {
                std::fprintf(stderr, "sonello-cli analyze: --jobs needs a number from 1 to 1024\n");
                status = 2;
                return std::nullopt;
            }
            options.jobs = static_cast<unsigned int>(jobs);
        } else {
            std::fprintf(stderr, "sonello-cli analyze: unknown option '%s'\n", arg.c_str());
            printUsage(stderr);
            status = 2;
            return std::nullopt;
        }
    }
    if (options.files.empty()) {
        printUsage(stderr);
        status = 2;
        return std::nullopt;
    }
    // hardware_concurrency may report 0, and max turns that into a single worker.
    if (options.jobs == 0)
        options.jobs = std::max(1u, std::thread::hardware_concurrency());
    // There are never more workers than files, e.g. 16 cores and 3 files give 3 workers.
    options.jobs = std::min<unsigned int>(options.jobs, static_cast<unsigned int>(options.files.size()));
    return options;
}

// Runs on a worker thread. It decodes the file chunk by chunk into the two buffers, feeds each
// chunk to the analysis, and turns any exception into a failed result instead of letting it escape
// the thread.
FileResult analyzeFile(const std::string& path, bool decodeOnly) {
    FileResult result;
    try {
        std::vector<float> left(kBufferSamples), right(kBufferSamples);
        auto decoder = AudioDecoder::create(path, 0);
        std::optional<GainAnalysis> analysis;
        // In decode-only mode no analysis is built, and the continue below makes sure it is never
        // used.
        if (!decodeOnly)
            analysis.emplace(44100);
        float peak = 0;
        unsigned int count = 0;
        // Reads until getSamples returns false. A call that returns no samples is skipped, so the
        // analysis never receives an empty chunk.
        while (decoder->getSamples(left.data(), right.data(), kBufferSamples, &count)) {
            if (count == 0 || decodeOnly)
                continue;
            // The analysis works on the 16-bit scale; it scales the samples
            // and finds the peak as it takes them in.
            analysis->analyzeSamples(left.data(), right.data(), count, 32768.0f, peak);
        }
        // The length comes from the decoder's count, so it is filled in decode-only mode too.
        result.seconds = static_cast<double>(decoder->currentSampleCount()) / kOutputRate;
        decoder->cleanup();
        if (analysis) {
            result.gain = analysis->titleGain();
            result.measured = true;
        }
        // The peak stays 0 in decode-only mode, because nothing updated it.
        result.peak = peak;
        result.ok = true;
    } catch (const std::exception& e) {
        // The decoder's and the analysis' exceptions name their class.
        result.error = e.what();
    } catch (...) {
        // Exceptions that don't derive from std::exception still give a named failure.
        result.error = "UnknownError";
    }
    return result;
}

// Quotes a field only when it contains a comma, a quote, CR or LF, and doubles each quote inside:
// a"b,c becomes "a""b,c".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The CSV rows have the header's five columns. A decoded-only file leaves gain and peak empty, and
// a failed one leaves every number empty and fills the error column.
void printResult(const std::string& path, const FileResult& r, bool csv) {
    if (csv) {
        if (r.ok && !r.measured)
            std::printf("%s,,,%.3f,\n", csvField(path).c_str(), r.seconds);
        else if (r.ok)
            std::printf("%s,%.2f,%.1f,%.3f,\n", csvField(path).c_str(), r.gain, r.peak, r.seconds);
        else
            std::printf("%s,,,,%s\n", csvField(path).c_str(), csvField(r.error).c_str());
    } else {
        if (r.ok && !r.measured)
            std::printf("%s\tdecoded\t%.2f s\n", path.c_str(), r.seconds);
        else if (r.ok)
            std::printf("%s\t%+.2f dB\tpeak %.1f\t%.2f s\n", path.c_str(), r.gain, r.peak, r.seconds);
        else
            std::printf("%s\terror: %s\n", path.c_str(), r.error.c_str());
    }
    // Flushed after each file, so each line appears as soon as it can be printed.
    std::fflush(stdout);
}

// The state of one run, shared by the workers and the main thread. Results
// are handed to the main thread, which prints them in input order as soon as
// every earlier file is done.
struct Run {
    Options options;
    // Workers take indexes from this counter; each increment gives one worker a distinct file. It
    // may run past the file count, which just ends that worker's loop.
    std::atomic<size_t> next{0};
    // Touched on the main thread only:
    std::vector<std::optional<FileResult>> results;
    // printed counts the files printed so far, always in input order; finished counts the results
    // that have arrived.
    size_t printed = 0;
    size_t finished = 0;
    bool anyFailed = false;

    // Example with three files: the result for 2 arrives first and waits in its slot; 0 arrives
    // and is printed, then the loop stops at the empty slot 1; when 1 arrives, 1 and 2 are
    // printed.
    void finishedOnMainThread(size_t index, FileResult result) {
        results[index] = std::move(result);
        ++finished;
        while (printed < results.size() && results[printed]) {
            const FileResult& r = *results[printed];
            anyFailed = anyFailed || !r.ok;
            printResult(options.files[printed], r, options.csv);
            results[printed].reset();
            ++printed;
        }
        // Once every result has arrived, every slot is filled, so the loop above has printed
        // everything before the main loop is told to quit.
        if (finished == results.size())
            kelo::CoreMainLoop::instance().quit();
    }

    void workThreaded() {
        // Each worker keeps claiming files until the counter passes the last index.
        for (size_t index = next++; index < options.files.size(); index = next++) {
            FileResult result = analyzeFile(options.files[index], options.decodeOnly);
            // The result is copied into the call, so results, printed and finished are only
            // touched on the main thread and need no lock.
            kelo::Thread::callOnMainThread([this, index, result] { finishedOnMainThread(index, result); }, false);
        }
    }
};

int runAnalyze(const std::vector<std::string>& args) {
    int status = 0;
    auto options = parseArguments(args, status);
    if (!options)
        return status;
    // Set up once, before any worker starts decoding.
    AVAudioDecoder::globalInitialize();

    auto run = std::make_unique<Run>();
    run->options = std::move(*options);
    // Sized before the workers start, so every index a worker claims already has a slot.
    run->results.resize(run->options.files.size());
    if (run->options.csv)
        std::printf("path,gain_db,peak,seconds,error\n");

    // The workers decode; the main thread serves the main loop, which opens
    // codecs for them and prints the results.
    std::vector<std::thread> workers;
    for (unsigned int i = 0; i < run->options.jobs; ++i)
        workers.emplace_back([&run] { run->workThreaded(); });
    // Runs until finishedOnMainThread quits after the last result; there is always at least one
    // file, so at least one result arrives.
    kelo::CoreMainLoop::instance().run();
    // By the time the loop returns, each worker has handed in its last result and is about to
    // exit.
    for (auto& worker : workers)
        worker.join();
    return run->anyFailed ? 1 : 0;
}

const CliCommandRegistration registration(
    {"analyze", "decode audio files and print gain, peak and length of each", &runAnalyze});

}  // namespace
