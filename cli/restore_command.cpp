// bck restore ARCHIVE [--to DIR] [--full-path] [--mode MODE] [--include P]...
//             [--exclude P]... [--dry-run] [--keep-going] [--salvage [--json]]
#include "archive_text.h"
#include "archive_command.h"
#include "commands.h"
#include "damage_text.h"
#include "error_output.h"
#include "walk_json.h"

#include "format/details_lines.h"
#include "read/archive_reader.h"
#include "read/catalogue.h"
#include "restore/restore_decision.h"
#include "restore/restore_plan.h"
#include "run/run_summary.h"
#include "restore/restore_run.h"
#include "run/name_filter.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <map>

namespace bck {

namespace {

// Ties the words of --mode to the engine's modes. AddOptions lists the same five words for its
// check; a word accepted there but absent here would make at() throw std::out_of_range in
// Confirmed and Run, so change both together.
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

// The folder all the listed files lie below, "" when they share none but "/".
std::string CommonFolder(const backup::TDetailsLines& detailsLines)
{
    // Each folder is cut back to the part it shares with the earlier ones, a whole folder name at
    // a time. The "/" added to every folder keeps "/home/u/a" from passing as the start of
    // "/home/u/ab". Lines that do not parse are left out of the comparison.
    std::string common;
    bool first = true;
    for (std::size_t i = 0; i < detailsLines.size(); ++i) {
        backup::TFileDetails d;
        if (!backup::ParseFileDetailsLine(detailsLines[i], d))
            continue;
        const std::string folder = backup::ExtractFileDir(d.path) + "/";
        if (first) {
            common = folder;
            first = false;
        }
        std::size_t n = 0;
        while (n < common.size() && n < folder.size() && common[n] == folder[n])
            ++n;
        // Cuts after the last "/" inside the shared part. With "/home/u/a/" and "/home/u/ab/" n is
        // 9, the last "/" before it is at 7, and "/home/u/" stays. When no "/" is found, rfind
        // gives npos, and npos + 1 wraps to 0, which empties common. The n == 0 case keeps n - 1
        // from wrapping round and searching the whole string.
        common.resize(common.rfind('/', n == 0 ? 0 : n - 1) + 1);
    }
    // Stops at one character, so that a lone "/" is left for the test below to turn into "", which
    // Confirmed takes as no folder worth naming.
    while (common.size() > 1 && common.back() == '/')
        common.pop_back();
    return common == "/" ? std::string() : common;
}

// Run first asks through Confirmed, then hands the work to backup::RunRestore, while
// TRestoreEvents prints and counts what the engine decides. The outcome is then told by Salvaged
// with --salvage and by the rest of Run without it. Both read the same report, and the counts of a
// dry run come from the events object.
class TRestoreCommand : public TArchiveCommand {
public:
    TRestoreCommand() : TArchiveCommand("restore", "Restore the files of an archive") {}

private:
    // CLI11 keeps references to the members named here and fills them while parsing, so this
    // object has to stay alive until the command line has been parsed.
    void AddOptions(CLI::App& cmd) override
    {
        cmd.add_option("--to", to_, "Restore into this folder; without it every file goes back to its stored place")
            ->type_name("DIR");
        cmd.add_flag("--full-path", fullPath_, "With --to: keep the stored folders below the folder");
        cmd.add_option("--mode", mode_,
                       "Which files to write: all (default), no-overwrite, newer, existing or existing-newer")
            ->check(CLI::IsMember({"all", "no-overwrite", "newer", "existing", "existing-newer"}));
        cmd.add_option("--include", includes_,
                       "Restore only files matching PATTERN (repeatable); with a \"/\" it is matched against the "
                       "whole stored name, else against the file name; \"*\" and \"?\", letter case counts")
            ->type_name("PATTERN");
        cmd.add_option("--exclude", excludes_, "Leave out files matching PATTERN (repeatable), as --include")
            ->type_name("PATTERN");
        cmd.add_flag("--dry-run", dryRun_,
                     "Write nothing; print for every file what the restore would do and where");
        cmd.add_flag("--keep-going", keepGoing_,
                     "Name a file that cannot be written and go on with the next; the exit status is then 1");
        cmd.add_flag("--salvage", salvage_,
                     "Go on past damage: every file whose data are all sound is restored, a file that lost data is "
                     "written beside its place as NAME.damaged (lost bytes as zeros, never over anything); a summary "
                     "follows and the exit status is 1 when anything was damaged");
        cmd.add_flag("--json", json_, "With --salvage: print the damage as JSON objects, one to a line");
        cmd.footer("Restoring to the stored places (no --to) on a terminal asks first, unless --yes.\n"
                   "Exit status: 0 every file was restored, 1 the restore failed or was cancelled (or a file "
                   "disagrees with its checksum), 2 a usage error.");
    }

