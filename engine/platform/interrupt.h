// A request to stop, made from a signal handler (Ctrl-C).
//
// Reads and writes that the signal breaks off end with an error once it is
// requested, instead of trying again: a write to something that never takes
// the data (a stuck network file system) must not swallow the user's Ctrl-C.
#pragma once

namespace backup {

void RequestInterrupt() noexcept;  // safe in a signal handler
bool InterruptRequested() noexcept;
void ClearInterrupt() noexcept;

}  // namespace backup
