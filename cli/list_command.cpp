// bck list ARCHIVE [--yes]: every file of every volume with its date and size.
#include "archive_text.h"
#include "archive_walk.h"
#include "commands.h"
#include "interrupt.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

namespace bck {

namespace {

struct TListOptions {
    std::string archive;
    bool yes = false;
};

int RunList(const TListOptions& options)
{
    const std::string archive = ArchiveArgument(options.archive);
    if (!CheckArchiveExists(archive))
        return kExitFailed;

    TInterruptGuard interrupt;
    TTerminalHost host(options.yes);
    TVolumePrompt prompt(host, options.yes);
    TWalkOptions walk;
    walk.interrupted = &TInterruptGuard::Interrupted;
    walk.onEntry = [](const TWalkedEntry& e) {
        char size[32];
        std::snprintf(size, sizeof size, "%12lld", static_cast<long long>(e.size));
        std::cout << FormatDosTime(e.dosTime) << "  " << size << "  " << EscapeControls(e.name) << '\n';
    };
    const TWalkReport report = WalkArchive(archive, prompt, walk);
    std::cout.flush();
    if (!report.complete) {
        std::cerr << "bck: " << EscapeControls(report.fault) << " (in " << EscapeControls(report.faultVolume) << ")\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

void RegisterListCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<TListOptions>();
    CLI::App* cmd = app.add_subcommand("list", "List every file of every volume: date, size, name");
    cmd->add_option("ARCHIVE", options->archive, "the archive (its first volume)")->required();
    cmd->add_flag("--yes,-y", options->yes,
                  "ask nothing: take later volumes from beside the first, stop when one is missing");
    cmd->callback([options, &exitCode] { exitCode = RunList(*options); });
}

}  // namespace bck
