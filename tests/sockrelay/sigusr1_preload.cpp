// Loaded into the relay by its tests (LD_PRELOAD): gives SIGUSR1 a handler
// that does not restart system calls, so that a SIGUSR1 cuts the relay's
// blocking accept or poll short with EINTR, as any caught signal can.
#include <csignal>

namespace {

void on_usr1(int) {}

__attribute__((constructor)) void catch_usr1()
{
    struct sigaction sa = {};
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace
