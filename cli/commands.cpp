#include "commands.h"

#include <CLI/CLI.hpp>

namespace bck {

void RegisterCommands(CLI::App& app, int& exitCode)
{
    // Subcommands register here as they are built.
    RegisterRestoreCommand(app, exitCode);
    RegisterInfoCommand(app, exitCode);
    RegisterListCommand(app, exitCode);
    RegisterVerifyCommand(app, exitCode);
}

}  // namespace bck