    void CheckOptions() const override
    {
        // Combinations are refused here, since the checks on single options cannot see them. The
        // rest of the class relies on it: an empty to_ implies no fullPath_, and json_ implies
        // salvage_.
        if (fullPath_ && to_.empty())
            throw TUsageError("--full-path needs --to: without it every file goes back to its stored place");
        if (json_ && !salvage_)
            throw TUsageError("--json goes with --salvage");
    }

    // On a terminal, restoring to the stored places is asked once.
    bool Confirmed() const
    {
        // Nothing is asked when the files go to a folder of the user's choice, nothing is written,
        // --yes was given or nobody is there to answer. An archive on standard input is not asked
        // about either: the question needs a read of its own, and a pipe cannot be read a second
        // time for the restore.
        if (!to_.empty() || dryRun_ || yes_ || FromStandardInput() || !Host().Interactive())
            return true;
        backup::TCatalogueOptions options;
        options.archiveName = ArchiveName();
        // The reads made for the question do not go through TRestoreEvents, so they add nothing to
        // its plan counts or its lastFile.
        backup::IRunEvents quiet;
        const backup::TCatalogue catalogue = backup::ReadCatalogue(options, Context(quiet));
        if (catalogue.error.code == backup::TErrorCode::CannotReadArchive)
            return true;  // the restore itself reports what is wrong
        // A catalogue with some other error still leads to the question; the folder is then drawn
        // from the lines it holds.
        const std::string folder = CommonFolder(catalogue.lines);
        // The same dry run as the dialog's question: what would be written,
        // and what stands there now that is newer than its stored copy.
        const backup::TNameFilter filter(includes_, excludes_);
        // Has to choose the same files as the options built in Run, or the question would give
        // numbers that do not fit the restore. The target folder is not set because to_ is empty
        // whenever this point is reached.
        backup::TRestoreOptions planned;
        planned.archiveName = ArchiveName();
        planned.mode = RestoreModes().at(mode_);
        if (!includes_.empty() || !excludes_.empty())
            planned.takes = [&filter](const std::string& storedName) { return filter.Takes(storedName); };
        backup::TRestorePlan plan;
        try {
            plan = backup::PlanRestore(planned, Context(quiet));
        } catch (const backup::Exception&) {
            return true;  // the restore itself reports what is wrong
        }
        // For 12 files below /home/u in mode newer, with 3 existing files to replace of which 2
        // would get an older copy, the question reads: Restore 12 files to the places they were
        // backed up from, below /home/u (mode newer)? 2 existing files would be replaced by an
        // older copy (3 existing in all). Go on?
        std::string question = "Restore " + Counted(plan.Writes(), "file", "files");
        question += folder.empty() ? " to the places they were backed up from"
                                   : " to the places they were backed up from, below " + folder;
        question += mode_ == "all" ? "" : " (mode " + mode_ + ")";
        question += plan.replace == 0 ? "? No existing file would be replaced."
                                      : "? " + Counted(plan.replaceOlder, "existing file", "existing files") +
                                            " would be replaced by an older copy (" + std::to_string(plan.replace) +
                                            " existing in all).";
        if (plan.refuse != 0)
            question += " " + Counted(plan.refuse, "file", "files") + " cannot be restored there.";
        question += " Go on?";
        // Only mrYes lets the restore start. Any other result makes Run stop with kExitFailed
        // before RunRestore is called.
        return Host().MessageDlg(question, backup::TMsgDlgType::mtConfirmation, backup::mbYes | backup::mbNo) ==
               backup::TModalResult::mrYes;
    }

    // Names that met in one folder without --full-path: the mode decided
    // which copy stays; said at the end of the run and of the dry run.
    void PrintClashes(const backup::TRunReport& report) const
    {
        if (report.clashes.empty() || quiet_)
            return;
        // Goes to standard error, apart from the plan lines and totals on standard output. The
        // names pass through EscapeControls because a stored name may hold control characters that
        // a terminal would act on.
        std::cerr << "Files of the same name went into one folder (--full-path keeps them apart):\n";
        for (const std::string& line : backup::ClashLines(report.clashes))
            std::cerr << "  " << EscapeControls(line) << '\n';
    }

