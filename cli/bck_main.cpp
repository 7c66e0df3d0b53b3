// bck: the backup engine on the command line.
//
// Exit status: 0 the operation completed, 1 it failed or was cancelled,
// 2 a usage error.
#include "commands.h"
#include "error_output.h"

#include "platform/exceptions.h"
#include "platform/process_setup.h"

#include <CLI/CLI.hpp>
#include <iostream>

int main(int argc, char** argv)
{
    backup::SetUpProcess();
    CLI::App app{"bck - write, inspect and restore backup archives (.bck)", "bck"};
    app.set_version_flag("--version", std::string("bck ") + BACKUP_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);

    int exitCode = bck::kExitOk;
    bck::RegisterCommands(app, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return bck::kExitUsage;
    } catch (const bck::TUsageError& e) {
        bck::PrintError(e.what());
        return bck::kExitUsage;
    } catch (const std::exception& e) {
        bck::PrintError(e.what());
        return bck::kExitFailed;
    }
    return exitCode;
}
