// bck run SET.bfs: the unattended run of a scheduled set (see
// schedule/scheduled_run.h), its record in the run log and, with --notify,
// a desktop notice when it failed or another set is overdue.
#include "commands.h"

#include "archive_command.h"
#include "error_output.h"
#include "interrupt.h"
#include "scheduled_notices.h"
#include "terminal_host.h"

#include "platform/file_system.h"
#include "platform/wildcard.h"
#include "backup/file_selection.h"
#include "run_log.h"
#include "schedule_clock.h"
#include "scheduled_run.h"

#include "codec/chunk_codec.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace bck {

namespace {

// The parser writes into these fields after RegisterRunCommand has returned, so the object is
// shared with the command's callback.
struct TRunCommandLine {
    std::string set;
    std::string destination;
    int fullEvery = 0;
    int keep = 0;
    bool notify = false;
    bool quiet = false;
    bool verbose = false;
    // The numbers start at 0, which the parser's range does not accept, so it is count() on these
    // options that tells whether a value was given or the schedule's applies.
    CLI::Option* fullEveryOpt = nullptr;
    CLI::Option* keepOpt = nullptr;
};

// Progress on a terminal, every file's name with -v, Ctrl-C (and the
// manager's stop) as a cancel; one volume, so no disk is ever asked for.
class TRunEvents : public backup::IRunEvents {
public:
    TRunEvents(bool verbose, TProgressBar& bar, backup::TRunControl& control)
        : verbose_(verbose), bar_(bar), control_(control)
    {
    }
    // An interrupt reaches the backup only through this call: it cancels the same control object
    // that Run hands to RunScheduledBackup.
    void Pump() override
    {
        if (TInterruptGuard::Interrupted())
            control_.Cancel();
    }
    void Progress(const std::string& fileName, std::uint8_t percent, bool&) override
    {
        // A name is printed when it differs from the one before, so reports of a at 10 %, a at 60
        // % and b at 5 % print a and b once each. The bar is cleared first, or the name would land
        // on the bar's line.
        if (verbose_ && !fileName.empty() && fileName != lastName_) {
            bar_.Clear();
            std::cout << fileName << std::endl;
        }
        lastName_ = fileName;
        bar_.Update(percent, fileName);
    }

private:
    bool verbose_;
    TProgressBar& bar_;
    backup::TRunControl& control_;
    std::string lastName_;
};

void Report(const backup::TScheduledRun& run, bool quiet)
{
    for (const std::string& entry : run.unmatched) {
        // Only an entry with a wildcard in its file name part is reported here: *.txt without a
        // match gives a message, notes.txt gives none. This happens whatever the outcome, and even
        // with quiet.
        const bool plainName = !backup::HasWildcards(backup::ExtractFileName(backup::ParseEntry(entry).pattern));
        if (!plainName)
            PrintError("no file matches \"" + entry + "\"");
    }
    const backup::TRunRecord& r = run.record;
    // Every outcome other than Completed, Busy included, ends here with its error. The code below
    // may therefore dereference r.kind, which is read for a completed run only.
    if (run.outcome != backup::TScheduledOutcome::Completed) {
        PrintError("Scheduled backup failed: " + r.error);
        return;
    }
    if (quiet)
        return;
    std::cout << "Backup complete and verified: " << r.archive << " (" << backup::ArchiveKindName(*r.kind) << "), "
              << Counted(r.files, "file", "files") << ", " << r.bytes
              << " bytes. Compression rate = " << backup::CompressionRate(run.counts) << " %\n";
    for (const std::string& name : r.pruned)
        std::cout << "Deleted the older archive " << name << '\n';
}

int Run(const TRunCommandLine& cl)
{
    // Taken once, before the work, so that the run and the later overdue check use the same moment
    // however long the backup takes.
    const std::time_t now = backup::ScheduleNow();
    std::optional<backup::TSchedule> schedule;
    try {
        // A set without a schedule is no error: the optional stays empty and the defaults below
        // fill in. Only a schedule or set that fails to load becomes a usage error.
        schedule = backup::LoadSchedule(cl.set);
    } catch (const backup::EScheduleError& e) {
        throw TUsageError(e.what());
    }
    backup::TScheduledRunOptions options;
    options.setPath = cl.set;
    options.now = now;
    // Each setting is taken from the command line first, then from the schedule, then from a
    // default. With --full-every 3 and a schedule that says 5, 3 is used; without the option, 5.
    // The destination has no default, hence the check that follows.
    options.destination = !cl.destination.empty() ? cl.destination : schedule ? schedule->destination : std::string();
    options.fullEvery = cl.fullEveryOpt->count() != 0 ? cl.fullEvery
                        : schedule                   ? schedule->fullEvery
                                                     : backup::kDefaultFullEvery;
    options.keep = cl.keepOpt->count() != 0 ? cl.keep : schedule ? schedule->keep : backup::kDefaultKeep;
    if (options.destination.empty())
        throw TUsageError("the set " + cl.set + " has no schedule: give the folder of its archives with --dest DIR");

    // Declared outside the lambda because the report, the log and the notice need it after the
    // bar, the control and the codec are gone.
    backup::TScheduledRun run;
    const int status = RunInterruptible([&] {
        TProgressBar bar(!cl.quiet);
        backup::TRunControl control;
        backup::TCodecContext codec;
        TRunEvents events(cl.verbose, bar, control);
        run = backup::RunScheduledBackup(options, {events, control, codec});
        // The bar has to leave the terminal line before Report writes to it.
        bar.Clear();
        return backup::ExitStatusOf(run.outcome);
    });
    Report(run, cl.quiet);
    // A busy run has been reported but goes no further: it adds no record to the log and sends no
    // notice, even with --notify.
    if (run.outcome == backup::TScheduledOutcome::Busy)
        return status;

    int exitStatus = status;
    try {
        backup::AppendRunRecord(run.record);
    } catch (const std::exception& e) {
        PrintError(e.what());
        // A failed log entry turns a status of 0 into kExitFailed, while a higher status is kept.
        // The notices are still sent.
        exitStatus = std::max(exitStatus, kExitFailed);
    }
    if (!cl.notify)
        return exitStatus;
    TDesktopNotifier notifier;
    // The notice is tried only when the run did not complete. If it cannot be shown, that is
    // printed and the exit status stays as it was.
    if (run.outcome != backup::TScheduledOutcome::Completed &&
        !notifier.Notify("Backup of " + backup::SetArchiveStem(cl.set) + " failed", run.record.error, true, run.record.set))
        PrintError(notifier.Error());
    // This set is left out because it has just run, and its failure, if any, was told above.
    NotifyOverdue(notifier, now, cl.set);
    // Comes last because it can hold the process while notices wait for a click; by now the
    // archive and its record are done.
    WaitForClicks(notifier);
    return exitStatus;
}

}  // namespace

