// wake_pipe.cpp - see wake_pipe.h.
#include "wake_pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written once by open(), before any thread or handler that wakes exists.
int g_read_end = -1;
int g_write_end = -1;

} // namespace

namespace wake_pipe {

bool open()
{
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    g_read_end = ends[0];
    g_write_end = ends[1];
    return true;
}

void wake()
{
    if (g_write_end < 0)
        return;
    const int saved = errno; // a handler must leave errno as it found it
    const char byte = 1;
    ssize_t ignored = write(g_write_end, &byte, 1);
    (void)ignored;
    errno = saved;
}

int fd()
{
    return g_read_end;
}

void drain()
{
    char bytes[64];
    while (g_read_end >= 0 && read(g_read_end, bytes, sizeof bytes) > 0) {
    }
}

} // namespace wake_pipe
