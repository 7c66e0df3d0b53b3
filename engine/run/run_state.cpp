/*
 * Computes the percentages of a run and passes its events between the operation and the host.
 * Begin comes first, as it sets the continue flag and clears the last error. After that the host's
 * callbacks write to that same flag by reference, and the operation learns of a stop by reading it
 * back.
 */
#include "run/run_state.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace backup {

namespace {

// Rounds to the nearest integer, halves to the even neighbour.
double RoundHalfEven(double x)
{
    const int saved = std::fegetround();
    // nearbyint follows the thread's rounding mode, so the mode is set for this call and then put
    // back: 2.5 gives 2, 3.5 gives 4.
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    std::fesetround(saved);
    return r;
}

}  // namespace

std::int32_t CompressionRate(const TRunCounts& counts)
{
    if (counts.totalSize == 0)
        return 0;
    // With totalSize 1000, 250 bytes written give 75 and 1200 give -20.
    const double rate = 100.0 - static_cast<double>(counts.bytesWritten) / static_cast<double>(counts.totalSize) * 100.0;
    return static_cast<std::int32_t>(RoundHalfEven(rate));
}

std::uint8_t ProgressPercent(const TRunCounts& counts)
{
    if (counts.totalSize <= 0)
        return counts.totalAtLeast ? 0 : 100;
    const double most = counts.totalAtLeast ? 99.0 : 100.0;
    const double percent =
        RoundHalfEven(static_cast<double>(counts.bytesProcessed) / static_cast<double>(counts.totalSize) * 100.0);
    // Clamped before the cast, since a share such as 300 would not fit in eight bits.
    return static_cast<std::uint8_t>(std::clamp(percent, 0.0, most));
}

void TRunState::Begin()
{
    // Only the fields named here are reset; unmatched, volumes, leftOut and warnings keep what the
    // report already holds.
    control_.Begin();
    report_.error = {};
    report_.completed = false;
    report_.skipped.clear();
    report_.damage = {};
    report_.clashes.clear();
}

void TRunState::Fail(TErrorCode code, std::string detail)
{
    SetError(code, std::move(detail));
    control_.Cancel();
}

void TRunState::SetError(TErrorCode code, std::string detail)
{
    report_.error = {code, std::move(detail)};
}

void TRunState::Progress()
{
    Progress(currentFile, ProgressPercent(report_.counts));
}

void TRunState::Progress(const std::string& file, std::uint8_t percent)
{
    events_.Progress(file, percent, control_.Flag());
}

bool TRunState::RequestDisk(std::uint16_t volume)
{
    events_.NeedDisk(volume, control_.Flag());
    return control_.Continues();
}

bool TRunState::RequestVolume(std::uint16_t volume, std::string& path)
{
    events_.NeedVolume(volume, path, control_.Flag());
    return control_.Continues();
}

TFailureAction TRunState::EntryFailed(TFailureKind kind, const std::string& name, const std::string& message)
{
    TEntryFailure failure{kind, name, message};
    const TFailureAction action = events_.EntryFailed(failure);
    // The failure is moved only after the host has seen it. Stop neither sets an error nor clears
    // the continue flag, so the caller must act on the returned action.
    if (action == TFailureAction::Skip)
        report_.skipped.push_back(std::move(failure));
    return action;
}

}  // namespace backup
