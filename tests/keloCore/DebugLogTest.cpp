// SONELLO_THREADED_TEST
#include "keloCore/DebugLog.h"

#include "keloCore/Date.h"
#include "keloCore/String.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <pthread.h>
#include <regex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using kelo::Logger;

namespace {
// Redirects standard output into a temporary file until finish().
class StdoutCapture {
public:
    // Flushing first keeps earlier buffered output out of the capture; dup saves the real standard
    // output before dup2 points descriptor 1 at the temporary file.
    StdoutCapture() {
        std::fflush(stdout);
        _file = std::tmpfile();
        _saved = dup(STDOUT_FILENO);
        dup2(fileno(_file), STDOUT_FILENO);
    }
    // The destructor restores standard output even when a failed ASSERT leaves finish uncalled.
    ~StdoutCapture() { finish(); }
    std::string finish() {
        // After the first call the file is gone, and later calls return the stored text.
        if (!_file)
            return _text;
        // The flush must come before dup2, or buffered text would go to the restored stream
        // instead of the file.
        std::fflush(stdout);
        dup2(_saved, STDOUT_FILENO);
        close(_saved);
        std::rewind(_file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, _file)) > 0)
            _text.append(buffer, n);
        std::fclose(_file);
        _file = nullptr;
        return _text;
    }

private:
    FILE* _file = nullptr;
    int _saved = -1;
    std::string _text;
};

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The start time is global, so it is saved here and restored in TearDown for the next
        // test.
        _savedStart = kelo::_loggingStartTime;
        // 1000 s ago: the elapsed time then has a fixed width for a long while.
        kelo::_loggingStartTime = kelo::Date::currentAbsoluteTime() - 1000.0;
        Logger::setCurrentThreadsName("Ana3");
    }
    void TearDown() override {
        kelo::_loggingStartTime = _savedStart;
        // A null name clears this thread's name.
        Logger::setCurrentThreadsName(nullptr);
    }
    double _savedStart = 0;
};

// The elapsed seconds as they appear in the line.
const std::string seconds = R"(1000\.\d{3}s)";
}  // namespace

TEST(DebugLogStart, StartTimeIsTakenAtStaticInitialisation) {
    const double now = kelo::Date::currentAbsoluteTime();
    EXPECT_LE(kelo::_loggingStartTime, now);
    // The start time lies within the last hour, and logging starts out turned on.
    EXPECT_GT(kelo::_loggingStartTime, now - 3600.0);
    EXPECT_FALSE(kelo::_loggingTurnedOff.load());
}

TEST_F(DebugLog, LineFormatsWithAndWithoutSourcePosition) {
    struct Case {
        const char* threadName;
        const char* path;
        int line;
        std::string expected;  // a regular expression
    } cases[] = {
        {"Ana3", nullptr, 0, R"(\[Ana3 )" + seconds + R"(\] Loaded 5 tracks\n)"},
        {"Ana3", nullptr, 42, R"(\[Ana3 )" + seconds + R"(\] Loaded 5 tracks\n)"},
        {"Ana3", "/home/dev/sonello/src/portable/model/Model", 42,
         R"(\[Ana3 )" + seconds + R"( Model:42\] Loaded 5 tracks\n)"},
        {"Ana3", "C:\\src\\portable\\model\\Model", 42, R"(\[Ana3 )" + seconds + R"( Model:42\] Loaded 5 tracks\n)"},
        {"Ana3", "Model", 42, R"(\[Ana3 )" + seconds + R"( Model:42\] Loaded 5 tracks\n)"},
        // The slash wins when both separators occur.
        {"Ana3", "a/b\\Model", 7, R"(\[Ana3 )" + seconds + R"( b\\Model:7\] Loaded 5 tracks\n)"},
        {"", nullptr, 0, R"(\[)" + seconds + R"(\] Loaded 5 tracks\n)"},
        {"", "/x/Model", 42, R"(\[)" + seconds + R"( Model:42\] Loaded 5 tracks\n)"},
        {"Job12", nullptr, 0, R"(\[Job12 )" + seconds + R"(\] Loaded 5 tracks\n)"},
        // A "%" in the name is printed, not taken as a conversion.
        {"50%s", "/x/M%d", 1, R"(\[50%s )" + seconds + R"( M%d:1\] Loaded 5 tracks\n)"},
    };
    for (const auto& c : cases) {
        Logger::setCurrentThreadsName(c.threadName);
        StdoutCapture capture;
        // A Logger made from a path and a line is then called with a printf-style format.
        Logger(c.path, c.line)("Loaded %d %s", 5, "tracks");
        std::string text = capture.finish();
        EXPECT_TRUE(std::regex_match(text, std::regex(c.expected)))
            << "path " << (c.path ? c.path : "(null)") << " gave: " << text;
    }
}

TEST_F(DebugLog, FormatsKeloValuesWithAtSign) {
    StdoutCapture capture;
    // %@ prints a kelo value's text, passing non-ASCII UTF-8 through, and prints a null String as
    // "(null)".
    Logger::wantedLogger()("Loaded %@ tracks from %@, %@", kelo::String("12"), kelo::String("Bibliothèque"),
                           kelo::String());
    EXPECT_TRUE(std::regex_match(capture.finish(),
                                 std::regex(R"(\[Ana3 )" + seconds + R"(\] Loaded 12 tracks from Bibliothèque, \(null\)\n)")));
}

