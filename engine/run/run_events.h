// What a run tells its host and asks of it, and how the host stops it.
//
// A run calls these on the caller's thread, in the order of one thread,
// whatever the number of workers. Every member has a default that does
// nothing (or goes on), so a host overrides only what it shows.
#pragma once

#include "run/run_error.h"
#include "run/run_report.h"

#include <cstdint>
#include <memory>
#include <string>

namespace backup {

class TCodecContext;
class TFileStream;
struct TRestoreDecision;

// The continue flag: set when a run begins, cleared by a cancel, by a failure
// that ends the run, by an event that says not to go on; it stays as it is
// after the run until the next one begins.
class TRunControl {
public:
    void Begin() { continue_ = true; }
    void Cancel() { continue_ = false; }
    bool Continues() const { return continue_; }
    // What an event's "go on" parameter refers to.
    bool& Flag() { return continue_; }

private:
    bool continue_ = false;
};

enum class TFailureAction { Skip, Stop };

class IRunEvents {
public:
    virtual ~IRunEvents() = default;

    // Between records and files: the host handles what is pending (a click
    // on Cancel reaches TRunControl::Cancel from here).
    virtual void Pump() {}
    // The file in hand and the share of the run done; go = false stops the run.
    virtual void Progress(const std::string& /*file*/, std::uint8_t /*percent*/, bool& /*go*/) {}
    // The next volume is needed; go = false refuses it and ends the run.
    virtual void NeedDisk(std::uint16_t /*volume*/, bool& /*go*/) {}
    // Reading: the next volume is needed and looked for as path, which the
    // host may point at another folder. NeedDisk unless overridden.
    virtual void NeedVolume(std::uint16_t volume, std::string& /*path*/, bool& go) { NeedDisk(volume, go); }
    // The counts changed (a file done, the totals taken).
    virtual void Counted(const TRunCounts& /*counts*/) {}
    // One entry failed: skip it and go on, or stop the run. Refusals are
    // asked too, so that the host decides keep-going in one place.
    virtual TFailureAction EntryFailed(const TEntryFailure& /*failure*/) { return TFailureAction::Stop; }
    // Whether EntryFailed shows each failure as it comes: the run's error
    // then counts them instead of naming them again.
    virtual bool ShowsEntryFailures() const { return false; }

    // Restore: the decision for an entry, before anything is done for it.
    // The host may change where it goes and whether it is restored.
    virtual void RestoreFile(const TRestoreDecision& /*decision*/, std::string& /*target*/, bool& /*doRestore*/) {}
    // After every piece of a file written: the host may replace the stream
    // (an open file stream); its date is set on what it leaves there.
    virtual void FileRestored(std::string& /*target*/, std::unique_ptr<TFileStream>& /*stream*/) {}
    // Whether FileRestored does anything: a host that takes no part saves
    // every file a stream of its own.
    virtual bool TakesRestoredFiles() const { return true; }
};

// What every run is given besides its options.
struct TRunContext {
    IRunEvents& events;
    TRunControl& control;
    TCodecContext& codec;
};

}  // namespace backup
