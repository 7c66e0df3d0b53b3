// bck verify ARCHIVE [--json]: decodes every chunk of every volume; exit 0
// only for a complete, undamaged archive. Past damage it walks on and names
// every damaged file and region.
#include "archive_text.h"
#include "archive_command.h"
#include "commands.h"
#include "damage_text.h"
#include "error_output.h"
#include "walk_json.h"

#include "read/archive_reader.h"
#include "read/salvage_check.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

namespace bck {

namespace {

class TVerifyCommand : public TArchiveCommand {
public:
    TVerifyCommand() : TArchiveCommand("verify", "Decode every chunk; exit 0 only for a complete, undamaged archive") {}

private:
    void AddOptions(CLI::App& cmd) override
    {
        cmd.add_flag("--json", json_, "Print one JSON object per file and a summary, one to a line");
        cmd.footer("Exit status: 0 the archive is complete and undamaged, 1 it is not (or a volume is missing), "
                   "2 a usage error.");
    }

    int Run() override
    {
        TEvents events(*this);
        backup::TCheckOptions walk;
        walk.strict = true;
        walk.checksums = true;
        walk.onEntry = [this](const backup::TCheckedEntry& e) {
            if (json_)
                PrintJsonLine(EntryJson(e));
            else if (verbose_)
                std::cout << "ok  " << EscapeControls(e.name) << '\n';
        };
        const backup::TArchiveCheck report = Check(walk, events);
        Bar().Clear();
        // Past damage the whole archive is walked again, going on past it;
        // standard input was read once already, so only a file is. A volume
        // refused on a terminal ends the check; one missing with no one to
        // ask is damage like any other, and the walk goes on past it.
        std::optional<backup::TDamageReport> damage;
        if (!report.complete && !TInterruptGuard::Interrupted() && !FromStandardInput() &&
            (!report.volumeRefused || !Prompt().Missing().empty()))
            damage = WalkPastDamage(events);
        if (json_) {
            nlohmann::json summary = SummaryJson(report);
            if (damage) {
                PrintDamageJson(*damage);
                summary["damage"] = DamageSummaryJson(*damage);
                summary["damage"].erase("type");
            }
            PrintJsonLine(summary);
        }
        // A Ctrl-C (also one that ended a disk prompt) says nothing about the
        // archive: only a fault found by the check is damage.
        if (TInterruptGuard::Interrupted()) {
            if (!report.complete)
                PrintError("Check interrupted: the archive was not verified to its end (stopped in " +
                           (FromStandardInput() ? ShownName() : report.faultVolume) + ")");
            return kExitFailed;
        }
        if (!report.complete) {
            PrintError("Damaged archive: " + report.fault + " (in " +
                       (FromStandardInput() ? ShownName() : report.faultVolume) + ")");
            if (damage && damage->Any() && !json_ && !quiet_) {
                PrintDamageLines(*damage, TDamageLines::Verify);
                std::cout << "Damage: " << DamageSummary(*damage, TDamageLines::Verify) << '\n';
                if (!damage->entries.empty() || !damage->regions.empty())
                    std::cout << "bck restore --salvage restores every file whose data are sound\n";
            }
            return kExitFailed;
        }
        if (json_ || quiet_)
            return kExitOk;
        // The same total as info: what the header counts.
        std::cout << "Archive complete and undamaged: " << Counted(report.files, "file", "files") << ", "
                  << report.decodedAll << " bytes (file data and file-details list), "
                  << Counted(report.volumes, "volume", "volumes") << '\n';
        // Chunks kept raw carry no check value of their own: the checksums
        // vouch for them where the archive has them.
        if (report.hasAttributes)
            std::cout << report.checksummed << " of " << Counted(report.files, "file", "files")
                      << " checked against their SHA-256 checksums (stored chunks included)\n";
        else if (report.storedChunks != 0)
            std::cout << report.storedChunks << " of " << report.chunks
                      << " chunks are stored uncompressed and could not be checked (bck compare can)\n";
        return kExitOk;
    }

    // The salvage walk over the whole archive: every damaged file and region.
    std::optional<backup::TDamageReport> WalkPastDamage(TEvents& events) const
    {
        backup::TSalvageCheckOptions options;
        options.archiveName = ArchiveName();
        Prompt().PassOverMissing(true);
        try {
            backup::TDamageReport damage = backup::SalvageCheck(options, Context(events));
            Bar().Clear();
            if (TInterruptGuard::Interrupted())
                return std::nullopt;
            return damage;
        } catch (const backup::EArchiveReadError&) {
            return std::nullopt;  // the fault says why
        }
    }

    bool json_ = false;
};

}  // namespace

void RegisterVerifyCommand(CLI::App& app, int& exitCode)
{
    TArchiveCommand::Register(app, exitCode, std::make_shared<TVerifyCommand>());
}

}  // namespace bck
