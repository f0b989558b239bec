#include "TerminationHeld.h"

#include <pthread.h>

namespace {

constexpr int Ending[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

} // namespace

TTerminationHeld::TTerminationHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : Ending)
        sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &FBefore);
}

TTerminationHeld::~TTerminationHeld()
{
    pthread_sigmask(SIG_SETMASK, &FBefore, nullptr);
}

bool TTerminationHeld::EndingCame() const
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (const int signal : Ending) {
        struct sigaction action {};
        if (sigismember(&pending, signal) && !sigismember(&FBefore, signal) &&
            sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            return true;
    }
    return false;
}
