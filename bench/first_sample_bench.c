/*
 * first_sample_bench URL PCMFILE [--buffer MS] [--reps N] - how long after
 * PlayerPlay the first samples reach the audio device.
 *
 * It plays URL (a file or a loopback HTTP URL) on SDL's disk driver, which
 * writes every device buffer to PCMFILE right after the device callback has
 * filled it and then waits one buffer's duration (SDL_DISKAUDIODELAY is
 * removed from the environment, so the driver keeps its real-time pace).
 * Each of N runs (default 5) creates a player, opens URL (the device opens
 * paused and writes silence), waits 0.2 s, notes how far PCMFILE has got,
 * calls PlayerPlay and then watches, on this thread, for:
 *   handed   the first play-time callback: the device thread has decoded the
 *            first frame and is placing it in the device buffer (muted: the
 *            first chunks after PlayerPlay are mixed silent);
 *   written  the first device buffer written after PlayerPlay;
 *   audible  the first non-zero byte in PCMFILE after the position at
 *            PlayerPlay, seen by reading the file every half millisecond; its
 *            offset in the device stream is given as stream milliseconds.
 * audible - handed is the start mute as played. Times are milliseconds from
 * the PlayerPlay call on the monotonic clock. The source must not begin with
 * silence. Time buffering is MS (default: the library's, 2000 ms).
 *
 * Output, one line per run, for bench/run-realtime to read:
 *   run open O handed H written W audible A stream S
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "velqo_player.h"

enum { kBytesPerFrame = 4, kRate = 44100 };

static long long g_handedNs = 0; /* first play-time callback, set once per run */

static long long NowNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void SleepNs(long nanoseconds)
{
    struct timespec span = {nanoseconds / 1000000000L, nanoseconds % 1000000000L};
    while (nanosleep(&span, &span) != 0) {
    }
}

static double Ms(long long fromNs, long long toNs)
{
    return toNs > 0 ? (double)(toNs - fromNs) / 1e6 : -1.0;
}

static void PLAYER_CALL OnPlayTime(PlayerHandle handle, int milliseconds, void* userData)
{
    (void)handle;
    (void)milliseconds;
    (void)userData;
    long long unset = 0;
    __atomic_compare_exchange_n(&g_handedNs, &unset, NowNs(), 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static off_t FileSize(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 ? info.st_size : 0;
}

/* One run; 0 when the source could not be played. */
static int MeasureOnce(const char* url, const char* pcmPath, int bufferMs)
{
    PlayerHandle player = 0;
    if (PlayerCreateHandle(&player) != PLAYER_OK) {
        return 0;
    }
    PlayerSetVolume(player, 128);
    PlayerSetTimeBuffering(player, bufferMs);
    PlayerSetPlayTimeCallback(player, &OnPlayTime, NULL);
    const long long openStart = NowNs();
    if (PlayerOpen(player, url) != PLAYER_OK) {
        fprintf(stderr, "first_sample_bench: cannot open %s\n", url);
        PlayerDestroyHandle(player);
        return 0;
    }
    const long long openEnd = NowNs();
    SleepNs(200000000L);
    const int fd = open(pcmPath, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "first_sample_bench: the disk driver wrote no %s\n", pcmPath);
        PlayerDestroyHandle(player);
        return 0;
    }
    const off_t atPlay = FileSize(fd);
    off_t scanned = atPlay;
    long long writtenNs = 0;
    long long audibleNs = 0;
    off_t audibleOffset = -1;
    __atomic_store_n(&g_handedNs, 0, __ATOMIC_SEQ_CST);
    const long long playStart = NowNs();
    PlayerPlay(player);
    while (audibleOffset < 0 && NowNs() - playStart < 10000000000LL) {
        unsigned char chunk[65536];
        const ssize_t got = pread(fd, chunk, sizeof chunk, scanned);
        if (got <= 0) {
            SleepNs(500000L);
            continue;
        }
        if (writtenNs == 0) {
            writtenNs = NowNs();
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != 0) {
                audibleNs = NowNs();
                audibleOffset = scanned + i;
                break;
            }
        }
        scanned += got;
    }
    close(fd);
    PlayerClose(player);
    PlayerDestroyHandle(player);
    const double streamMs =
        audibleOffset < 0 ? -1.0 : (double)((audibleOffset - atPlay) / kBytesPerFrame) * 1000.0 / kRate;
    printf("run open %.2f handed %.2f written %.2f audible %.2f stream %.2f\n", Ms(openStart, openEnd),
           Ms(playStart, __atomic_load_n(&g_handedNs, __ATOMIC_SEQ_CST)), Ms(playStart, writtenNs),
           Ms(playStart, audibleNs), streamMs);
    fflush(stdout);
    return audibleOffset >= 0;
}

int main(int argc, char** argv)
{
    int bufferMs = 2000;
    int reps = 5;
    if (argc < 3) {
        fprintf(stderr, "usage: first_sample_bench URL PCMFILE [--buffer MS] [--reps N]\n");
        return 2;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--buffer") == 0) {
            bufferMs = atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "--reps") == 0) {
            reps = atoi(argv[i + 1]);
        }
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", argv[2], 1);
    unsetenv("SDL_DISKAUDIODELAY");
    int failures = 0;
    for (int run = 0; run < reps; ++run) {
        failures += !MeasureOnce(argv[1], argv[2], bufferMs);
    }
    return failures == 0 ? 0 : 1;
}
