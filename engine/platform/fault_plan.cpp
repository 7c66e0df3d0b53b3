/*
 * Decides whether a file operation is to fail under the installed plan. CheckFault asks the plan's
 * Check and puts the error in errno, as a failing system call would; TFaultPlanScope puts the plan
 * in place and takes it away.
 */
#include "platform/fault_plan.h"

#include <cerrno>
#include <mutex>

namespace backup {

namespace detail {
std::atomic<TFaultPlan*> gFaultPlan{nullptr};

namespace {
std::mutex gPlanMutex;  // the restore and backup may one day run readers on threads
}

int CheckFault(TFileOp op)
{
    std::lock_guard<std::mutex> lock(gPlanMutex);
    // Read again under the lock, since the plan may have been removed after the caller's own
    // check.
    TFaultPlan* plan = gFaultPlan.load(std::memory_order_acquire);
    if (plan == nullptr)
        return 0;
    const int error = plan->Check(op);
    if (error != 0)
        errno = error;
    return error;
}
}  // namespace detail

const char* FileOpName(TFileOp op)
{
    switch (op) {
    case TFileOp::Open: return "open";
    case TFileOp::Read: return "read";
    case TFileOp::Write: return "write";
    case TFileOp::Seek: return "seek";
    case TFileOp::Close: return "close";
    case TFileOp::MakeFolder: return "make folder";
    case TFileOp::Rename: return "rename";
    case TFileOp::SetTime: return "set time";
    case TFileOp::SetAttribute: return "set attribute";
    }
    return "?";
}

TFaultPlan::TFaultPlan(TFileOp onlyKind, std::uint64_t failAtIndex, bool failForever, int errorCode)
    : countAll(false), only(onlyKind), failAt(failAtIndex), forever(failForever), error(errorCode)
{
}

int TFaultPlan::Check(TFileOp op)
{
    // perKind counts every operation checked, also those the plan passes over, while counted moves
    // only for the ones it covers. With only = Write and failAt = 2 the third write fails, and
    // with forever the later ones too.
    ++perKind[static_cast<int>(op)];
    if (!countAll && op != only)
        return 0;
    const std::uint64_t index = counted++;
    if (index == failAt || (forever && failAt != kNever && index > failAt)) {
        ++failed;
        return error;
    }
    return 0;
}

TFaultPlanScope::TFaultPlanScope(TFaultPlan& plan)
{
    detail::gFaultPlan.store(&plan, std::memory_order_release);
}

TFaultPlanScope::~TFaultPlanScope()
{
    detail::gFaultPlan.store(nullptr, std::memory_order_release);
}

}  // namespace backup
