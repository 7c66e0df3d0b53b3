// bck restore ARCHIVE [--to DIR] [--full-path] [--mode MODE] [--yes]
#include "archive_reader.h"
#include "archive_text.h"
#include "backup.h"
#include "commands.h"
#include "interrupt.h"
#include "volume_prompt.h"

#include "platform/exceptions.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <memory>

namespace bck {

namespace {

struct TRestoreOptions {
    std::string archive;
    std::string to;
    std::string mode = "all";
    bool fullPath = false;
    bool yes = false;
};

const std::map<std::string, backup::TRestoreMode>& RestoreModes()
{
    static const std::map<std::string, backup::TRestoreMode> modes = {
        {"all", backup::rmAll},
        {"no-overwrite", backup::rmNoOverwrite},
        {"newer", backup::rmNewer},
        {"existing", backup::rmExisting},
        {"existing-newer", backup::rmExistingNewer},
    };
    return modes;
}

int RunRestore(const TRestoreOptions& options)
{
    const std::string archive = ArchiveArgument(options.archive);
    if (!CheckArchiveExists(archive))
        return kExitFailed;

    TInterruptGuard interrupt;
    TInterruptibleHost host(options.yes);
    TProgressBar bar;
    TVolumePrompt prompt(host, options.yes);
    prompt.SetProgressBar(&bar);

    backup::TBackupFile f(nullptr, &host);
    f.RestoreMode = RestoreModes().at(options.mode);
    f.RestoreFullPath = options.fullPath;
    host.onInterrupt = [&f] { f.Abort(); };
    std::string lastFile;
    f.OnRestoreFile = [&](backup::TObject*, std::string& name, std::int32_t, bool&) { lastFile = name; };
    f.OnProgress = [&](backup::TObject*, const std::string& name, backup::TPercentage percent, bool&) {
        bar.Update(percent, name);
    };
    f.OnNeedDisk = [&](backup::TObject*, std::uint16_t disk, bool& go) {
        go = prompt.Ask(disk, backup::VolumeName(archive, disk));
    };
    // An entry that is passed over is told at once, by its own name.
    f.OnEntryError = [&](backup::TObject*, const std::string& message) {
        bar.Clear();
        std::cerr << "bck: " << EscapeControls(message) << '\n';
    };
    f.OnError = [&](backup::TObject*, int, const std::string& message) {
        bar.Clear();
        std::cerr << "bck: " << EscapeControls(backup::WithReason(message, f.ErrorDetail())) << '\n';
    };

    bool ok = false;
    try {
        ok = f.Restore(archive, options.to);
    } catch (const backup::EArchiveReadError& e) {
        bar.Clear();
        std::cerr << "bck: " << EscapeControls(backup::WithReason(e.what(), e.Reason())) << '\n';
        return kExitFailed;
    } catch (const backup::Exception& e) {
        bar.Clear();
        std::cerr << "bck: " << EscapeControls(e.what());
        if (!lastFile.empty())
            std::cerr << " (restoring " << EscapeControls(lastFile) << ")";
        std::cerr << '\n';
        return kExitFailed;
    }
    bar.Clear();
    if (ok) {
        std::cout << "Restore successfully finished, " << f.FilesDone << " files of " << f.FileCount
                  << " restored\n";
        return kExitOk;
    }
    if (TInterruptGuard::Interrupted())
        std::cerr << "bck: Interrupted\n";
    else if (!prompt.Missing().empty())
        std::cerr << "bck: " << EscapeControls(RefusedVolumeMessage(prompt)) << '\n';
    std::cerr << "bck: Restore failed or user has canceled\n";
    return kExitFailed;
}

}  // namespace

void RegisterRestoreCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<TRestoreOptions>();
    CLI::App* cmd = app.add_subcommand("restore", "Restore the files of an archive");
    cmd->add_option("ARCHIVE", options->archive, "the archive (its first volume)")->required();
    cmd->add_option("--to", options->to,
                    "restore into this folder; without it every file goes back to its stored place");
    cmd->add_flag("--full-path", options->fullPath, "with --to: keep the stored folders below the folder");
    cmd->add_option("--mode", options->mode,
                    "which files to write: all, no-overwrite, newer, existing or existing-newer (default all)")
        ->check(CLI::IsMember({"all", "no-overwrite", "newer", "existing", "existing-newer"}));
    cmd->add_flag("--yes,-y", options->yes,
                  "ask nothing: take later volumes from beside the first, stop when one is missing");
    cmd->callback([options, &exitCode] { exitCode = RunRestore(*options); });
}

}  // namespace bck
