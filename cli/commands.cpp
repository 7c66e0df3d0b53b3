#include "commands.h"

#include "cmd_backup.h"

#include <CLI/CLI.hpp>

namespace bck {

void RegisterCommands(CLI::App& app, int& exitCode)
{
    // Subcommands register here as they are built.
    RegisterBackupCommand(app, exitCode);
}

}  // namespace bck
