/*
 * Adds the nine subcommands of bck to the app. They share one exitCode by reference, so it must
 * outlive the parsing that runs their callbacks.
 */
#include "commands.h"

#include "backup_command.h"

#include <CLI/CLI.hpp>

namespace bck {

void RegisterCommands(CLI::App& app, int& exitCode)
{
    RegisterBackupCommand(app, exitCode);
    RegisterRestoreCommand(app, exitCode);
    RegisterInfoCommand(app, exitCode);
    RegisterListCommand(app, exitCode);
    RegisterVerifyCommand(app, exitCode);
    RegisterCompareCommand(app, exitCode);
    RegisterRunCommand(app, exitCode);
    RegisterScheduleCommand(app, exitCode);
    RegisterOverdueCommand(app, exitCode);
}

}  // namespace bck
