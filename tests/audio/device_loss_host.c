/*
 * device_loss_host.c - plays a file on the default device while its sound
 * server goes away, and prints what the host can see meanwhile.
 *
 *   device_loss_host FILE SERVER_PID_FILE returns|stays-away [RESTART_COMMAND]
 *
 * 1.5 s into the file it kills the sound server whose PID the file names
 * (SIGKILL), then samples the state and the play time for 1.5 s.
 * "returns": it runs RESTART_COMMAND (which starts a new server on the same
 * socket) and waits for the end of the stream. "stays-away": it stops,
 * closes and destroys the player, each timed, then opens the file again with
 * a new player. Every line it prints is "key value...", for the script.
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "host_support.h"
#include "velqo_player.h"

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static int g_ends = 0;
static char g_states[64];

static void PLAYER_CALL on_state(PlayerHandle player, int state, void* user_data)
{
    (void)player;
    (void)user_data;
    pthread_mutex_lock(&g_lock);
    size_t used = strlen(g_states);
    if (used + 2 < sizeof g_states) {
        g_states[used] = (char)('0' + state);
        g_states[used + 1] = '\0';
    }
    pthread_mutex_unlock(&g_lock);
}

static void PLAYER_CALL on_end(PlayerHandle player, void* user_data)
{
    (void)player;
    (void)user_data;
    pthread_mutex_lock(&g_lock);
    ++g_ends;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
}

static int play_time(PlayerHandle player)
{
    int milliseconds = -1;
    PlayerGetPlayTime(player, &milliseconds);
    return milliseconds;
}

static int state_of(PlayerHandle player)
{
    int state = -1;
    PlayerGetState(player, &state);
    return state;
}

static int kill_server(const char* pid_file)
{
    const pid_t pid = server_pid(pid_file);
    return pid > 0 ? kill(pid, SIGKILL) : -1;
}

/* Waits up to limit seconds for the end of the stream. */
static int wait_for_end(double limit)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += (time_t)limit;
    pthread_mutex_lock(&g_lock);
    while (g_ends == 0) {
        if (pthread_cond_timedwait(&g_changed, &g_lock, &deadline) != 0) {
            break;
        }
    }
    const int ends = g_ends;
    pthread_mutex_unlock(&g_lock);
    return ends;
}

int main(int argc, char** argv)
{
    if (argc < 4 || (strcmp(argv[3], "returns") == 0 && argc < 5)) {
        fprintf(stderr, "usage: %s FILE SERVER_PID_FILE returns|stays-away [RESTART_COMMAND]\n", argv[0]);
        return 2;
    }
    const char* file = argv[1];
    const int returns = strcmp(argv[3], "returns") == 0;
    PlayerHandle player = NULL;
    PlayerCreateHandle(&player);
    PlayerSetVolume(player, 128);
    PlayerSetStateCallback(player, on_state, NULL);
    PlayerSetEosCallback(player, on_end, NULL);
    if (PlayerOpen(player, file) != PLAYER_OK || PlayerPlay(player) != PLAYER_OK) {
        printf("open failed\n");
        return 1;
    }
    /* Some of the file is heard first: 1.5 s of it, the muted start included
     * (a sound server may take a moment to start playing). */
    const double started = now_seconds();
    while (play_time(player) < 1500 && now_seconds() - started < 10.0) {
        sleep_seconds(0.01);
    }
    printf("killed %d at %d ms\n", kill_server(argv[2]), play_time(player));
    fflush(stdout);
    /* What the host sees while nothing can be heard. */
    for (int sample = 0; sample < 6; ++sample) {
        sleep_seconds(0.25);
        printf("away state %d time %d\n", state_of(player), play_time(player));
    }
    if (returns) {
        const int before = play_time(player);
        if (system(argv[4]) != 0) {
            printf("restart failed\n");
            return 1;
        }
        const double back = now_seconds();
        while (play_time(player) == before && now_seconds() - back < 10.0) {
            sleep_seconds(0.005);
        }
        printf("moving again after %.3f s\n", now_seconds() - back);
        int total = 0;
        PlayerGetTotalTime(player, &total);
        printf("ends %d\n", wait_for_end((double)(total - before) / 1000.0 + 5.0));
        sleep_seconds(0.5);
        printf("ends later %d\n", g_ends);
        PlayerDestroyHandle(player);
    } else {
        static const char* const names[] = {"stop", "close", "destroy"};
        for (int step = 0; step < 3; ++step) {
            const double start = now_seconds();
            const int result = step == 0   ? PlayerStop(player)
                               : step == 1 ? PlayerClose(player)
                                           : PlayerDestroyHandle(player);
            printf("%s %d in %.3f s\n", names[step], result, now_seconds() - start);
        }
        PlayerHandle again = NULL;
        PlayerCreateHandle(&again);
        const double start = now_seconds();
        const int opened = PlayerOpen(again, file);
        printf("reopen %d in %.3f s state %d\n", opened, now_seconds() - start, state_of(again));
        PlayerDestroyHandle(again);
    }
    pthread_mutex_lock(&g_lock);
    printf("states %s\n", g_states);
    pthread_mutex_unlock(&g_lock);
    return 0;
}
