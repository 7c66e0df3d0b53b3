#include "commands.h"

#include <CLI/CLI.hpp>

namespace bck {

void RegisterCommands(CLI::App& app, int& exitCode)
{
    RegisterRestoreCommand(app, exitCode);
    RegisterInfoCommand(app, exitCode);
    RegisterListCommand(app, exitCode);
    RegisterVerifyCommand(app, exitCode);
    // Subcommands register here as they are built.
}

}  // namespace bck
