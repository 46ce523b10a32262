#pragma once

#include "keloCore/Format.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kelo {

class String;

// When the program's static initialisation ran, as absolute time (seconds since
// 1 January 2001); every log line gives the seconds since then.
extern double _loggingStartTime;
// Suppresses all log output while set. Starts cleared.
extern std::atomic<bool> _loggingTurnedOff;

// Writes one line per call to standard output:
//   "[Ana3 12.345s] Loaded 12 tracks"
// prefixed with the calling thread's name and the seconds since start, and,
// for a logger made with a source position, "Model:42" after the seconds.
class Logger {
public:
    // Keeps only the base name of `sourceFilePath`: the text after the last
    // "/", or when there is none after the last "\". A null path gives a
    // logger without source position.
    Logger(const char* sourceFilePath, int32_t sourceLine);

    // A logger without source position, the one the application uses.
    static Logger wantedLogger() { return Logger(nullptr, 0); }

    // printf-style, with "%@" for kelo values:
    //   Logger::wantedLogger()("Loaded %@ tracks", count);
    template <class... Args>
    void operator()(const char* format, const Args&... args) const {
        logC(format, detail::formatArgument(args)...);
    }
    // The same with an argument list in which "%@" takes a const CFObject*.
    void log(const char* format, va_list args) const;

    // Sends every line to `output` instead of standard output (null:
    // standard output again) and, when `echo` is not null, a copy to `echo`.
    // The command-line front end keeps standard output for its results and
    // writes the log to the log file. Set it before other threads log; the
    // streams must stay open while anything may log.
    static void setOutput(FILE* output, FILE* echo);

    // Names the calling thread (NUL-terminated UTF-8; null removes the name).
    // The whole name is kept for the log; debuggers see it cut to the
    // kernel's 15 bytes.
    static void setCurrentThreadsName(const char* name);
    // The calling thread's name; for a thread without one its kernel thread
    // id in upper-case hexadecimal ("%.8lX" cut to at most 9 digits).
    static String currentThreadsName();
    // The same as UTF-8.
    static std::string currentThreadsNameUTF8();

    const std::optional<std::string>& sourceFileName() const { return _sourceFileName; }
    int32_t sourceLine() const { return _sourceLine; }

private:
    void logC(const char* format, ...) const;

    std::optional<std::string> _sourceFileName;
    int32_t _sourceLine;
};

}  // namespace kelo
