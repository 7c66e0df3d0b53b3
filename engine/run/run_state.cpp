#include "run/run_state.h"

#include "component/backup.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace backup {

namespace {

// Rounds to the nearest integer, halves to the even neighbour.
double RoundHalfEven(double x)
{
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    std::fesetround(saved);
    return r;
}

}  // namespace

void TRunState::Begin()
{
    continue_ = true;
    errorCode_ = 0;
    errorDetail_.clear();
}

void TRunState::Fail(int code, std::string detail)
{
    SetError(code, std::move(detail));
    continue_ = false;
}

void TRunState::SetError(int code, std::string detail)
{
    errorCode_ = code;
    errorDetail_ = std::move(detail);
}

void TRunState::AppendErrorDetail(const std::string& item)
{
    errorDetail_ += (errorDetail_.empty() ? "" : "; ") + item;
}

std::uint8_t TRunState::Percent() const
{
    const std::int32_t total = component_.TotalSize;
    if (total <= 0)
        return 100;
    const double percent = RoundHalfEven(static_cast<double>(bytesProcessed) / total * 100.0);
    return static_cast<std::uint8_t>(std::clamp(percent, 0.0, 100.0));
}

std::int32_t TRunState::CompressionRate() const
{
    const std::int32_t total = component_.TotalSize;
    if (total == 0)
        return 0;
    const double rate = 100.0 - static_cast<double>(bytesWritten) / total * 100.0;
    return static_cast<std::int32_t>(RoundHalfEven(rate));
}

void TRunState::Progress()
{
    Progress(currentFile, Percent());
}

void TRunState::Progress(const std::string& file, std::uint8_t percent)
{
    if (component_.OnProgress)
        component_.OnProgress(&component_, file, percent, continue_);
}

bool TRunState::RequestDisk(std::uint16_t volume)
{
    if (component_.OnNeedDisk)
        component_.OnNeedDisk(&component_, volume, continue_);
    else
        continue_ = component_.Host().AskForDisk(TBackupFile::DiskPrompt(volume), volume);
    return continue_;
}

void TRunState::Report(int code) const
{
    const std::string message = TBackupFile::ErrorMessage(code);
    if (component_.OnError)
        component_.OnError(&component_, code, message);
    else
        component_.Host().MessageDlg(message, TMsgDlgType::mtError, mbOK);
}

}  // namespace backup
