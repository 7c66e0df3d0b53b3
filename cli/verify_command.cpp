// bck verify ARCHIVE [--yes]: decodes every chunk of every volume; exit 0 only
// for a complete, undamaged archive.
#include "archive_text.h"
#include "archive_walk.h"
#include "commands.h"
#include "interrupt.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

namespace bck {

namespace {

struct TVerifyOptions {
    std::string archive;
    bool yes = false;
};

int RunVerify(const TVerifyOptions& options)
{
    const std::string archive = ArchiveArgument(options.archive);
    if (!CheckArchiveExists(archive))
        return kExitFailed;

    TInterruptGuard interrupt;
    TTerminalHost host(options.yes);
    TProgressBar bar;
    TVolumePrompt prompt(host, options.yes);
    prompt.SetProgressBar(&bar);
    TWalkOptions walk;
    walk.strict = true;
    walk.interrupted = &TInterruptGuard::Interrupted;
    walk.onProgress = [&bar](unsigned percent, const std::string& name) { bar.Update(percent, name); };
    const TWalkReport report = WalkArchive(archive, prompt, walk);
    bar.Clear();
    // A Ctrl-C (also one that ended a disk prompt) says nothing about the
    // archive: only a fault found by the check is damage.
    if (!report.complete && TInterruptGuard::Interrupted()) {
        std::cerr << "bck: Check interrupted: the archive was not verified to its end (stopped in "
                  << EscapeControls(report.faultVolume) << ")\n";
        return kExitFailed;
    }
    if (!report.complete) {
        std::cerr << "bck: Damaged archive: " << EscapeControls(report.fault) << " (in "
                  << EscapeControls(report.faultVolume) << ")\n";
        return kExitFailed;
    }
    std::cout << "Archive complete and undamaged: " << report.files << " files, " << report.bytes << " bytes, "
              << report.volumes << (report.volumes == 1 ? " volume\n" : " volumes\n");
    // Chunks kept raw carry no check value: verify cannot vouch for them.
    if (report.storedChunks != 0)
        std::cout << report.storedChunks << " of " << report.chunks
                  << " chunks are stored uncompressed and could not be checked\n";
    return kExitOk;
}

}  // namespace

void RegisterVerifyCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<TVerifyOptions>();
    CLI::App* cmd = app.add_subcommand("verify", "Decode every chunk; exit 0 only for a complete, undamaged archive");
    cmd->add_option("ARCHIVE", options->archive, "the archive (its first volume)")->required();
    cmd->add_flag("--yes,-y", options->yes,
                  "ask nothing: take later volumes from beside the first, stop when one is missing");
    cmd->callback([options, &exitCode] { exitCode = RunVerify(*options); });
}

}  // namespace bck
