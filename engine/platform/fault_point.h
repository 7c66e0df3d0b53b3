// Where a test may make a file operation fail: the streams and the few
// file-system calls that backups and restores make ask InjectedFault first.
//
// The programs install nothing, so each check is one atomic load. The tests'
// fault plans (testing/) install a hook here for the length of a scope.
#pragma once

#include <atomic>
#include <cstdint>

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
    Reserve,       // taking the space for a file's new length
};
inline constexpr int kFileOpKinds = 10;

// The errno to fail this operation with, or 0 to let it run.
using TFaultHook = int (*)(TFileOp op);

// Installs hook (nullptr removes it); the hook may be called from any thread.
void SetFaultHook(TFaultHook hook);

namespace detail {
extern std::atomic<TFaultHook> gFaultHook;
bool RunFaultHook(TFaultHook hook, TFileOp op);
}  // namespace detail

// True when the hook fails this operation; errno is then set to its error.
inline bool InjectedFault(TFileOp op)
{
    const TFaultHook hook = detail::gFaultHook.load(std::memory_order_acquire);
    return hook != nullptr && detail::RunFaultHook(hook, op);
}

}  // namespace backup