void RegisterRunCommand(CLI::App& app, int& exitCode)
{
    auto cl = std::make_shared<TRunCommandLine>();
    CLI::App* cmd = app.add_subcommand("run", "Run a scheduled backup set: the next archive of its chain, verified, "
                                              "older chains pruned");
    cmd->add_option("SET", cl->set, "The backup set file (.bfs)")->required()->type_name("SET.bfs");
    cmd->add_option("--dest", cl->destination, "The folder of the set's archives (default: its schedule's)")
        ->type_name("DIR");
    cl->fullEveryOpt = cmd->add_option("--full-every", cl->fullEvery,
                                       "Make every N-th run a full backup, the others incremental (default: the "
                                       "schedule's, or 7)")
                           ->type_name("N")
                           ->check(CLI::Range(1, backup::kMaxFullEvery));
    cl->keepOpt = cmd->add_option("--keep", cl->keep,
                                  "Keep the newest K full chains, each a full archive and its incremental ones "
                                  "(default: the schedule's, or 2)")
                      ->type_name("K")
                      ->check(CLI::Range(1, backup::kMaxKeep));
    cmd->add_flag("--notify", cl->notify,
                  "Tell the desktop when the run failed or another scheduled set is overdue, and open the dialog "
                  "on the set when the notice is clicked");
    AddVerbosityFlags(*cmd, cl->quiet, cl->verbose);
    AddThreadsOption(*cmd);
    cmd->footer("Archives are named SET-YYYYMMDD-HHMMSS-full.bck or -incr.bck; one that does not verify is kept as "
                "...-full.damaged.bck and the next run is full.\n"
                "Every run is recorded in $XDG_STATE_HOME/backup/runs.log (~/.local/state/backup/runs.log).\n"
                "Exit status: 0 the archive is complete and verified, 1 the run failed, 2 a usage error (the set "
                "cannot be read).");
    // The callback's copy of cl keeps the fields alive until parsing. exitCode is held by
    // reference, so the caller's variable must outlive the parse.
    cmd->callback([cl, &exitCode] { exitCode = Run(*cl); });
}

}  // namespace bck