    void PrintPlan(const std::string& action, const std::string& target, const std::string& why = {}) const
    {
        if (json_) {
            // --salvage --json: standard output stays one JSON object to a line.
            nlohmann::json line = {{"type", "plan"}, {"action", action}};
            SetText(line, "target", target);
            if (!why.empty())
                SetText(line, "why", why);
            PrintJsonLine(line);
            return;
        }
        // Pads the action to a column of nine: "skip" gets five spaces, "refuse" three, "replace"
        // and "restore" two. A word of nine or more letters still gets one space, and the size
        // test keeps the unsigned subtraction from wrapping.
        std::cout << action << std::string(action.size() < 9 ? 9 - action.size() : 1, ' ') << EscapeControls(target);
        if (!why.empty())
            std::cout << " (" << EscapeControls(why) << ")";
        std::cout << '\n';
    }

    // The restore's events: a dry run prints every decision; a real run
    // names each file with -v.
    class TRestoreEvents : public TEvents {
    public:
        // The base class gets keepGoing_ for its own handling of failures. The command is held by
        // reference, which holds good because the events object is a local of the command's own
        // Run.
        TRestoreEvents(const TRestoreCommand& command) : TEvents(command, command.keepGoing_), restore_(command) {}

        // target and doRestore could be changed through their references, but this override leaves
        // both alone, so the engine's decision stands in a dry run and in a real one.
        void RestoreFile(const backup::TRestoreDecision& decision, std::string& target, bool& doRestore) override
        {
            // Noted before anything else, for skipped files too, so that Run can name the file at
            // hand when RunRestore throws.
            lastFile = target;
            if (!restore_.dryRun_) {
                if (doRestore && restore_.verbose_)
                    std::cout << EscapeControls(target) << '\n';
                return;
            }
            using backup::TRestoreAction;
            switch (decision.action) {
            case TRestoreAction::Skip:
                ++plan.skip;
                // A file left out by the name filter is explained in terms of the options the user
                // typed; every other skip shows the engine's own reason.
                restore_.PrintPlan("skip", target,
                                   decision.cause == backup::TDecisionCause::Filter ? "left out by --include/--exclude"
                                                                                    : decision.reason);
                break;
            case TRestoreAction::Refuse:
                ++plan.refuse;
                restore_.PrintPlan("refuse", target, decision.reason);
                break;
            case TRestoreAction::Replace:
                ++plan.replace;
                restore_.PrintPlan("replace", target);
                break;
            case TRestoreAction::Restore:
                ++plan.restore;
                restore_.PrintPlan("restore", target);
                break;
            }
        }
        backup::TFailureAction EntryFailed(const backup::TEntryFailure& failure) override
        {
            // A real run leaves the answer to the base class. A dry run counts the entry as
            // refused and always answers Skip, with or without --keep-going, so that the plan
            // covers the entries after it as well.
            if (!restore_.dryRun_)
                return TEvents::EntryFailed(failure);
            ++plan.refuse;
            if (restore_.json_)
                restore_.PrintPlan("refuse", failure.name, failure.message);
            else
                restore_.PrintPlan("refuse", failure.message);
            return backup::TFailureAction::Skip;
        }

        std::string lastFile;
        // Counted in a dry run only: in a real run both handlers return before they reach a
        // counter, so these stay 0 and must not be used for its totals.
        struct {
            int restore = 0, replace = 0, skip = 0, refuse = 0;
        } plan;

    private:
        const TRestoreCommand& restore_;
    };

