#include "commands.h"

#include <CLI/CLI.hpp>

namespace bck {

void RegisterCommands(CLI::App& /*app*/, int& /*exitCode*/)
{
    // Subcommands register here as they are built.
}

}  // namespace bck
