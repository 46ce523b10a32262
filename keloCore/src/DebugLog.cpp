/*
 * Writes log lines to a chosen stream or to standard output, optionally echoed to a second stream.
 * Each line is prefixed with the thread's name, the seconds since startup, and the source file and
 * line. The prefix and the caller's format are merged into one format string, so the variadic
 * arguments are applied in a single pass. Thread names live in thread-local storage, and unnamed
 * threads show their kernel thread id in hex.
 */
#include "keloCore/DebugLog.h"

#include "keloCore/Date.h"
#include "keloCore/String.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelo {

// Set during static initialization; every elapsed time in a line counts from here.
double _loggingStartTime = Date::currentAbsoluteTime();
std::atomic<bool> _loggingTurnedOff{false};

namespace {
// Atomic, so setOutput on one thread and logging on another need no lock.
std::atomic<FILE*> logOutput{nullptr};
std::atomic<FILE*> logEcho{nullptr};

thread_local bool threadIsNamed = false;
thread_local std::string threadName;

// The prefix is itself a format: a "%" in a thread or file name must print as
// itself instead of consuming an argument.
std::string escapedForFormat(const std::string& text) {
    // For example, "50%" becomes "50%%".
    if (text.find('%') == std::string::npos)
        return text;
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// The kernel keeps 15 bytes of a thread's name; cut at a character boundary.
std::string kernelThreadName(const char* name) {
    // Reading at most 16 bytes is enough to learn whether the name is longer than 15.
    std::string cut(name, strnlen(name, 16));
    if (cut.size() <= 15)
        return cut;
    cut.resize(15);
    // Walks back over continuation bytes to the lead byte of the last character, and drops that
    // character if it needs more bytes than remain. A name of 14 ASCII bytes followed by "é" (C3
    // A9) is cut to the 14 bytes.
    size_t lead = cut.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(cut[lead]) & 0xC0) == 0x80)
        --lead;
    const unsigned char c = static_cast<unsigned char>(cut[lead]);
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (lead + length > cut.size())
        cut.resize(lead);
    return cut;
}
}  // namespace

// Keeps the part after the last '/' or, failing that, after the last '\\'. A null path leaves no
// file name, and lines then omit the file and line.
Logger::Logger(const char* sourceFilePath, int32_t sourceLine) : _sourceLine(sourceLine) {
    if (!sourceFilePath)
        return;
    const char* base = std::strrchr(sourceFilePath, '/');
    if (!base)
        base = std::strrchr(sourceFilePath, '\\');
    _sourceFileName = base ? base + 1 : sourceFilePath;
}

void Logger::logC(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    log(format, args);
    va_end(args);
}

void Logger::log(const char* format, va_list args) const {
    if (_loggingTurnedOff.load(std::memory_order_relaxed))
        return;
    if (!format)
        format = "(null)";
    const double elapsed = Date::currentAbsoluteTime() - _loggingStartTime;
    const std::string name = escapedForFormat(currentThreadsNameUTF8());

    // One of four prefix forms is chosen, depending on whether a thread name and a file name
    // exist.
    char prefixed[512];
    int length;
    if (!name.empty() && _sourceFileName) {
        const std::string file = escapedForFormat(*_sourceFileName);
        length = std::snprintf(prefixed, sizeof prefixed, "[%s %.3lfs %s:%d] %s\n", name.c_str(), elapsed,
                               file.c_str(), static_cast<int>(_sourceLine), format);
    } else if (!name.empty()) {
        length = std::snprintf(prefixed, sizeof prefixed, "[%s %.3lfs] %s\n", name.c_str(), elapsed, format);
    } else if (_sourceFileName) {
        const std::string file = escapedForFormat(*_sourceFileName);
        length = std::snprintf(prefixed, sizeof prefixed, "[%.3lfs %s:%d] %s\n", elapsed, file.c_str(),
                               static_cast<int>(_sourceLine), format);
    } else {
        length = std::snprintf(prefixed, sizeof prefixed, "[%.3lfs] %s\n", elapsed, format);
    }

    std::string line;
    // snprintf returns the full length even when it truncates, so a result of 512 or more means
    // the prefixed form did not fit.
    if (length >= 0 && static_cast<size_t>(length) < sizeof prefixed) {
        line = formatV(prefixed, args);
    } else {
        // Too long for the prefixed form: the message alone.
        line = formatV(format, args);
        line += '\n';
    }
    // Each line is flushed at once, so it is visible even if the process stops soon after.
    FILE* output = logOutput.load(std::memory_order_acquire);
    if (!output)
        output = stdout;
    std::fwrite(line.data(), 1, line.size(), output);
    std::fflush(output);
    if (FILE* echo = logEcho.load(std::memory_order_acquire)) {
        std::fwrite(line.data(), 1, line.size(), echo);
        std::fflush(echo);
    }
}

void Logger::setOutput(FILE* output, FILE* echo) {
    logOutput.store(output, std::memory_order_release);
    logEcho.store(echo, std::memory_order_release);
}

// A null name returns the thread to the hex id form.
void Logger::setCurrentThreadsName(const char* name) {
    if (!name) {
        threadIsNamed = false;
        threadName.clear();
        return;
    }
    threadIsNamed = true;
    threadName = name;
    // The main thread's kernel name is the process's name in ps, top and
    // killall; leave that alone.
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != ::getpid())
        pthread_setname_np(pthread_self(), kernelThreadName(name).c_str());
}

std::string Logger::currentThreadsNameUTF8() {
    if (threadIsNamed)
        return threadName;
    char identifier[10];
    // The id prints as at least eight uppercase hex digits, zero-padded.
    std::snprintf(identifier, sizeof identifier, "%.8lX", static_cast<unsigned long>(::syscall(SYS_gettid)));
    return identifier;
}

String Logger::currentThreadsName() {
    return String(std::string_view(currentThreadsNameUTF8()));
}

}  // namespace kelo
