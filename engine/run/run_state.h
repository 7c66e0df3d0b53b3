// The state of the component's run in hand, whichever operation it is.
//
// Backup, Restore and GetArchiveInfo all go on, stop, fail and report
// through this one object: the continue flag that a cancel, an event or a
// failure clears; the error code with what it concerned; the byte counters
// behind the progress percentage and the compression rate; the file and
// the entry in hand. The events that carry these to the host (OnProgress,
// OnNeedDisk, OnError) are raised from here alone, so every operation tells
// its host the same things in the same way.
#pragma once

#include <cstdint>
#include <string>

namespace backup {

class TBackupFile;

class TRunState {
public:
    explicit TRunState(TBackupFile& component) : component_(component) {}
    TRunState(const TRunState&) = delete;
    TRunState& operator=(const TRunState&) = delete;

    // A new run: it goes on, with no error yet. The counters are the
    // operation's to zero, as each has its own rule for them.
    void Begin();
    // Goes on again (a catalogue read keeps the error of the last run).
    void Resume() { continue_ = true; }
    bool Continues() const { return continue_; }
    void Cancel() { continue_ = false; }

    // Sets an error code with what it concerned (a path and the system's
    // reason, where known) and stops the run.
    void Fail(int code, std::string detail = {});
    // The same for a run that went on past the failure and ends now.
    void SetError(int code, std::string detail);
    std::int32_t ErrorCode() const { return errorCode_; }
    const std::string& ErrorDetail() const { return errorDetail_; }
    void SetErrorDetail(std::string detail) { errorDetail_ = std::move(detail); }
    // Adds one more item to the detail, "; " between them.
    void AppendErrorDetail(const std::string& item);

    // Source bytes processed (read for a backup, decoded for a restore)
    // and archive bytes written.
    std::int64_t bytesProcessed = 0;
    std::int64_t bytesWritten = 0;
    // The file in hand as the host sees it, and the stored name of the
    // entry a restore has in hand.
    std::string currentFile;
    std::string entryName;

    // bytesProcessed against TotalSize, rounded half to even, 100 when
    // TotalSize is 0, kept within 0 to 100.
    std::uint8_t Percent() const;
    // The share of TotalSize that writing saved, in whole percent (negative
    // when the archive came out larger); 0 when TotalSize is 0.
    std::int32_t CompressionRate() const;
    // OnProgress for the file in hand at the current percentage; or with a
    // name and percentage of its own (the run's first and last report).
    void Progress();
    void Progress(const std::string& file, std::uint8_t percent);
    // Asks the host for a volume: OnNeedDisk, or the host's disk prompt.
    // False (and the run stopped) when it was refused.
    bool RequestDisk(std::uint16_t volume);
    // Tells the host an error code: OnError, or the host's message box.
    void Report(int code) const;

private:
    friend class TBackupFileTestPeer;

    TBackupFile& component_;
    bool continue_ = false;
    std::int32_t errorCode_ = 0;
    std::string errorDetail_;
};

}  // namespace backup
