/*
 * Carries an archive-reading subcommand from its parsed arguments to an exit status. Register sets
 * up the options and a callback that runs CheckOptions and then Execute, which settles the
 * archive's name, opens a session and calls the derived class's Run inside RunInterruptible. The
 * session owns the host, bar, prompt, input stream, cancel control and codec context. The
 * accessors, Context, Check and the events reach through it without testing for null, so they may
 * be used only while Run is executing.
 */
#include "archive_command.h"

#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "format/archive_format.h"
#include "run/run_options.h"

#include "archive_text.h"
#include "commands.h"
#include "error_output.h"
#include "pipe_streams.h"

#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace bck {

struct TArchiveCommand::TSession {
    // The prompt is built on the host and given the bar, so it is declared after both: members are
    // destroyed in reverse order, and the prompt goes first.
    TSession(bool yes, bool quiet) : host(yes), bar(!quiet), prompt(host, yes) { prompt.SetProgressBar(&bar); }

    TInterruptibleHost host;
    TProgressBar bar;
    TVolumePrompt prompt;
    std::unique_ptr<TForwardReadStream> input;
    backup::TRunControl control;
    backup::TCodecContext codec;
};

namespace {

// False, with "Cannot read archive: NAME: reason", unless NAME is a file.
bool CheckArchiveExists(const std::string& archive)
{
    if (backup::FileExists(archive))
        return true;
    // The check has failed already; this second look only finds the words. A missing path gives
    // the system's error, a folder the text of EISDIR, and a pipe or device "not a regular file".
    struct stat st {};
    const std::string reason = ::stat(archive.c_str(), &st) != 0 ? backup::SystemErrorText(errno)
                               : S_ISDIR(st.st_mode)              ? backup::SystemErrorText(EISDIR)
                                                                  : "not a regular file";
    PrintError(backup::WithReason(backup::ErrorCodeMessage(backup::TErrorCode::CannotReadArchive),
                                  backup::WithReason(archive, reason)));
    return false;
}

}  // namespace

TArchiveCommand::TArchiveCommand(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description))
{
}

// Defined here because unique_ptr needs the complete TSession to delete it, and the header only
// declares that type.
TArchiveCommand::~TArchiveCommand() = default;

void AddVerbosityFlags(CLI::App& cmd, bool& quiet, bool& verbose)
{
    auto* q = cmd.add_flag("-q,--quiet", quiet, "Print only errors and what the command shows: no progress bar, no closing line");
    auto* v = cmd.add_flag("-v,--verbose", verbose, "Also name every file as it is handled");
    q->excludes(v);
}

void AddThreadsOption(CLI::App& cmd)
{
    cmd.add_option_function<unsigned>(
           "--threads",
           [](const unsigned& n) {
               // 0 keeps the default: every core, counted once at start-up.
               if (n != 0)
                   backup::SetDefaultThreads(n);
           },
           "Threads that compress or decompress chunks: 0 every core it may run on (the default), 1 no worker threads; the "
           "archive's bytes are the same for every value")
        ->type_name("N")
        ->check(CLI::Range(0u, 256u));
}

void TArchiveCommand::Register(CLI::App& app, int& exitCode, std::shared_ptr<TArchiveCommand> command)
{
    TArchiveCommand& c = *command;
    CLI::App* cmd = app.add_subcommand(c.name_, c.description_);
    cmd->add_option("ARCHIVE", c.argument_, "The archive (its first volume), or - to read it from standard input")
        ->required();
    c.AddOptions(*cmd);
    cmd->add_flag("--yes,-y", c.yes_,
                  "Ask nothing: take later volumes from beside the first, stop when one is missing");
    AddVerbosityFlags(*cmd, c.quiet_, c.verbose_);
    AddThreadsOption(*cmd);
    // The callback shares ownership of the command, whose fields receive the parsed values. It
    // holds exitCode by reference, so that variable must outlive the parse. Options are checked
    // before the archive is touched.
    cmd->callback([command, &exitCode] {
        command->CheckOptions();
        exitCode = command->Execute();
    });
}

