// The console adapter's terminal output: the progress line, the plain
// status lines when standard output is not a terminal, and alerts.
#include "cli/SonelloControllerConsole.h"

#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Collects what is written to standard error while it lives.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        _file = std::tmpfile();
        _saved = dup(STDERR_FILENO);
        dup2(fileno(_file), STDERR_FILENO);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        restore();
        std::string out;
        std::rewind(_file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, _file)) > 0) out.append(buffer, n);
        return out;
    }

private:
    void restore() {
        if (_saved < 0) return;
        std::fflush(stderr);
        dup2(_saved, STDERR_FILENO);
        close(_saved);
        _saved = -1;
    }
    FILE* _file;
    int _saved;
};

std::shared_ptr<SonelloControllerConsole> console(bool quiet = false) {
    SonelloControllerConsole::Settings settings;
    settings.commandName = "sonello-cli test";
    settings.quiet = quiet;
    return SonelloControllerConsole::create(settings);
}

}  // namespace

TEST(SonelloControllerConsoleTest, ProgressLine) {
    struct Case {
        const char* line1;
        const char* line2;
        double progress;
        double speed;
        int width;
        const char* expected;
    } cases[] = {
        {"Analyzing", "", 0.0, -1.0, 50, "Analyzing              [--------------------]   0%"},
        {"Analyzing", "Song", 0.5, -1.0, 50, "Analyzing - Song       [##########----------]  50%"},
        {"Analyzing", "", 1.0, 12.34, 56, "Analyzing              [####################] 100% 12.3x"},
        // Over 100 % is shown full; the text is cut to leave room for the bar.
        {"Analyzing a very long title", "and more", 1.7, -1.0, 40, "Analyzing... [####################] 100%"},
        {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "", 0.25, -1.0, 40, "Gr\xC3\xBC\xC3\x9F" "e aus... [#####---------------]  25%"},
        // The speed alone, when the text needs no room.
        {"", "", 0.1, 0.5, 36, "    [##------------------]  10% 0.5x"},
    };
    for (const Case& c : cases) {
        const std::string line = SonelloControllerConsole::progressLine(c.line1, c.line2, c.progress, c.speed, c.width, 0);
        EXPECT_EQ(line, c.expected) << c.line1;
    }
    // Indeterminate: a block that moves with every redraw and stays inside the bar.
    std::string previous;
    for (int tick = 0; tick < 40; ++tick) {
        const std::string line = SonelloControllerConsole::progressLine("Loading", "", -1.0, -1.0, 40, tick);
        const size_t open = line.find('[');
        ASSERT_NE(open, std::string::npos);
        const std::string bar = line.substr(open);
        EXPECT_EQ(bar.size(), 22u) << bar;
        EXPECT_NE(bar.find("==="), std::string::npos) << bar;
        EXPECT_EQ(bar.find('%'), std::string::npos) << bar;
        EXPECT_NE(bar, previous);
        previous = bar;
    }
}

TEST(SonelloControllerConsoleTest, PlainLinesWhenNotATerminal) {
    auto c = console();
    auto progress = std::make_shared<DisplayProgress>();
    progress->addExpectedProgress(10.0);
    auto message = std::make_shared<DisplayMessage>(kelo::String("Processing"), kelo::String("first.mp3"), progress, 2, 0.0);

    CapturedStderr captured;
    c->displayMessage(message);
    c->displayProgress(progress, true);
    progress->didMakeProgress(5.0);  // no controller in the scheduler: shown below
    c->displayProgress(progress, false);
    progress->didMakeProgress(0.5);
    c->displayProgress(progress, false);  // same tenth: no line
    c->displayMessage(nullptr);
    c->displayMessage(message);  // shown again after it was hidden
    c->displayAlert(kelo::String("Nothing to do"), kelo::String("All tracks are done."), kelo::String("OK"), false);
    EXPECT_EQ(captured.text(),
              "Processing: first.mp3 (0%)\n"
              "Processing: first.mp3 (50%)\n"
              "Processing: first.mp3 (50%)\n"
              "sonello-cli test: Nothing to do\nAll tracks are done.\n");
    EXPECT_EQ(c->alertCount(), 1);

    // Quiet: alerts only.
    auto q = console(true);
    CapturedStderr quiet;
    q->displayMessage(message);
    q->displayProgress(progress, true);
    q->displayAlert(kelo::String("Stopped"), kelo::String(), kelo::String("OK"), false);
    EXPECT_EQ(quiet.text(), "sonello-cli test: Stopped\n");
}
