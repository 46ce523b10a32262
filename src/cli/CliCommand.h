#pragma once

#include <string>
#include <vector>

// One subcommand of sonello-cli. Each command's source file registers itself
// with a static CliCommandRegistration, so commands are added without editing
// a central list.
struct CliCommand {
    std::string name;
    std::string summary;  // one line for the overview of `sonello-cli --help`
    // Gets the arguments after the command's name; returns the exit status.
    int (*run)(const std::vector<std::string>& args);
};

class CliCommandRegistry {
public:
    static CliCommandRegistry& shared();
    void add(const CliCommand& command);
    const CliCommand* find(const std::string& name) const;
    const std::vector<CliCommand>& commands() const { return _commands; }

private:
    std::vector<CliCommand> _commands;
};

struct CliCommandRegistration {
    explicit CliCommandRegistration(const CliCommand& command) { CliCommandRegistry::shared().add(command); }
};
