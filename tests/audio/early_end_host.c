/*
 * early_end_host.c - ends playback of a file at given times after
 * PlayerPlay, each of the ways a host ends it, and prints how long each
 * ending call took.
 *
 *   early_end_host FILE SECONDS_AFTER_PLAY...
 *
 * For every way (close; stop then close; pause then close; destroy) and
 * every time given, a new player opens FILE, plays it, waits that long after
 * PlayerPlay returned and ends it. One line per ending call:
 *
 *   call WAY AFTER CALL SECONDS RESULT
 *
 * and, last, the slowest of them all:
 *
 *   slowest SECONDS WAY AFTER CALL
 *
 * The exit status is 0 when every call answered PLAYER_OK, 1 otherwise, 2
 * when the file could not be played.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "host_support.h"
#include "velqo_player.h"

enum Call { CALL_CLOSE, CALL_STOP, CALL_PAUSE, CALL_DESTROY };
static const char* const kCallNames[] = {"PlayerClose", "PlayerStop", "PlayerPause", "PlayerDestroyHandle"};

/* Each way is its calls in order, ended by -1. */
struct Way {
    const char* name;
    int calls[3];
};
static const struct Way kWays[] = {
    {"close", {CALL_CLOSE, -1}},
    {"stop-close", {CALL_STOP, CALL_CLOSE, -1}},
    {"pause-close", {CALL_PAUSE, CALL_CLOSE, -1}},
    {"destroy", {CALL_DESTROY, -1}},
};

static int make_call(PlayerHandle* player, int call)
{
    switch (call) {
    case CALL_CLOSE:
        return PlayerClose(*player);
    case CALL_STOP:
        return PlayerStop(*player);
    case CALL_PAUSE:
        return PlayerPause(*player);
    default: {
        int result = PlayerDestroyHandle(*player);
        *player = 0;
        return result;
    }
    }
}

struct Slowest {
    double seconds;
    const char* way;
    double after;
    const char* call;
};

/* Plays file, ends it the given way after the given time; 0 when every call
 * answered PLAYER_OK, 1 when one did not, 2 when the file did not play. */
static int end_once(const char* file, const struct Way* way, double after, struct Slowest* slowest)
{
    PlayerHandle player = 0;
    if (PlayerCreateHandle(&player) != PLAYER_OK || PlayerOpen(player, file) != PLAYER_OK ||
        PlayerPlay(player) != PLAYER_OK) {
        printf("# %s after %.2f: the file did not play\n", way->name, after);
        if (player != 0) {
            PlayerDestroyHandle(player);
        }
        return 2;
    }
    sleep_seconds(after);
    int status = 0;
    for (const int* call = way->calls; *call >= 0; ++call) {
        const double start = now_seconds();
        const int result = make_call(&player, *call);
        const double took = now_seconds() - start;
        printf("call %s %.2f %s %.3f %d\n", way->name, after, kCallNames[*call], took, result);
        if (took > slowest->seconds) {
            slowest->seconds = took;
            slowest->way = way->name;
            slowest->after = after;
            slowest->call = kCallNames[*call];
        }
        if (result != PLAYER_OK) {
            status = 1;
        }
    }
    if (player != 0) {
        PlayerDestroyHandle(player);
    }
    fflush(stdout);
    return status;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s FILE SECONDS_AFTER_PLAY...\n", argv[0]);
        return 2;
    }
    struct Slowest slowest = {0.0, "none", 0.0, "none"};
    int status = 0;
    for (size_t way = 0; way < sizeof kWays / sizeof kWays[0]; ++way) {
        for (int time = 2; time < argc; ++time) {
            const int result = end_once(argv[1], &kWays[way], atof(argv[time]), &slowest);
            if (result == 2) {
                return 2;
            }
            status |= result;
        }
    }
    printf("slowest %.3f %s %.2f %s\n", slowest.seconds, slowest.way, slowest.after, slowest.call);
    return status;
}