    int Run() override
    {
        if (!Confirmed()) {
            PrintError("Nothing restored: not confirmed");
            return kExitFailed;
        }
        // Declared ahead of the options because the takes function below refers to it; it has to
        // live until RunRestore has returned.
        const backup::TNameFilter filter(includes_, excludes_);
        backup::TRestoreOptions options;
        options.archiveName = ArchiveName();
        options.inStream = Input();
        options.targetPath = to_;
        options.fullPath = fullPath_;
        options.mode = RestoreModes().at(mode_);
        options.dryRun = dryRun_;
        options.salvage = salvage_;
        // Without a pattern takes stays unset, and no name test of this command is run.
        if (!includes_.empty() || !excludes_.empty())
            options.takes = [&filter](const std::string& storedName) { return filter.Takes(storedName); };
        TRestoreEvents events(*this);
        // Stands outside the try block because the second handler reads it: damage that the engine
        // noted before it threw is still there.
        backup::TRunReport report;
        // Has to be set before the run starts, since it settles whether a missing volume is passed
        // over, as --salvage promises, or stops the restore.
        Prompt().PassOverMissing(salvage_);

        bool ok = false;
        try {
            ok = backup::RunRestore(options, Context(events), report);
        } catch (const backup::EArchiveReadError& e) {
            PrintError(backup::WithReason(e.what(), e.Reason()));
            return kExitFailed;
        } catch (const backup::Exception& e) {
            // A volume named here means that damage ended the reading, so the user is pointed to
            // --salvage instead of being shown the bare exception text.
            if (!report.damage.stopVolume.empty()) {
                Bar().Clear();
                PrintError("Restore failed or user has canceled");
                PrintError(StopLine(report.damage) + "; bck restore --salvage restores everything still readable");
                return kExitFailed;
            }
            // lastFile is empty when the failure came before the first file was decided on; the
            // message then stands without a name.
            PrintError(events.lastFile.empty() ? std::string(e.what())
                                               : std::string(e.what()) + " (restoring " + events.lastFile + ")");
            return kExitFailed;
        }
        // Comes before the branch for --salvage so that both ways of ending show the warnings.
        // Printing them does not itself change the exit status.
        PrintWarnings(report);
        if (salvage_)
            return Salvaged(report, events);
        PrintRunError(report.error);
        Bar().Clear();
        const auto& plan = events.plan;
        PrintClashes(report);
        // The plan's totals are shown when the dry run succeeded or when refused files explain why
        // it did not. With 5 files to restore and 1 refused the totals are printed and the status
        // is still kExitFailed. A dry run that failed with nothing refused goes on to the failure
        // messages below.
        if (dryRun_ && (ok || plan.refuse != 0) && !TInterruptGuard::Interrupted()) {
            if (!quiet_)
                std::cout << "Dry run, nothing written: " << plan.restore << " to restore, " << plan.replace
                          << " to replace, " << plan.skip << " to skip, " << plan.refuse << " refused\n";
            return ok && plan.refuse == 0 ? kExitOk : kExitFailed;
        }
        const backup::TRunCounts& counts = report.counts;
        // Files whose bytes disagree with their checksums were written, but
        // they are not what was backed up: not a success.
        // (A file with a chunk kept raw waited for its checksum: one that
        // disagrees was not restored, and is among the files not restored.)
        std::int64_t wrong = 0, leftOut = 0;
        // writtenAs tells the two cases apart. Of three entries that fail their checksum, two of
        // them with a name in writtenAs, wrong becomes 2 and leftOut 1. Damaged entries whose
        // checksum did not fail count in neither.
        for (const backup::TDamagedEntry& e : report.damage.entries) {
            wrong += e.checksumFails && !e.writtenAs.empty() ? 1 : 0;
            leftOut += e.checksumFails && e.writtenAs.empty() ? 1 : 0;
        }
        // Has to come before the plain success branch: ok is true here as well, and the run would
        // otherwise end with kExitOk although the restored data are wrong.
        if (ok && wrong != 0) {
            for (const backup::TDamagedEntry& e : report.damage.entries)
                if (e.checksumFails && !e.writtenAs.empty())
                    PrintError("damaged  " + EscapeControls(e.writtenAs) + ": " + e.why);
            PrintError("The archive is damaged: " + Counted(wrong, "file was", "files were") + " restored with data " +
                       "that disagree with their checksums; bck restore --salvage writes such files as NAME.damaged, "
                       "bck verify names all damage");
            return kExitFailed;
        }
        if (ok) {
            if (!quiet_)
                std::cout << "Restore successfully finished, " << Counted(counts.filesDone, "file", "files") << " of "
                          << counts.fileCount << " restored\n";
            // Bytes the reader passes over: the files are whole, the medium may not be.
            for (const backup::TDamagedRegion& r : report.damage.regions)
                PrintError("Warning: the archive is damaged in " + EscapeControls(r.volume) + " at offset " +
                           std::to_string(r.offset) + " (" + Counted(r.length, "byte", "bytes") +
                           " that belong to no entry were passed over); bck verify names all damage");
            // Passed-over regions are only warned of; they leave the status at success because no
            // restored file lost anything by them.
            return kExitOk;
        }
        // From here on the run did not succeed. With --keep-going the count shows how much was
        // restored all the same.
        if (keepGoing_ && !quiet_ && !TInterruptGuard::Interrupted())
            std::cout << Counted(counts.filesDone, "file", "files") << " of " << counts.fileCount << " restored\n";
        if (!report.skipped.empty()) {
            PrintError("Not restored:");
            for (const std::string& line : backup::NotDoneLines(report.skipped))
                std::cerr << "  " << EscapeControls(line) << '\n';
        }
        if (!Prompt().Missing().empty())
            PrintError(RefusedVolumeMessage(Prompt()));
        PrintError("Restore failed or user has canceled");
        // At most one hint is given, the first that fits: damage that stopped the reading, then a
        // missing volume, then files held back for their checksum. After Ctrl-C the first two are
        // passed over, since the run ended because the user stopped it.
        if (!report.damage.stopVolume.empty() && !TInterruptGuard::Interrupted())
            PrintError(StopLine(report.damage) + "; bck restore --salvage restores everything still readable");
        else if (!Prompt().Missing().empty() && !TInterruptGuard::Interrupted())
            PrintError("bck restore --salvage passes over a missing volume and restores everything still readable");
        else if (leftOut != 0)
            PrintError("The archive is damaged: " +
                       (leftOut == 1 ? std::string("1 file disagrees with its checksum and was")
                                     : std::to_string(leftOut) + " files disagree with their checksums and were") +
                       " not restored; bck restore --salvage writes such files as NAME.damaged");
        return kExitFailed;
    }

