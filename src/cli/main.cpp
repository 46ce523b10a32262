#include "cli/CliCommand.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {
void printOverview(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli COMMAND [OPTIONS] [ARGS...]\n"
                 "Levels the loudness of a music library without a window.\n\n"
                 "Commands:\n");
    for (const auto& c : CliCommandRegistry::shared().commands())
        std::fprintf(out, "  %-10s %s\n", c.name.c_str(), c.summary.c_str());
    std::fprintf(out, "\n`sonello-cli COMMAND --help` explains a command.\n");
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printOverview(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printOverview(stdout);
        return 0;
    }
    const CliCommand* command = CliCommandRegistry::shared().find(name);
    if (!command) {
        std::fprintf(stderr, "sonello-cli: unknown command '%s'\n\n", name.c_str());
        printOverview(stderr);
        return 2;
    }
    return command->run(std::vector<std::string>(argv + 2, argv + argc));
}
