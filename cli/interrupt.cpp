#include "interrupt.h"

#include "commands.h"
#include "error_output.h"
#include "platform/interrupt.h"

namespace bck {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    gInterrupted = 1;
    backup::RequestInterrupt();  // a read or write the signal breaks off ends
}

}  // namespace

TInterruptGuard::TInterruptGuard()
{
    gInterrupted = 0;
    backup::ClearInterrupt();
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second signal takes its default course
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    // A closed terminal or a dropped connection ends the run the same way.
    sigaction(SIGHUP, &action, &oldHup_);
}

TInterruptGuard::~TInterruptGuard()
{
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
}

bool TInterruptGuard::Interrupted()
{
    return gInterrupted != 0;
}

int RunInterruptible(const std::function<int()>& body)
{
    TInterruptGuard guard;
    const int status = body();
    if (!TInterruptGuard::Interrupted())
        return status;
    PrintError("Interrupted");
    return kExitFailed;
}

}  // namespace bck
