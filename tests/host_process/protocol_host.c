/*
 * protocol_host URL... - opens each URL in turn on one player and prints
 * "begin N" before each open and "end N RESULT" after it, each with a write
 * of its own to standard output, so that a trace of the process shows which
 * system calls an open made. Descriptor 3 is a pipe with bytes in it, the
 * kind of descriptor a host may hold, that "pipe:3" would name.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "velqo_player.h"

static void Say(const char* line)
{
    if (write(STDOUT_FILENO, line, strlen(line)) < 0) {
        _exit(3);
    }
}

int main(int argc, char** argv)
{
    int ends[2];
    if (pipe(ends) != 0 || (ends[0] != 3 && dup2(ends[0], 3) != 3) || write(ends[1], "RIFF", 4) != 4) {
        return 2;
    }
    PlayerHandle player = 0;
    if (PlayerCreateHandle(&player) != PLAYER_OK) {
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        char line[64];
        snprintf(line, sizeof line, "begin %d\n", i);
        Say(line);
        const int result = PlayerOpenWithTimeout(player, argv[i], 2);
        snprintf(line, sizeof line, "end %d %d\n", i, result);
        Say(line);
        PlayerClose(player);
    }
    PlayerDestroyHandle(player);
    return 0;
}
