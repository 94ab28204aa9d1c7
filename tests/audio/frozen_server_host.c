/*
 * frozen_server_host.c - ends playback while the sound server has stopped
 * answering, and prints how long each call took.
 *
 *   frozen_server_host FILE SERVER_PID_FILE
 *
 * A player plays FILE; 1 s after PlayerPlay the host stops the server whose
 * PID the file names (SIGSTOP) and, 0.3 s later, closes and destroys that
 * player, then opens FILE with a second player. It lets the server go on
 * (SIGCONT), and once the first device has let go plays FILE with a third
 * player. Every line it prints is "key value...", for the script:
 *
 *   call NAME SECONDS RESULT
 *   later-open RESULT       (the third player, after the server's return)
 */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "host_support.h"
#include "velqo_player.h"

/* Prints the call's line; returns its result. */
static int report(const char* name, double start, int result)
{
    printf("call %s %.3f %d\n", name, now_seconds() - start, result);
    fflush(stdout);
    return result;
}

int main(int argc, char** argv)
{
    PlayerHandle first = 0, second = 0, third = 0;
    double start;
    pid_t server;
    int result = PLAYER_ERR_STATE;
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE SERVER_PID_FILE\n", argv[0]);
        return 2;
    }
    server = server_pid(argv[2]);
    if (server <= 0 || PlayerCreateHandle(&first) != PLAYER_OK || PlayerOpen(first, argv[1]) != PLAYER_OK ||
        PlayerPlay(first) != PLAYER_OK) {
        printf("# the file did not play\n");
        return 2;
    }
    sleep_seconds(1.0);
    kill(server, SIGSTOP);
    sleep_seconds(0.3);

    start = now_seconds();
    report("PlayerClose", start, PlayerClose(first));
    start = now_seconds();
    report("PlayerDestroyHandle", start, PlayerDestroyHandle(first));
    PlayerCreateHandle(&second);
    start = now_seconds();
    report("PlayerOpen-another", start, PlayerOpen(second, argv[1]));
    start = now_seconds();
    report("PlayerDestroyHandle-another", start, PlayerDestroyHandle(second));

    kill(server, SIGCONT);
    /* The first device lets go once the server answers again. */
    PlayerCreateHandle(&third);
    for (start = now_seconds(); now_seconds() - start < 5.0; sleep_seconds(0.1)) {
        result = PlayerOpen(third, argv[1]);
        if (result == PLAYER_OK) {
            result = PlayerPlay(third);
            break;
        }
    }
    printf("later-open %d\n", result);
    PlayerDestroyHandle(third);
    return 0;
}
