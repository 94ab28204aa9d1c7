/*
 * first_audible_host FILE [STEPS [BUFFER_MS]] - the least a host of the
 * library does to play a file: create a player, set volume 128, STEPS of
 * start mute (default 0) and, when given, BUFFER_MS of time buffering, open
 * FILE, play it, sleep until the end of the stream. For
 * bench/run-first-audible, which times its exec to the first sound heard.
 * Exit status: 0 at the end of the stream, 1 on a failure.
 */
#include <stdlib.h>

#include <SDL2/SDL.h>

#include "velqo_player.h"

static SDL_sem* g_ended = NULL;

static void PLAYER_CALL OnEos(PlayerHandle handle, void* user)
{
    (void)handle;
    (void)user;
    SDL_SemPost(g_ended);
}

int main(int argc, char** argv)
{
    PlayerHandle player = 0;
    g_ended = SDL_CreateSemaphore(0);
    if (argc < 2 || g_ended == NULL || PlayerCreateHandle(&player) != PLAYER_OK) {
        return 1;
    }
    PlayerSetVolume(player, 128);
    PlayerSetStartMute(player, argc > 2 ? atoi(argv[2]) : 0);
    if (argc > 3) {
        PlayerSetTimeBuffering(player, atoi(argv[3]));
    }
    PlayerSetEosCallback(player, OnEos, NULL);
    if (PlayerOpen(player, argv[1]) != PLAYER_OK || PlayerPlay(player) != PLAYER_OK) {
        return 1;
    }
    SDL_SemWait(g_ended);
    PlayerDestroyHandle(player);
    return 0;
}
