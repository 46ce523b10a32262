// The global options are accepted before or after every command; a command
// that has no use for one ignores it, and a file named like an option after
// "--" is still a file.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

using namespace clitest;

namespace {

class GlobalOptionsTest : public CliTest {};

TEST_F(GlobalOptionsTest, EveryCommandTakesThem) {
    const std::string state = quote((_dir / "state").string());
    const std::string globals = "--quiet --state-dir " + state + " --verbose";
    const std::string missing = quote((_dir / "missing.mp3").string());
    const std::string demo = "--folder " + quote((_dir / "demo").string()) + " --make-only";
    const struct {
        std::string args;
        int status;  // what the command itself answers
    } cases[] = {
        // Fails for the missing file, not for the options.
        {"tag " + globals + " " + missing, 1},
        {"analyze " + globals + " " + missing, 1},
        {"library " + globals + " --library " + missing, 1},
        {"demo " + globals + " " + demo, 0},
        {globals + " tag " + missing, 1},
        {globals + " analyze " + missing, 1},
        {globals + " demo " + demo, 0},
    };
    for (const auto& c : cases) {
        RunResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << lastError();
        EXPECT_EQ(lastError().find("unexpected argument"), std::string::npos) << c.args << "\n" << lastError();
        EXPECT_EQ(lastError().find("unknown option"), std::string::npos) << c.args << "\n" << lastError();
    }
    // A value is still needed.
    EXPECT_EQ(cli("tag " + missing + " --state-dir").status, 2);
}

TEST_F(GlobalOptionsTest, AfterTheSeparatorTheyAreFileNames) {
    RunResult r = cli("tag -- --quiet");
    EXPECT_EQ(r.status, 1) << lastError();
    EXPECT_NE(lastError().find("--quiet"), std::string::npos) << lastError();
    // analyze reports each file on standard output.
    r = cli("analyze -- --quiet");
    EXPECT_EQ(r.status, 1) << lastError();
    EXPECT_EQ(r.output.rfind("--quiet\terror", 0), 0u) << r.output;
}

}  // namespace
