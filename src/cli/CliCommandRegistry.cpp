/*
 * Holds the one list of subcommands, kept sorted by name after each add, and finds a command by
 * exact name.
 */
#include "cli/CliCommand.h"

#include <algorithm>

CliCommandRegistry& CliCommandRegistry::shared() {
    // A function-local static is built on first use, so registrations made during other files'
    // static initialization find it ready.
    static CliCommandRegistry registry;
    return registry;
}

void CliCommandRegistry::add(const CliCommand& command) {
    _commands.push_back(command);
    std::sort(_commands.begin(), _commands.end(),
              [](const CliCommand& a, const CliCommand& b) { return a.name < b.name; });
}

const CliCommand* CliCommandRegistry::find(const std::string& name) const {
    for (const auto& c : _commands)
        if (c.name == name)
            return &c;
    return nullptr;
}
