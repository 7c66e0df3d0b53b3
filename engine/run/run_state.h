// The state of the run in hand, whichever operation it is.
//
// Backup, restore and the catalogue all go on, stop, fail and tell their
// host through this one object: the continue flag (the host's TRunControl),
// the report with its counts and error, the file and the entry in hand. The
// events are raised from here, so every operation tells its host the same
// things in the same way.
#pragma once

#include "run/run_events.h"
#include "run/run_report.h"

#include <cstdint>
#include <string>

namespace backup {

class TRunState {
public:
    TRunState(const TRunContext& context, TRunReport& report)
        : events_(context.events), control_(context.control), codec_(context.codec), report_(report)
    {
    }
    TRunState(const TRunState&) = delete;
    TRunState& operator=(const TRunState&) = delete;

    // A new run: it goes on, with no error yet. The counts are the
    // operation's to zero, as each has its own rule for them.
    void Begin();
    bool Continues() const { return control_.Continues(); }
    void Cancel() { control_.Cancel(); }

    // Sets the error (a later one replaces an earlier one) and stops the run.
    void Fail(TErrorCode code, std::string detail = {});
    // The same for a run that went on past the failure and ends now.
    void SetError(TErrorCode code, std::string detail);
    const TRunError& Error() const { return report_.error; }
    TErrorCode ErrorCode() const { return report_.error.code; }
    void SetErrorDetail(std::string detail) { report_.error.detail = std::move(detail); }

    TRunCounts& Counts() { return report_.counts; }
    // Tells the host the counts after a change.
    void CountsChanged() { events_.Counted(report_.counts); }
    TRunReport& Report() { return report_; }

    // The file in hand as the host sees it.
    std::string currentFile;

    // Progress for the file in hand at the current percentage; or with a
    // name and percentage of its own (the run's first and last report).
    void Progress();
    void Progress(const std::string& file, std::uint8_t percent);
    // Asks the host for a volume; false (and the run stopped) when refused.
    bool RequestDisk(std::uint16_t volume);
    // The same when reading, for the volume's file, which the host may change.
    bool RequestVolume(std::uint16_t volume, std::string& path);
    void Pump() { events_.Pump(); }
    // Asks the host whether to skip a failed entry or stop; a skipped one is
    // noted in the report.
    TFailureAction EntryFailed(TFailureKind kind, const std::string& name, const std::string& message);

    IRunEvents& Events() { return events_; }
    TCodecContext& Codec() { return codec_; }

private:
    IRunEvents& events_;
    TRunControl& control_;
    TCodecContext& codec_;
    TRunReport& report_;
};

}  // namespace backup
