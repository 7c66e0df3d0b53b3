// The subcommands of bck. Each Register function adds one subcommand whose
// callback runs the operation and stores its exit status.
#pragma once

#include <stdexcept>

namespace CLI {
class App;
}

namespace bck {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A command line that names something unusable (a set file that cannot be
// read, a volume size the format cannot split by ...): exit status 2.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void RegisterCommands(CLI::App& app, int& exitCode);

void RegisterRestoreCommand(CLI::App& app, int& exitCode);
void RegisterInfoCommand(CLI::App& app, int& exitCode);
void RegisterListCommand(CLI::App& app, int& exitCode);
void RegisterVerifyCommand(CLI::App& app, int& exitCode);
void RegisterCompareCommand(CLI::App& app, int& exitCode);
// The scheduled runs: the runner, the schedules, the overdue check.
void RegisterRunCommand(CLI::App& app, int& exitCode);
void RegisterScheduleCommand(CLI::App& app, int& exitCode);
void RegisterOverdueCommand(CLI::App& app, int& exitCode);

}  // namespace bck
