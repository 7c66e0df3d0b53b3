/*
 * Holds the one process-wide hook that can fail file operations, and turns its nonzero answer into
 * errno and true.
 */
#include "platform/fault_point.h"

#include <cerrno>

namespace backup {

namespace detail {

std::atomic<TFaultHook> gFaultHook{nullptr};

bool RunFaultHook(TFaultHook hook, TFileOp op)
{
    const int error = hook(op);
    if (error != 0)
        errno = error;
    return error != 0;
}

}  // namespace detail

void SetFaultHook(TFaultHook hook)
{
    detail::gFaultHook.store(hook, std::memory_order_release);
}

}  // namespace backup
