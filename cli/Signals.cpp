/*
 * Ignores SIGPIPE and moves SIGINT, SIGTERM and SIGHUP onto a nonblocking signalfd, blocking them
 * only once the descriptor exists.
 */
#include "Signals.h"

#include <csignal>

#include <sys/signalfd.h>

namespace cli {

int EndSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return -1;
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    return fd;
}

} // namespace cli