    // What the run could not give back as it was (a link, a folder's
    // owner, extended attributes, an attributes entry that is damaged):
    // the files are restored, but not all of what was backed up with them.
    void PrintWarnings(const backup::TRunReport& report) const
    {
        if (report.warnings.empty())
            return;
        // The bar is cleared only when there is something to print, so that the first warning
        // starts on a clean line.
        Bar().Clear();
        for (const std::string& warning : report.warnings)
            PrintError("warning: " + EscapeControls(warning));
    }

    // The end of a restore with --salvage: the damage, the summary, the status.
    int Salvaged(const backup::TRunReport& report, TRestoreEvents& events) const
    {
        Bar().Clear();
        const backup::TDamageReport& damage = report.damage;
        // The JSON branch does not look at quiet_: the objects are printed with --quiet too. The
        // damage comes first and one summary object closes it, with the number of restored files
        // and the dry-run mark added.
        if (json_) {
            PrintDamageJson(damage);
            nlohmann::json summary = DamageSummaryJson(damage);
            summary["files_restored"] = report.counts.filesDone;
            summary["dry_run"] = dryRun_;
            PrintJsonLine(summary);
        } else if (!quiet_) {
            PrintDamageLines(damage, dryRun_ ? TDamageLines::DryRun : TDamageLines::Restore);
            if (dryRun_) {
                const auto& plan = events.plan;
                std::cout << "Dry run, nothing written: " << plan.restore << " to restore, " << plan.replace
                          << " to replace, " << plan.skip << " to skip, " << plan.refuse << " refused\n";
            }
            if (dryRun_)
                std::cout << "Salvage (dry run): " << DamageSummary(damage, TDamageLines::DryRun) << '\n';
            else
                std::cout << "Salvage: " << Counted(report.counts.filesDone, "file", "files") << " restored, "
                          << DamageSummary(damage, TDamageLines::Restore) << '\n';
        }
        // Tested before the damage, because a cancelled run has seen only part of the archive and
        // its damage list may be incomplete.
        if (TInterruptGuard::Interrupted()) {
            PrintError("Restore cancelled: the archive was not read to its end");
            return kExitFailed;
        }
        // Any damage gives kExitFailed, even when every file that could be read was restored.
        if (damage.Any()) {
            PrintError(dryRun_ ? "The archive is damaged; nothing was written (dry run)"
                               : "The archive is damaged; what could be read was restored");
            return kExitFailed;
        }
        PrintRunError(report.error);
        // A dry run counts as a success without completed being set, as long as nothing was
        // refused; a real run needs completed.
        return report.completed || (dryRun_ && events.plan.refuse == 0) ? kExitOk : kExitFailed;
    }

    // Empty means the stored places, and this is what Confirmed and CheckOptions test.
    std::string to_;
    // Always a key of RestoreModes: the default is one, and the option's check admits no other
    // word. Confirmed leaves the mode out of its question while it is "all".
    std::string mode_ = "all";
    bool fullPath_ = false;
    std::vector<std::string> includes_;
    std::vector<std::string> excludes_;
    bool dryRun_ = false;
    bool keepGoing_ = false;
    bool salvage_ = false;
    bool json_ = false;
};

}  // namespace

void RegisterRestoreCommand(CLI::App& app, int& exitCode)
{
    // The command is handed over as a shared pointer because the parsed options are written into
    // its members after this function has returned.
    TArchiveCommand::Register(app, exitCode, std::make_shared<TRestoreCommand>());
}

}  // namespace bck
