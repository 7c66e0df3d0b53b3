// The skeleton of the commands that read an archive: restore, compare, info,
// list and verify.
//
// The steps they share live here once: the ARCHIVE argument ("-" for standard
// input), the check that it exists, --yes, -q and -v, the host, the progress
// bar, the volume prompt and Ctrl-C. A command adds only its own options and
// its Run.
#pragma once

#include "interrupt.h"
#include "terminal_host.h"
#include "volume_prompt.h"

#include "read/archive_check.h"
#include "run/run_events.h"

#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace backup {
class TCodecContext;
class TStream;
}  // namespace backup

namespace bck {

class TArchiveCommand {
public:
    virtual ~TArchiveCommand();
    TArchiveCommand(const TArchiveCommand&) = delete;
    TArchiveCommand& operator=(const TArchiveCommand&) = delete;

    // Adds the subcommand; its callback stores the exit status in exitCode.
    static void Register(CLI::App& app, int& exitCode, std::shared_ptr<TArchiveCommand> command);

protected:
    TArchiveCommand(std::string name, std::string description);

    virtual void AddOptions(CLI::App& /*cmd*/) {}
    // Throws TUsageError for options that do not go together.
    virtual void CheckOptions() const {}
    virtual int Run() = 0;

    // The archive as the engine opens it: a file, or ":STREAM" for standard input.
    const std::string& ArchiveName() const { return archiveName_; }
    // The archive as messages name it.
    std::string ShownName() const;
    bool FromStandardInput() const { return argument_ == "-"; }
    backup::TStream* Input() const;

    TInterruptibleHost& Host() const;
    TProgressBar& Bar() const;
    TVolumePrompt& Prompt() const;

    // The events of an engine run in this session: Ctrl-C as a cancel at the
    // next pump, progress on the bar, later volumes through the prompt, a
    // failed entry named at once (and passed over with keepGoing; a refused
    // one always).
    class TEvents : public backup::IRunEvents {
    public:
        explicit TEvents(const TArchiveCommand& command, bool keepGoing = false)
            : command_(command), keepGoing_(keepGoing)
        {
        }
        void Pump() override;
        void Progress(const std::string& file, std::uint8_t percent, bool& go) override;
        void NeedDisk(std::uint16_t volume, bool& go) override;
        // The volume as the reader looks for it (beside the volume in hand).
        void NeedVolume(std::uint16_t volume, std::string& path, bool& go) override;
        backup::TFailureAction EntryFailed(const backup::TEntryFailure& failure) override;
        bool ShowsEntryFailures() const override { return true; }
        bool TakesRestoredFiles() const override { return false; }

        bool showProgress = true;

    protected:
        const TArchiveCommand& command_;
        bool keepGoing_;
    };
    // The strict walk of list, verify and compare in this session (a refused
    // volume told as the prompt knows it).
    backup::TArchiveCheck Check(backup::TCheckOptions options, TEvents& events) const;
    // What an engine run in this session is given besides its options.
    backup::TRunContext Context(backup::IRunEvents& events) const;
    // The run's error as bck prints it: the engine's words and the detail.
    static void PrintRunError(const backup::TRunError& error);

    bool yes_ = false;
    bool quiet_ = false;
    bool verbose_ = false;

private:
    int Execute();

    std::string name_;
    std::string description_;
    std::string argument_;
    std::string archiveName_;
    struct TSession;
    std::unique_ptr<TSession> session_;
};

// -q and -v as every command has them.
void AddVerbosityFlags(CLI::App& cmd, bool& quiet, bool& verbose);
// --threads N: the threads that encode and decode chunks, for the whole run.
void AddThreadsOption(CLI::App& cmd);

}  // namespace bck
