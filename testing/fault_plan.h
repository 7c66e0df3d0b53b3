// A plan of file-operation failures for the tests, installed through the
// engine's fault point (platform/fault_point.h).
//
// Tests install a plan to prove that every failure path ends cleanly: the
// n-th counted operation fails once, or it and every later one fail.
#pragma once

#include "platform/fault_point.h"

#include <cstdint>
#include <limits>

namespace backup {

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
    // The operation that fails kills the process instead (SIGKILL), as a
    // power cut or an OOM kill would at that moment: for tests that run the
    // operation in a child process and look at what it left.
    bool killInstead = false;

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

}  // namespace backup
