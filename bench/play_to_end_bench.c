/* play_to_end_bench - plays one source to its end through the public
 * interface, as a host would: time buffering 0, volume 128, then closes the
 * player as soon as the end-of-stream callback arrives. The audio driver is
 * whatever the environment selects (the benchmark uses SDL's disk driver
 * writing to /dev/null with no delay, so playback runs as fast as the
 * library can go).
 *
 *   play_to_end_bench FILE
 * Exits 0 when the end of the stream was reached, 1 otherwise. */
#include <pthread.h>
#include <stdio.h>

#include "velqo_player.h"

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_ended = PTHREAD_COND_INITIALIZER;
static int g_endOfStream = 0;

static void PLAYER_CALL OnEndOfStream(PlayerHandle handle, void* userData)
{
    (void)handle;
    (void)userData;
    pthread_mutex_lock(&g_mutex);
    g_endOfStream = 1;
    pthread_cond_signal(&g_ended);
    pthread_mutex_unlock(&g_mutex);
}

int main(int argc, char** argv)
{
    PlayerHandle player = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    if (PlayerCreateHandle(&player) != PLAYER_OK) {
        fprintf(stderr, "play_to_end_bench: no player\n");
        return 1;
    }
    PlayerSetTimeBuffering(player, 0);
    PlayerSetVolume(player, 128);
    PlayerSetEosCallback(player, &OnEndOfStream, NULL);
    if (PlayerOpen(player, argv[1]) != PLAYER_OK || PlayerPlay(player) != PLAYER_OK) {
        fprintf(stderr, "play_to_end_bench: cannot play %s\n", argv[1]);
        PlayerDestroyHandle(player);
        return 1;
    }
    pthread_mutex_lock(&g_mutex);
    while (!g_endOfStream) {
        pthread_cond_wait(&g_ended, &g_mutex);
    }
    pthread_mutex_unlock(&g_mutex);
    PlayerClose(player);
    PlayerDestroyHandle(player);
    return 0;
}
