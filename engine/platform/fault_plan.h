// A test-only plan of file-operation failures, consulted by the streams and
// the few file-system calls that backups and restores make.
//
// Tests install a plan to prove that every failure path ends cleanly: the
// n-th counted operation fails once, or it and every later one fail. Without
// a plan (the program's case) each check is one atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace backup {

enum class TFileOp : std::uint8_t {
    Open,          // opening or creating a file (temporary files included)
    Read,
    Write,
    Seek,
    Close,         // a close whose result is checked, and the sync before it
    MakeFolder,
    Rename,
    SetTime,
    SetAttribute,  // the archive attribute
};
inline constexpr int kFileOpKinds = 9;

const char* FileOpName(TFileOp op);

class TFaultPlan {
public:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    // Counts only operations of kind `only` unless countAll.
    TFaultPlan() = default;
    TFaultPlan(TFileOp only, std::uint64_t failAt, bool forever, int error);

    bool countAll = true;
    TFileOp only = TFileOp::Open;
    std::uint64_t failAt = kNever;  // index among the counted operations
    bool forever = false;
    int error = 5;                  // EIO

    // What happened under the plan.
    std::uint64_t counted = 0;
    std::uint64_t failed = 0;
    std::uint64_t perKind[kFileOpKinds] = {};

    // errno to fail this operation with, or 0.
    int Check(TFileOp op);
};

// Installs a plan for the life of the object (plans do not nest).
class TFaultPlanScope {
public:
    explicit TFaultPlanScope(TFaultPlan& plan);
    ~TFaultPlanScope();
    TFaultPlanScope(const TFaultPlanScope&) = delete;
    TFaultPlanScope& operator=(const TFaultPlanScope&) = delete;
};

namespace detail {
extern std::atomic<TFaultPlan*> gFaultPlan;
int CheckFault(TFileOp op);
}  // namespace detail

// Whether a plan is in place (a test's doing).
inline bool FaultPlanInstalled()
{
    return detail::gFaultPlan.load(std::memory_order_acquire) != nullptr;
}

// True when the plan fails this operation; errno is then set to its error.
inline bool InjectedFault(TFileOp op)
{
    if (detail::gFaultPlan.load(std::memory_order_acquire) == nullptr)
        return false;
    return detail::CheckFault(op) != 0;
}

}  // namespace backup
