// wakeup.cpp - a self-pipe: write() is async-signal-safe and wakes poll().
#include "wakeup.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};
}

namespace wakeup {

bool init()
{
    if (g_pipe[0] >= 0)
        return true;
    if (pipe(g_pipe) != 0)
        return false;
    for (int end : g_pipe) {
        // Non-blocking both ways: a full pipe already means "wake up", and
        // draining must never block.
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    return true;
}

void notify()
{
    if (g_pipe[1] < 0)
        return;
    const char byte = 1;
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
}

int fd()
{
    return g_pipe[0];
}

void drain()
{
    char buffer[64];
    while (g_pipe[0] >= 0 && read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

} // namespace wakeup
