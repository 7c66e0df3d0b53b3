// Ctrl-C as a cancel: while a TInterruptGuard lives, SIGINT, SIGTERM and SIGHUP only
// set a flag, which the running operation sees at its next chunk; it then
// stops and cleans up (a restore removes its partial file) instead of dying
// in the middle of a write. A second Ctrl-C ends the program at once.
#pragma once

#include "terminal_host.h"

#include <csignal>
#include <functional>

namespace bck {

class TInterruptGuard {
public:
    TInterruptGuard();
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

    static bool Interrupted();

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
};

// The one interrupt path of every command: runs body with Ctrl-C turned into
// a cancel and, when it was pressed, says "Interrupted" once and gives exit
// status 1 whatever body returned.
int RunInterruptible(const std::function<int()>& body);

// A terminal host whose message pumping (after every chunk the engine reads)
// calls onInterrupt once Ctrl-C was pressed.
class TInterruptibleHost : public TTerminalHost {
public:
    using TTerminalHost::TTerminalHost;
    std::function<void()> onInterrupt;

    void ProcessMessages() override
    {
        if (onInterrupt && TInterruptGuard::Interrupted())
            onInterrupt();
    }
};

}  // namespace bck
