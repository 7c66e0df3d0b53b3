/*
 * Holds the settings, error reporting and progress arithmetic that a backup or restore run relies
 * on. Errors go from a numeric code through a text lookup to the OnError handler, or to a host
 * dialog when none is set. Progress and compression rate are both derived from the running byte
 * counters against TotalSize.
 */
#include "backup.h"

#include "chunk_codec.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace backup {

namespace {

// Rounds to the nearest integer, halves to the even neighbour.
double RoundHalfEven(double x)
{
    // nearbyint follows the thread's current rounding mode, so the mode is set for this one call
    // and then put back for the caller.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    std::fesetround(saved);
    return r;
}

}  // namespace

int ZlibLevel(TCompressionLevel level)
{
    switch (level) {
    case clFastest: return 1;
    case clNone: return 0;
    case clDefault: return -1;
    case clMax: return 9;
    }
    return 1;
}

TBackupFile::TBackupFile(TComponent* owner, IHost* host) : TComponent(owner), FHost(host) {}

TBackupFile::~TBackupFile() = default;

void TBackupFile::SetBackupMode(TBackupMode value)
{
    if (value == FBackupMode)
        return;
    // Choosing incremental switches the flag on, but leaving that mode does not switch it off
    // again.
    if (value == bmIncremental)
        SetArchiveFlag = true;
    FBackupMode = value;
}

std::string TBackupFile::ErrorMessage(int code)
{
    switch (code) {
    case 1: return "Cannot read file";
    case 2: return "Overwriting file failed";
    case 3: return "Cannot read archive";
    case 4: return "Cannot write to archive";
    case 5: return "Invalid archive type";
    case 6: return "Compression error";
    case 7: return "Cannot create temporary file to save the file IDs";
    default: return {};
    }
}

std::string TBackupFile::DiskPrompt(unsigned volume)
{
    std::string prompt = kDiskPrompt;
    // kDiskPrompt must contain "%s": without it find gives npos and replace throws
    // std::out_of_range.
    return prompt.replace(prompt.find("%s"), 2, std::to_string(volume));
}

void TBackupFile::ReportError(int Code)
{
    const std::string message = ErrorMessage(Code);
    if (OnError)
        OnError(this, Code, message);
    else
        Host().MessageDlg(message, TMsgDlgType::mtError, mbOK);
}

std::int32_t TBackupFile::CompressionRate() const
{
    if (TotalSize == 0)
        return 0;
    // With 375 bytes written of 1000 this is 62.5, which rounds to 62; output larger than the
    // input gives a negative rate.
    const double rate = 100.0 - static_cast<double>(FBytesWritten) / TotalSize * 100.0;
    return static_cast<std::int32_t>(RoundHalfEven(rate));
}

TPercentage TBackupFile::ProgressPercent() const
{
    // An empty job counts as finished, which also avoids dividing by zero.
    if (TotalSize <= 0)
        return 100;
    const double percent = RoundHalfEven(static_cast<double>(FBytesProcessed) / TotalSize * 100.0);
    return static_cast<TPercentage>(std::clamp(percent, 0.0, 100.0));
}

void TBackupFile::FireProgress(const std::string& fileName)
{
    if (OnProgress)
        OnProgress(this, fileName, ProgressPercent(), FContinue);
}

void TBackupFile::CheckNotBusy() const
{
    if (FBusy)
        throw EBackupError("A backup or restore is already running");
}

TCodecContext& TBackupFile::Codec()
{
    if (!FCodec)
        FCodec = std::make_unique<TCodecContext>();
    // Set on every call, so a changed Threads reaches a codec context that already exists.
    FCodec->SetThreads(Threads);
    return *FCodec;
}

}  // namespace backup
