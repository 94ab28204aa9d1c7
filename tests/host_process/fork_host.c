/*
 * fork_host FILE - a host that forks while the library holds a player in
 * each state (playing, paused, opened with the device open, stopped, and
 * closed), and whose children end the two ways a forked helper does: exit()
 * and exec. Each child must end at once (within 5 s) with its own status,
 * and the parent's player must go on as before: still in its state, still
 * playing where it played, and opening again after a close. Prints one
 * "ok"/"not ok" line per check; exit status 0 when all held. An alarm ends
 * the process (killed by SIGALRM) should the parent itself hang.
 */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "velqo_player.h"

static int g_failed = 0;

static void Check(int held, const char* what, const char* mode)
{
    printf("%s - %s (%s)\n", held ? "ok" : "not ok", what, mode);
    fflush(stdout);
    if (!held) {
        g_failed = 1;
    }
}

static void Sleep(long milliseconds)
{
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static int StateOf(PlayerHandle player)
{
    int state = -1;
    PlayerGetState(player, &state);
    return state;
}

/* True once the play time has passed milliseconds, within 10 s. */
static int PlayTimePasses(PlayerHandle player, int milliseconds)
{
    for (int tenths = 0; tenths < 100; ++tenths) {
        int now = 0;
        if (PlayerGetPlayTime(player, &now) == PLAYER_OK && now > milliseconds) {
            return 1;
        }
        Sleep(100);
    }
    return 0;
}

/* Forks a child that exits (how = 0) or execs "true" (how = 1); true when
 * it ended within 5 s with status 7 (exit) or 0 (exec). */
static int ChildEndsPromptly(int how)
{
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        return 0;
    }
    if (child == 0) {
        if (how == 1) {
            execlp("true", "true", (char*)NULL);
            _exit(9);
        }
        exit(7); /* the library's unload runs, as atexit handlers do */
    }
    for (int tenths = 0; tenths < 50; ++tenths) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == (how == 1 ? 0 : 7);
        }
        Sleep(100);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    alarm(120);
    static const char* const kModes[] = {"playing", "paused", "opened", "stopped", "closed"};
    PlayerHandle player = 0;
    if (PlayerCreateHandle(&player) != PLAYER_OK) {
        return 2;
    }
    for (size_t i = 0; i < sizeof kModes / sizeof kModes[0]; ++i) {
        const char* mode = kModes[i];
        Check(PlayerOpen(player, argv[1]) == PLAYER_OK, "opens", mode);
        int wanted = PLAYER_STATE_OPENED;
        if (strcmp(mode, "opened") != 0) {
            PlayerPlay(player);
            Check(PlayTimePasses(player, 0), "plays", mode);
            wanted = PLAYER_STATE_PLAYING;
        }
        if (strcmp(mode, "paused") == 0) {
            PlayerPause(player);
            wanted = PLAYER_STATE_PAUSED;
        } else if (strcmp(mode, "stopped") == 0) {
            PlayerStop(player);
            wanted = PLAYER_STATE_STOPPED;
        } else if (strcmp(mode, "closed") == 0) {
            PlayerClose(player);
            wanted = PLAYER_STATE_CLOSED;
        }
        int before = 0;
        PlayerGetPlayTime(player, &before);
        for (int round = 0; round < 3; ++round) {
            Check(ChildEndsPromptly(0), "a child that exits ends at once", mode);
            Check(ChildEndsPromptly(1), "a child that execs ends at once", mode);
        }
        Check(StateOf(player) == wanted, "the parent's player keeps its state", mode);
        if (wanted == PLAYER_STATE_PLAYING) {
            Check(PlayTimePasses(player, before), "the parent's player plays on", mode);
        }
        Check(PlayerClose(player) == PLAYER_OK, "closes", mode);
    }
    Check(PlayerDestroyHandle(player) == PLAYER_OK, "destroys", "end");
    return g_failed;
}
