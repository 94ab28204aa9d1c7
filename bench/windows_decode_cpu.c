/*
 * windows_decode_cpu.c - plays a file to its end with velqoplayer.dll and
 * prints the CPU time the process used (user + kernel, GetProcessTimes), for
 * bench/windows-decode-cpu. Run it on SDL's disk driver without pacing
 * (SDL_DISKAUDIODELAY=0), so that decoding is all the work there is.
 *
 * Usage: windows_decode_cpu DLL FILE
 * Prints "cpu_ms N"; exits non-zero when the file did not play.
 */
#include <windows.h>

#include <stdio.h>

#include "../tests/windows/player_functions.h"

static ULONGLONG Ticks(FILETIME time)
{
    return ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DLL FILE\n", argv[0]);
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    FnHandleOut create = AS(FnHandleOut, GetProcAddress(library, EXPORT_NAME(PlayerCreateHandle, 4)));
    FnHandleUrl open = AS(FnHandleUrl, GetProcAddress(library, EXPORT_NAME(PlayerOpen, 8)));
    FnHandle play = AS(FnHandle, GetProcAddress(library, EXPORT_NAME(PlayerPlay, 4)));
    FnHandle close = AS(FnHandle, GetProcAddress(library, EXPORT_NAME(PlayerClose, 4)));
    FnEosCallback setEos = AS(FnEosCallback, GetProcAddress(library, EXPORT_NAME(PlayerSetEosCallback, 12)));
    HANDLE ended = CreateEventA(NULL, TRUE, FALSE, NULL);
    PlayerHandle player = 0;
    create(&player);
    setEos(player, SetEventAtEnd, ended);
    if (open(player, argv[2]) != PLAYER_OK || play(player) != PLAYER_OK ||
        WaitForSingleObject(ended, 600000) != WAIT_OBJECT_0) {
        fprintf(stderr, "%s did not play to its end\n", argv[2]);
        return 1;
    }
    close(player);
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    printf("cpu_ms %llu\n", (Ticks(kernel) + Ticks(user)) / 10000);
    return 0;
}
