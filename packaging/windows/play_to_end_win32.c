/*
 * play_to_end_win32.c - examples/play_to_end.c with Windows' own threading
 * instead of POSIX threads, for compilers without pthread.h (MSVC): it plays
 * one file or URL from start to end on the default audio device, then exits.
 *
 *   play_to_end_win32 FILE-OR-URL
 *
 * The end of the stream is reported on a thread of its own, so the main
 * thread waits on an event until that callback sets it.
 *
 *   MSVC:   cl /I include play_to_end_win32.c lib\velqoplayer.lib
 *   MinGW:  gcc -I include play_to_end_win32.c -L lib -lvelqoplayer
 */
#include <windows.h>

#include <stdio.h>

#include "velqo_player.h"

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
    SetEvent((HANDLE)user_data);
}

int main(int argc, char** argv)
{
    PlayerHandle player = 0;
    HANDLE ended;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE-OR-URL\n", argv[0]);
        return 2;
    }
    ended = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (ended == NULL || PlayerCreateHandle(&player) != PLAYER_OK) {
        fprintf(stderr, "%s: cannot create a player\n", argv[0]);
        return 1;
    }
    PlayerSetStateCallback(player, on_state, NULL);
    PlayerSetEosCallback(player, on_end_of_stream, ended);

    /* The path is UTF-8, or text in the ANSI code page as main's argv has it. */
    if (PlayerOpen(player, argv[1]) != PLAYER_OK) {
        fprintf(stderr, "%s: %s: cannot be opened\n", argv[0], argv[1]);
        PlayerDestroyHandle(player);
        return 1;
    }
    PlayerPlay(player);
    WaitForSingleObject(ended, INFINITE);

    PlayerClose(player);
    PlayerDestroyHandle(player);
    CloseHandle(ended);
    return 0;
}
