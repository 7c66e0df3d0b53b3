/*
 * Makes chosen file operations fail on demand. A scope puts its plan in gPlan and sets CheckPlan
 * as the fault hook; each hook call takes the lock, asks the plan and returns an error code or 0.
 * The lock also covers the plan's counters, as Check does no locking itself.
 */
#include "testing/fault_plan.h"

#include <csignal>
#include <mutex>

namespace backup {

namespace {

// The plan is read under the lock, so that a thread which took the hook just
// before the scope ended finds no plan rather than a destroyed one.
std::mutex gPlanMutex;
TFaultPlan* gPlan = nullptr;

int CheckPlan(TFileOp op)
{
    std::lock_guard<std::mutex> lock(gPlanMutex);
    return gPlan == nullptr ? 0 : gPlan->Check(op);
}

}  // namespace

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
    case TFileOp::Reserve: return "reserve";
    }
    return "?";
}

TFaultPlan::TFaultPlan(TFileOp onlyKind, std::uint64_t failAtIndex, bool failForever, int errorCode)
    : countAll(false), only(onlyKind), failAt(failAtIndex), forever(failForever), error(errorCode)
{
}

int TFaultPlan::Check(TFileOp op)
{
    // Counted before the filter below, so perKind also covers the kinds the plan ignores.
    ++perKind[static_cast<int>(op)];
    if (!countAll && op != only)
        return 0;
    const std::uint64_t index = counted++;
    // The index starts at 0: with failAt 2 the third counted operation fails, and with forever the
    // later ones too.
    if (index == failAt || (forever && failAt != kNever && index > failAt)) {
        ++failed;
        if (killInstead)
            ::raise(SIGKILL);
        return error;
    }
    return 0;
}

TFaultPlanScope::TFaultPlanScope(TFaultPlan& plan)
{
    {
        std::lock_guard<std::mutex> lock(gPlanMutex);
        gPlan = &plan;
    }
    // Set after the plan, so that the first operation through the hook is already counted.
    SetFaultHook(&CheckPlan);
}

TFaultPlanScope::~TFaultPlanScope()
{
    SetFaultHook(nullptr);
    std::lock_guard<std::mutex> lock(gPlanMutex);
    gPlan = nullptr;
}

}  // namespace backup
