#include "Hardening.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

void HardenProcess()
{
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void FailWritesBeyondTheSizeLimit()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
