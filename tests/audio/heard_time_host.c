/* heard_time_host SOURCE: plays SOURCE with no start mute at volume 128 and
 * prints, every 2 ms until the end of the stream, the monotonic clock in
 * microseconds and the heard time in milliseconds (of the calls that took
 * less than a millisecond):
 *   HEARD <clock-us> <heard-ms>
 * The clock is CLOCK_MONOTONIC, the one a recorder on the same machine
 * stamps its data with. Exits 0 at the end of the stream, 1 on an error. */
#include <stdio.h>
#include <time.h>

#include "velqo_player.h"

static volatile int g_ended = 0;

static void PLAYER_CALL OnEos(PlayerHandle handle, void* user)
{
    (void)handle;
    (void)user;
    g_ended = 1;
}

static long long ClockUs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

int main(int argc, char** argv)
{
    PlayerHandle player = 0;
    if (argc != 2 || PlayerCreateHandle(&player) != PLAYER_OK) {
        return 1;
    }
    PlayerSetVolume(player, 128);
    PlayerSetStartMute(player, 0);
    PlayerSetEosCallback(player, OnEos, 0);
    if (PlayerOpen(player, argv[1]) != PLAYER_OK || PlayerPlay(player) != PLAYER_OK) {
        return 1;
    }
    const struct timespec pause = {0, 2000000};
    while (!g_ended) {
        int heard = 0;
        const long long before = ClockUs();
        const int result = PlayerGetHeardTime(player, &heard);
        const long long after = ClockUs();
        /* A call that a busy machine held back has no one moment. */
        if (result == PLAYER_OK && after - before < 1000) {
            printf("HEARD %lld %d\n", (before + after) / 2, heard);
        }
        nanosleep(&pause, 0);
    }
    PlayerDestroyHandle(player);
    return 0;
}
