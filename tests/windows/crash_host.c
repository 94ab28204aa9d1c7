/*
 * crash_host.c - makes velqoplayer.dll crash on purpose, for the check that
 * its PDB symbolizes a crash (tests/windows/check-pdb).
 *
 *   crash_host.exe DLL
 *
 * Loads DLL, makes a player and asks for its volume through an address that
 * no page backs, so the DLL faults while it writes the answer. The unhandled
 * exception filter prints the fault's place in the DLL as
 *   "fault rva 0xRVA in velqoplayer.dll"
 * (the address less the DLL's load address, which is what a symbolizer
 * looks up in the PDB), then lets the exception go on to Wine's debugger,
 * which prints its own backtrace. Prints "no fault" and exits with 1 if the
 * call returns.
 */
#include <stdint.h>
#include <stdio.h>

#include <windows.h>

#include "export_name.h"
#include "velqo_player.h"

typedef int(PLAYER_CALL* FnCreate)(PlayerHandle*);
typedef int(PLAYER_CALL* FnGetVolume)(PlayerHandle, int*);

static HMODULE g_library;

static LONG WINAPI PrintFault(EXCEPTION_POINTERS* exception)
{
    const uintptr_t address = (uintptr_t)exception->ExceptionRecord->ExceptionAddress;
    const uintptr_t base = (uintptr_t)g_library;
    printf("exception 0x%08lx at 0x%p\n", (unsigned long)exception->ExceptionRecord->ExceptionCode,
           exception->ExceptionRecord->ExceptionAddress);
    printf("fault rva 0x%lx in velqoplayer.dll\n", (unsigned long)(address - base));
    fflush(stdout);
    return EXCEPTION_CONTINUE_SEARCH;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: crash_host.exe DLL\n");
        return 2;
    }
    g_library = LoadLibraryA(argv[1]);
    if (g_library == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    /* FARPROC to a typed pointer without a function-cast warning. */
    const FnCreate create =
        (FnCreate)(void (*)(void))GetProcAddress(g_library, EXPORT_NAME(PlayerCreateHandle, 4));
    const FnGetVolume getVolume =
        (FnGetVolume)(void (*)(void))GetProcAddress(g_library, EXPORT_NAME(PlayerGetVolume, 8));
    PlayerHandle player = NULL;
    if (create == NULL || getVolume == NULL || create(&player) != PLAYER_OK) {
        fprintf(stderr, "cannot make a player\n");
        return 2;
    }
    SetUnhandledExceptionFilter(PrintFault);
    /* The first page is never mapped. */
    getVolume(player, (int*)(uintptr_t)8);
    printf("no fault\n");
    return 1;
}