int TArchiveCommand::Execute()
{
    if (FromStandardInput()) {
        archiveName_ = backup::kStreamArchiveName;
    } else {
        archiveName_ = ArchiveArgument(argument_);
        if (!CheckArchiveExists(archiveName_))
            return kExitFailed;
    }
    return RunInterruptible([this] {
        session_ = std::make_unique<TSession>(yes_, quiet_);
        // For a named file the input stays null, and so does what Input returns.
        if (FromStandardInput())
            session_->input = std::make_unique<TForwardReadStream>(STDIN_FILENO);
        int status = kExitFailed;
        try {
            status = Run();
        } catch (...) {
            // session_ is a member and would outlive the exception. Dropping it here destroys the
            // bar, prompt and input before a handler further out runs.
            session_.reset();
            throw;
        }
        session_.reset();
        return status;
    });
}

std::string TArchiveCommand::ShownName() const
{
    return FromStandardInput() ? std::string("standard input") : archiveName_;
}

backup::TStream* TArchiveCommand::Input() const
{
    return session_->input.get();
}

TInterruptibleHost& TArchiveCommand::Host() const
{
    return session_->host;
}

TProgressBar& TArchiveCommand::Bar() const
{
    return session_->bar;
}

TVolumePrompt& TArchiveCommand::Prompt() const
{
    return session_->prompt;
}

void TArchiveCommand::TEvents::Pump()
{
    // This only sets the cancel on the session's control, the one Context hands to the run;
    // nothing is thrown from here.
    if (TInterruptGuard::Interrupted())
        command_.session_->control.Cancel();
}

void TArchiveCommand::TEvents::Progress(const std::string& file, std::uint8_t percent, bool&)
{
    if (showProgress)
        command_.Bar().Update(percent, file);
}

void TArchiveCommand::TEvents::NeedDisk(std::uint16_t volume, bool& go)
{
    go = command_.Prompt().Ask(volume, backup::VolumeName(command_.archiveName_, volume));
}

void TArchiveCommand::TEvents::NeedVolume(std::uint16_t volume, std::string& path, bool& go)
{
    go = command_.Prompt().Ask(volume, path);
}

// Damaged always stops, Refused always skips, and other kinds skip only with keepGoing_. Only a
// skipped failure is printed here; a stopping one is left to the run's own error.
backup::TFailureAction TArchiveCommand::TEvents::EntryFailed(const backup::TEntryFailure& failure)
{
    // Damage stops a restore as it always has, --keep-going or not.
    if (failure.kind == backup::TFailureKind::Damaged ||
        (failure.kind != backup::TFailureKind::Refused && !keepGoing_))
        return backup::TFailureAction::Stop;
    // Told at once, by its own name.
    PrintError(failure.message);
    return backup::TFailureAction::Skip;
}

backup::TRunContext TArchiveCommand::Context(backup::IRunEvents& events) const
{
    return {events, session_->control, session_->codec};
}

backup::TArchiveCheck TArchiveCommand::Check(backup::TCheckOptions options, TEvents& events) const
{
    // The options are a copy, and the name and stream in it are overwritten, so a caller need not
    // set either.
    options.archiveName = archiveName_;
    options.inStream = Input();
    backup::TArchiveCheck report = backup::CheckArchive(options, Context(events));
    // The prompt knows why the volume was refused, so its message replaces the fault in the
    // report. The entry is named only when faultEntry is not empty.
    if (report.volumeRefused)
        report.fault = backup::FaultConcerning(report.faultEntry, !report.faultEntry.empty(),
                                               RefusedVolumeMessage(Prompt()));
    return report;
}

void TArchiveCommand::PrintRunError(const backup::TRunError& error)
{
    // An empty error prints nothing, so callers may pass the result of a good run as well.
    if (error)
        PrintError(backup::WithReason(backup::ErrorCodeMessage(error.code), error.detail));
}

}  // namespace bck
