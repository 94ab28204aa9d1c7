/* play_to_end_bench - plays one source to its end through the public
 * interface, as a host would: volume 128, time buffering 0 unless asked
 * otherwise, then closes the player as soon as the end-of-stream callback
 * arrives. The main thread sleeps on a condition variable meanwhile, so the
 * only threads that wake are the library's and SDL's. The audio driver is
 * whatever the environment selects (the benchmarks use SDL's disk driver
 * writing to /dev/null with no delay, so that playback runs as fast as the
 * library can go, or the dummy driver for real time).
 *
 *   play_to_end_bench FILE [--preload KIB] [--buffer MS] [--for SECONDS]
 *                          [--volume 0..128] [--count-packets]
 *     --preload KIB    the preload limit (default: the library's, 1024)
 *     --buffer MS      the time buffering (default 0)
 *     --volume V       the player's volume (default 128; the library's own
 *                      default is 64)
 *     --for SECONDS    close after SECONDS of playing even if the end has
 *                      not come (then exit 0 all the same)
 *     --count-packets  print "packets N" on standard error at the end: how
 *                      many packets the read-time callback reported
 * Exits 0 when the end of the stream (or the --for limit) was reached, 1
 * otherwise. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velqo_player.h"

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_ended = PTHREAD_COND_INITIALIZER;
static int g_endOfStream = 0;
static long g_packetsRead = 0; /* counted on the reader thread */

static void PLAYER_CALL OnEndOfStream(PlayerHandle handle, void* userData)
{
    (void)handle;
    (void)userData;
    pthread_mutex_lock(&g_mutex);
    g_endOfStream = 1;
    pthread_cond_signal(&g_ended);
    pthread_mutex_unlock(&g_mutex);
}

static void PLAYER_CALL OnReadTime(PlayerHandle handle, int milliseconds, void* userData)
{
    (void)handle;
    (void)milliseconds;
    (void)userData;
    __atomic_fetch_add(&g_packetsRead, 1, __ATOMIC_RELAXED);
}

static int Usage(void)
{
    fprintf(stderr, "usage: play_to_end_bench FILE [--preload KIB] [--buffer MS] [--for SECONDS] "
                    "[--volume 0..128] [--count-packets]\n");
    return 2;
}

int main(int argc, char** argv)
{
    PlayerHandle player = 0;
    int preloadKib = -1;
    int bufferMs = 0;
    int volume = 128;
    double forSeconds = 0.0;
    int countPackets = 0;
    if (argc < 2) {
        return Usage();
    }
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--count-packets") == 0) {
            countPackets = 1;
        } else if (i + 1 < argc && strcmp(argv[i], "--preload") == 0) {
            preloadKib = atoi(argv[++i]);
        } else if (i + 1 < argc && strcmp(argv[i], "--buffer") == 0) {
            bufferMs = atoi(argv[++i]);
        } else if (i + 1 < argc && strcmp(argv[i], "--volume") == 0) {
            volume = atoi(argv[++i]);
        } else if (i + 1 < argc && strcmp(argv[i], "--for") == 0) {
            forSeconds = atof(argv[++i]);
        } else {
            return Usage();
        }
    }
    if (PlayerCreateHandle(&player) != PLAYER_OK) {
        fprintf(stderr, "play_to_end_bench: no player\n");
        return 1;
    }
    PlayerSetTimeBuffering(player, bufferMs);
    PlayerSetVolume(player, volume);
    if (preloadKib >= 0) {
        PlayerSetPreloadBufferSize(player, preloadKib);
    }
    PlayerSetEosCallback(player, &OnEndOfStream, NULL);
    if (countPackets) {
        PlayerSetReadTimeCallback(player, &OnReadTime, NULL);
    }
    if (PlayerOpen(player, argv[1]) != PLAYER_OK || PlayerPlay(player) != PLAYER_OK) {
        fprintf(stderr, "play_to_end_bench: cannot play %s\n", argv[1]);
        PlayerDestroyHandle(player);
        return 1;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += (time_t)forSeconds;
    deadline.tv_nsec += (long)((forSeconds - (double)(time_t)forSeconds) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&g_mutex);
    while (!g_endOfStream) {
        if (forSeconds <= 0.0) {
            pthread_cond_wait(&g_ended, &g_mutex);
        } else if (pthread_cond_timedwait(&g_ended, &g_mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    pthread_mutex_unlock(&g_mutex);
    PlayerClose(player);
    PlayerDestroyHandle(player);
    if (countPackets) {
        fprintf(stderr, "packets %ld\n", __atomic_load_n(&g_packetsRead, __ATOMIC_RELAXED));
    }
    return 0;
}
