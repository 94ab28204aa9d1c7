/*
 * https_host.c - opens a URL with velqoplayer.dll and either plays it to
 * its end or expects the open to be refused: for the HTTPS checks, where
 * the server's certificate decides which.
 *
 * Usage: https_host DLL URL plays|streams|refused [TIMEOUT_SECONDS]
 *   plays    PlayerOpenWithTimeout succeeds, the stream plays to its end
 *            (the end of stream is reported), and its total time is known
 *   streams  the same for a stream without a length, whose total time is
 *            not checked
 *   refused  PlayerOpenWithTimeout answers PLAYER_ERR_MEDIA
 * TIMEOUT_SECONDS is the open's time-out (default 10); the end of stream is
 * waited for 60 s. Prints the milliseconds from PlayerPlay to the end.
 * Prints one line per check and ends with "N passed, N failed"; the exit
 * status is 0 only when every check passed.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "player_functions.h"

static int g_passed;
static int g_failed;

static void Check(int ok, const char* what, int value)
{
    ++*(ok ? &g_passed : &g_failed);
    printf("%s %s (%d)\n", ok ? "ok  " : "FAIL", what, value);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    if ((argc != 4 && argc != 5) || (strcmp(argv[3], "plays") != 0 && strcmp(argv[3], "streams") != 0 &&
                                     strcmp(argv[3], "refused") != 0)) {
        fprintf(stderr, "usage: %s DLL URL plays|streams|refused [TIMEOUT_SECONDS]\n", argv[0]);
        return 2;
    }
    const int shouldPlay = strcmp(argv[3], "refused") != 0;
    const int lengthKnown = strcmp(argv[3], "plays") == 0;
    const int timeoutSeconds = argc == 5 ? atoi(argv[4]) : 10;
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        Check(0, "LoadLibrary", (int)GetLastError());
        return 1;
    }
    FnHandleOut create = AS(FnHandleOut, GetProcAddress(library, EXPORT_NAME(PlayerCreateHandle, 4)));
    FnHandle destroy = AS(FnHandle, GetProcAddress(library, EXPORT_NAME(PlayerDestroyHandle, 4)));
    FnHandleUrlInt open = AS(FnHandleUrlInt, GetProcAddress(library, EXPORT_NAME(PlayerOpenWithTimeout, 12)));
    FnHandle play = AS(FnHandle, GetProcAddress(library, EXPORT_NAME(PlayerPlay, 4)));
    FnHandle close = AS(FnHandle, GetProcAddress(library, EXPORT_NAME(PlayerClose, 4)));
    FnHandleIntOut totalTime =
        AS(FnHandleIntOut, GetProcAddress(library, EXPORT_NAME(PlayerGetTotalTime, 8)));
    FnEosCallback setEos = AS(FnEosCallback, GetProcAddress(library, EXPORT_NAME(PlayerSetEosCallback, 12)));
    HANDLE ended = CreateEventA(NULL, TRUE, FALSE, NULL);

    PlayerHandle player = 0;
    create(&player);
    setEos(player, SetEventAtEnd, ended);
    const int opened = open(player, argv[2], timeoutSeconds);
    if (shouldPlay) {
        Check(opened == PLAYER_OK, "PlayerOpenWithTimeout", opened);
        int total = -1;
        totalTime(player, &total);
        if (lengthKnown)
            Check(total > 0, "total time known (ms)", total);
        Check(play(player) == PLAYER_OK, "PlayerPlay", 0);
        const DWORD playedAt = GetTickCount();
        Check(WaitForSingleObject(ended, 60000) == WAIT_OBJECT_0, "played to the end of stream", 0);
        printf("from PlayerPlay to the end: %lu ms\n", (unsigned long)(GetTickCount() - playedAt));
    } else {
        Check(opened == PLAYER_ERR_MEDIA, "PlayerOpenWithTimeout refused", opened);
    }
    close(player);
    destroy(player);
    FreeLibrary(library);
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
