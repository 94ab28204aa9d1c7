/*
 * play_to_end.c - the smallest complete host of VelqoPlayerLib: it plays one
 * file or URL from start to end on the default audio device, then exits.
 *
 *   play_to_end FILE-OR-URL [VOLUME]
 *
 * VOLUME is 0 to 128; 128, when not given, plays the samples unchanged (a
 * new player's own default is 64, half the level).
 * The end of the stream is reported on a thread of its own, so the main
 * thread sleeps on a condition variable until that callback wakes it.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "velqo_player.h"

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_ended_changed = PTHREAD_COND_INITIALIZER;
static int g_ended = 0;

static const char* state_name(int state)
{
    switch (state) {
    case PLAYER_STATE_CLOSED:
        return "closed";
    case PLAYER_STATE_OPENED:
        return "opened";
    case PLAYER_STATE_PLAYING:
        return "playing";
    case PLAYER_STATE_PAUSED:
        return "paused";
    case PLAYER_STATE_STOPPED:
        return "stopped";
    default:
        return "?";
    }
}

/* Runs on the thread whose call changed the state, or on the audio device's
 * thread when the end of the stream stops the player. */
static void PLAYER_CALL on_state(PlayerHandle player, int state, void* user_data)
{
    (void)player;
    (void)user_data;
    printf("state: %s\n", state_name(state));
    fflush(stdout);
}

/* Runs on a short-lived thread of its own, after the state callback has
 * reported "stopped". */
static void PLAYER_CALL on_end_of_stream(PlayerHandle player, void* user_data)
{
    (void)player;
    (void)user_data;
    pthread_mutex_lock(&g_lock);
    g_ended = 1;
    pthread_cond_signal(&g_ended_changed);
    pthread_mutex_unlock(&g_lock);
}

int main(int argc, char** argv)
{
    PlayerHandle player = 0;
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s FILE-OR-URL [VOLUME]\n", argv[0]);
        return 2;
    }
    if (PlayerCreateHandle(&player) != PLAYER_OK) {
        fprintf(stderr, "%s: cannot create a player\n", argv[0]);
        return 1;
    }
    PlayerSetStateCallback(player, on_state, NULL);
    PlayerSetEosCallback(player, on_end_of_stream, NULL);
    PlayerSetVolume(player, argc == 3 ? atoi(argv[2]) : 128);

    if (PlayerOpen(player, argv[1]) != PLAYER_OK) {
        fprintf(stderr, "%s: %s: cannot be opened\n", argv[0], argv[1]);
        PlayerDestroyHandle(player);
        return 1;
    }
    PlayerPlay(player);

    pthread_mutex_lock(&g_lock);
    while (!g_ended)
        pthread_cond_wait(&g_ended_changed, &g_lock);
    pthread_mutex_unlock(&g_lock);

    PlayerClose(player);
    PlayerDestroyHandle(player);
    return 0;
}
