/*
 * play_to_end_win32.c - examples/play_to_end.c with Windows' own threading
 * instead of POSIX threads, for compilers without pthread.h (MSVC): it plays
 * one file or URL from start to end on the default audio device, then exits.
 *
 *   play_to_end_win32 FILE-OR-URL
 *
 * The end of the stream is reported on a thread of its own, so the main
 * thread waits on an event until that callback sets it. The file name is
 * taken from the UTF-16 command line and handed on in UTF-8, so a file opens
 * whatever characters its name has (main's argv has only the ANSI code
 * page's).
 *
 *   MSVC:   cl /I include play_to_end_win32.c x64\velqoplayer.lib
 *   MinGW:  gcc -I include play_to_end_win32.c x64\libvelqoplayer.dll.a
 * (x86\ for a 32-bit program.)
 */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#endif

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

/* The UTF-8 form of a UTF-16 string, in memory the caller frees; NULL when
 * there is no memory. */
static char* utf8_of(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* utf8 = size > 0 ? malloc((size_t)size) : NULL;
    if (utf8 != NULL) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL);
    }
    return utf8;
}

int main(void)
{
    PlayerHandle player = 0;
    HANDLE ended;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    char* source;
    if (argv == NULL || argc != 2) {
        fprintf(stderr, "usage: play_to_end_win32 FILE-OR-URL\n");
        return 2;
    }
    source = utf8_of(argv[1]);
    ended = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (source == NULL || ended == NULL || PlayerCreateHandle(&player) != PLAYER_OK) {
        fprintf(stderr, "play_to_end_win32: cannot create a player\n");
        return 1;
    }
    PlayerSetStateCallback(player, on_state, NULL);
    PlayerSetEosCallback(player, on_end_of_stream, ended);

    if (PlayerOpen(player, source) != PLAYER_OK) {
        /* The console shows UTF-16 as it is. */
        fwprintf(stderr, L"play_to_end_win32: %ls: cannot be opened\n", argv[1]);
        PlayerDestroyHandle(player);
        return 1;
    }
    PlayerPlay(player);
    WaitForSingleObject(ended, INFINITE);

    PlayerClose(player);
    PlayerDestroyHandle(player);
    CloseHandle(ended);
    free(source);
    LocalFree(argv);
    return 0;
}