TEST_F(DebugLog, PrefixedFormOf512BytesOrMoreFallsBackToTheMessageAlone) {
    // "[Ana3 1000.123s] " plus the format plus "\n": 18 bytes around the format.
    const size_t around = 18;
    // "[Ana3 1000.123s] " is 17 bytes and "\n" adds one more; 491 x's plus "%d" make 17 + 493 + 1
    // = 511, and 492 y's make 512, which prints without the prefix.
    std::string fits = std::string(511 - around - 2, 'x') + "%d";      // 511 bytes prefixed
    std::string tooLong = std::string(512 - around - 2, 'y') + "%d";   // 512 bytes prefixed
    {
        StdoutCapture capture;
        Logger::wantedLogger()(fits.c_str(), 7);
        std::string text = capture.finish();
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[Ana3 )" + seconds + R"(\] x{491}7\n)"))) << text;
    }
    {
        StdoutCapture capture;
        Logger::wantedLogger()(tooLong.c_str(), 7);
        EXPECT_EQ(capture.finish(), std::string(492, 'y') + "7\n");
    }
    {
        // A long message from a short format keeps its prefix.
        StdoutCapture capture;
        // The limit applies to the format, so a 2000-byte message from "%s" still gets its prefix.
        Logger::wantedLogger()("%s", std::string(2000, 'z').c_str());
        EXPECT_TRUE(std::regex_match(capture.finish(), std::regex(R"(\[Ana3 )" + seconds + R"(\] z{2000}\n)")));
    }
}

TEST_F(DebugLog, TurnedOffWritesNothing) {
    StdoutCapture capture;
    // The flag is global and is cleared again at once, so the second line and later tests log
    // normally.
    kelo::_loggingTurnedOff = true;
    Logger::wantedLogger()("hidden %d", 1);
    kelo::_loggingTurnedOff = false;
    Logger::wantedLogger()("shown %d", 2);
    EXPECT_TRUE(std::regex_match(capture.finish(), std::regex(R"(\[Ana3 )" + seconds + R"(\] shown 2\n)")));
}

TEST_F(DebugLog, UnnamedThreadLogsUnderItsHexadecimalIdentifier) {
    std::string name, expected, text;
    std::thread([&] {
        name = Logger::currentThreadsNameUTF8();
        char buffer[10];
        // %.8lX pads the kernel thread id to at least eight uppercase hexadecimal digits.
        std::snprintf(buffer, sizeof buffer, "%.8lX", static_cast<unsigned long>(syscall(SYS_gettid)));
        expected = buffer;
        StdoutCapture capture;
        Logger::wantedLogger()("hello");
        text = capture.finish();
    }).join();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{8,9}"))) << name;
    EXPECT_EQ(name, expected);
    // The line's prefix starts with that same identifier.
    EXPECT_EQ(text.rfind("[" + name + " ", 0), 0u) << text;
    EXPECT_EQ(Logger::currentThreadsName().stdString(), "Ana3");  // this thread's own name is untouched
}

TEST_F(DebugLog, ThreadNamesAreKeptWholePerThreadAndCutForTheKernel) {
    const std::string longName = "AnalysisWorkerWithAVeryLongName7";
    // 14 ASCII bytes and a two-byte "é" that does not fit the kernel's 15.
    const std::string accented = "abcdefghijklmn\xC3\xA9xyz";
    std::string seenLong, seenAccented, kernelLong, kernelAccented;
    // Each thread names itself, then reads back both the logger's name and the kernel's name from
    // pthread_getname_np.
    auto worker = [](const std::string& name, std::string& seen, std::string& kernel) {
        Logger::setCurrentThreadsName(name.c_str());
        seen = Logger::currentThreadsName().stdString();
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        kernel = buffer;
    };
    std::thread a(worker, std::cref(longName), std::ref(seenLong), std::ref(kernelLong));
    std::thread b(worker, std::cref(accented), std::ref(seenAccented), std::ref(kernelAccented));
    a.join();
    b.join();
    EXPECT_EQ(seenLong, longName);
    // The kernel keeps only the first 15 bytes of the long name.
    EXPECT_EQ(kernelLong, longName.substr(0, 15));
    EXPECT_EQ(seenAccented, accented);
    // The é's two bytes would span bytes 15 and 16, so the kernel name stops after 14 rather than
    // keep half a character.
    EXPECT_EQ(kernelAccented, "abcdefghijklmn");
    // Names are per thread: the workers left the fixture's name on this thread unchanged.
    EXPECT_EQ(Logger::currentThreadsNameUTF8(), "Ana3");
}

TEST_F(DebugLog, LinesOfConcurrentThreadsStayWhole) {
    StdoutCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            std::string name = "Job" + std::to_string(t);
            Logger::setCurrentThreadsName(name.c_str());
            for (int i = 0; i < 50; ++i)
                Logger::wantedLogger()("line %d of %s", i, name.c_str());
        });
    for (auto& t : threads)
        t.join();
    std::string text = capture.finish();
    std::regex line(R"(\[(Job\d) )" + seconds + R"(\] line \d+ of (Job\d))");
    size_t count = 0, start = 0;
    // Each line must match the pattern whole, and the thread name in the prefix must equal the one
    // in the message, so no line mixes output from two threads.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
        std::smatch m;
        std::string one = text.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        EXPECT_EQ(m[1], m[2]);
    }
    // Four threads times 50 lines give 200 complete lines.
    EXPECT_EQ(count, 200u);
}
