/*
 * Keeps one process-wide flag, of a type a signal handler may write, set until it is cleared.
 */
#include "platform/interrupt.h"

#include <csignal>

namespace backup {

namespace {

volatile std::sig_atomic_t gRequested = 0;

}  // namespace

void RequestInterrupt() noexcept
{
    gRequested = 1;
}

bool InterruptRequested() noexcept
{
    return gRequested != 0;
}

void ClearInterrupt() noexcept
{
    gRequested = 0;
}

}  // namespace backup
