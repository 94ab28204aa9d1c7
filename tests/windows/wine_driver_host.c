/*
 * wine_driver_host.c - drives velqoplayer.dll on a real audio driver of SDL
 * (SDL_AUDIODRIVER=wasapi, directsound or winmm, chosen by the caller), the
 * way a Windows program does: LoadLibrary, GetProcAddress by exported name
 * (export_name.h), PLAYER_CALL calls and callbacks, FreeLibrary.
 *
 * Usage: wine_driver_host MODE DLL TONE_WAV [COUNT]
 *   tone      plays TONE_WAV to its end and closes the player as soon as the
 *             end of stream is reported; meanwhile a second player's open
 *             must fail and leave the first one playing. The caller records
 *             what reached the sound server and measures it.
 *   unload    COUNT times: loads the DLL, plays TONE_WAV, unloads the DLL
 *             while it plays. FreeLibrary must return within a second, the
 *             player report stopped and closed, and no thread be left in the
 *             unloaded image.
 *   exit      plays TONE_WAV and returns from main with the player playing
 *             and the DLL loaded: the process must still end normally.
 *   noserver  with no sound server to be had, PlayerOpen must fail with
 *             PLAYER_ERR_MEDIA, and nothing may hang.
 *
 * Prints one line per check and ends with "N passed, N failed"; the exit
 * status is 0 only when every check passed.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "export_name.h"
#include "velqo_player.h"

/* ---------------------------------------------------------------- checks */

static int g_passed;
static int g_failed;

static void Check(int ok, const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
    }
    printf("%s %s\n", ok ? "ok  " : "FAIL", line);
    fflush(stdout);
}

static int Finish(void)
{
    printf("%d passed, %d failed\n", g_passed, g_failed);
    fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}

static double NowMs(void)
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

/* --------------------------------------------------------------- library */

typedef int(PLAYER_CALL* FnHandleOut)(PlayerHandle*);
typedef int(PLAYER_CALL* FnHandle)(PlayerHandle);
typedef int(PLAYER_CALL* FnHandleUrl)(PlayerHandle, const char*);
typedef int(PLAYER_CALL* FnHandleInt)(PlayerHandle, int);
typedef int(PLAYER_CALL* FnHandleIntOut)(PlayerHandle, int*);
typedef int(PLAYER_CALL* FnEosCallback)(PlayerHandle, PlayerEosCallback, void*);
typedef int(PLAYER_CALL* FnStateCallback)(PlayerHandle, PlayerStateCallback, void*);

static struct {
    HMODULE module;
    FnHandleOut create;
    FnHandle destroy;
    FnHandleUrl open;
    FnHandle close;
    FnHandle play;
    FnHandleInt setVolume;
    FnHandleIntOut getPlayTime;
    FnHandleIntOut getState;
    FnEosCallback setEosCallback;
    FnStateCallback setStateCallback;
} g_lib;

/* FARPROC to a typed pointer without a function-cast warning. */
#define AS(type, proc) ((type)(void (*)(void))(proc))

static int LoadPlayerLibrary(const char* path)
{
    memset(&g_lib, 0, sizeof g_lib);
    g_lib.module = LoadLibraryA(path);
    if (g_lib.module == NULL) {
        return 0;
    }
    g_lib.create = AS(FnHandleOut, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerCreateHandle, 4)));
    g_lib.destroy = AS(FnHandle, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerDestroyHandle, 4)));
    g_lib.open = AS(FnHandleUrl, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerOpen, 8)));
    g_lib.close = AS(FnHandle, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerClose, 4)));
    g_lib.play = AS(FnHandle, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerPlay, 4)));
    g_lib.setVolume = AS(FnHandleInt, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerSetVolume, 8)));
    g_lib.getPlayTime = AS(FnHandleIntOut, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerGetPlayTime, 8)));
    g_lib.getState = AS(FnHandleIntOut, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerGetState, 8)));
    g_lib.setEosCallback =
        AS(FnEosCallback, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerSetEosCallback, 12)));
    g_lib.setStateCallback =
        AS(FnStateCallback, GetProcAddress(g_lib.module, EXPORT_NAME(PlayerSetStateCallback, 12)));
    return g_lib.create && g_lib.destroy && g_lib.open && g_lib.close && g_lib.play && g_lib.setVolume &&
           g_lib.getPlayTime && g_lib.getState && g_lib.setEosCallback && g_lib.setStateCallback;
}

/* ------------------------------------------------------------- callbacks */

/* The states the state callback reported, as text ("1 2 4 0"), and the end
 * of stream. The callbacks run on the library's threads. */
static CRITICAL_SECTION g_eventsLock;
static char g_states[256];
static HANDLE g_eosEvent;
static volatile LONG g_eosThread;

static void PLAYER_CALL OnState(PlayerHandle handle, int state, void* userData)
{
    char item[16];
    (void)handle;
    (void)userData;
    EnterCriticalSection(&g_eventsLock);
    snprintf(item, sizeof item, "%s%d", g_states[0] ? " " : "", state);
    strncat(g_states, item, sizeof g_states - strlen(g_states) - 1);
    LeaveCriticalSection(&g_eventsLock);
}

static void PLAYER_CALL OnEos(PlayerHandle handle, void* userData)
{
    (void)handle;
    (void)userData;
    InterlockedExchange(&g_eosThread, (LONG)GetCurrentThreadId());
    SetEvent(g_eosEvent);
}

static void ClearStates(void)
{
    EnterCriticalSection(&g_eventsLock);
    g_states[0] = '\0';
    LeaveCriticalSection(&g_eventsLock);
}

static int PlayTime(PlayerHandle player)
{
    int ms = -1;
    if (g_lib.getPlayTime(player, &ms) != PLAYER_OK) {
        return -1;
    }
    return ms;
}

static int State(PlayerHandle player)
{
    int state = -1;
    g_lib.getState(player, &state);
    return state;
}

/* Waits until the player's play time has reached ms; false after a generous
 * deadline. */
static int WaitForPlayTime(PlayerHandle player, int ms)
{
    const double deadline = NowMs() + 15000.0;
    while (PlayTime(player) < ms) {
        if (NowMs() > deadline) {
            return 0;
        }
        Sleep(10);
    }
    return 1;
}

/* A player with the callbacks set, opened on path and playing. */
static PlayerHandle StartPlaying(const char* path)
{
    PlayerHandle player = NULL;
    int result = g_lib.create(&player);
    if (result != PLAYER_OK) {
        Check(0, "PlayerCreateHandle: %d", result);
        return NULL;
    }
    g_lib.setVolume(player, 128);
    g_lib.setStateCallback(player, OnState, NULL);
    g_lib.setEosCallback(player, OnEos, NULL);
    result = g_lib.open(player, path);
    if (result == PLAYER_OK) {
        result = g_lib.play(player);
    }
    if (result != PLAYER_OK) {
        Check(0, "PlayerOpen and PlayerPlay of %s: %d", path, result);
        g_lib.destroy(player);
        return NULL;
    }
    return player;
}

/* ------------------------------------------------------------------ tone */

static int PlayTone(const char* dllPath, const char* tonePath)
{
    Check(LoadPlayerLibrary(dllPath), "LoadLibrary and look-ups");
    if (g_failed) {
        return Finish();
    }
    const double started = NowMs();
    PlayerHandle player = StartPlaying(tonePath);
    if (player == NULL) {
        return Finish();
    }
    Check(WaitForPlayTime(player, 500), "the first player plays (play time %d ms)", PlayTime(player));

    /* A second player cannot have the device: its open fails, and the first
     * one goes on playing. */
    PlayerHandle second = NULL;
    Check(g_lib.create(&second) == PLAYER_OK, "PlayerCreateHandle for a second player");
    const int secondOpen = g_lib.open(second, tonePath);
    Check(secondOpen == PLAYER_ERR_MEDIA, "the second player's open fails with PLAYER_ERR_MEDIA (%d)",
          secondOpen);
    Check(g_lib.destroy(second) == PLAYER_OK, "the second player destroyed");
    const int before = PlayTime(player);
    Sleep(300);
    const int after = PlayTime(player);
    Check(State(player) == PLAYER_STATE_PLAYING && after > before,
          "the first player still plays (state %d, play time %d -> %d ms)", State(player), before, after);

    /* The host closes the player as soon as it hears of the end. */
    const int ended = WaitForSingleObject(g_eosEvent, 30000) == WAIT_OBJECT_0;
    const double endedAt = NowMs();
    Check(ended, "end of stream reported");
    const int closed = g_lib.close(player);
    Check(closed == PLAYER_OK, "PlayerClose right at the end of stream (%d)", closed);
    printf("     end of stream reported %.0f ms after the start of playing\n", endedAt - started);
    Check(g_lib.destroy(player) == PLAYER_OK, "PlayerDestroyHandle");
    Check(FreeLibrary(g_lib.module) != 0, "FreeLibrary");
    return Finish();
}

/* ---------------------------------------------------------------- unload */

typedef LONG(NTAPI* NtQueryInformationThreadProc)(HANDLE, int, PVOID, ULONG, PULONG);
enum { kThreadQuerySetWin32StartAddress = 9 };

/* Counts the threads of this process; with a range, counts instead those that
 * started in [begin, end) or whose instruction pointer lies there. */
static int CountThreads(ULONG_PTR begin, ULONG_PTR end)
{
    static NtQueryInformationThreadProc query;
    if (query == NULL) {
        query = (NtQueryInformationThreadProc)(void (*)(void))GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                                             "NtQueryInformationThread");
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
            continue;
        }
        if (begin == end) {
            ++count;
            continue;
        }
        if (entry.th32ThreadID == GetCurrentThreadId()) {
            continue;
        }
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT,
                                   FALSE, entry.th32ThreadID);
        if (thread == NULL) {
            continue; /* ended meanwhile */
        }
        ULONG_PTR start = 0;
        int inside = 0;
        if (query != NULL &&
            query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, NULL) == 0) {
            inside = start >= begin && start < end;
        }
        if (SuspendThread(thread) != (DWORD)-1) {
            CONTEXT context;
            memset(&context, 0, sizeof context);
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(thread, &context)) {
#ifdef _WIN64
                const ULONG_PTR at = context.Rip;
#else
                const ULONG_PTR at = context.Eip;
#endif
                inside = inside || (at >= begin && at < end);
            }
            ResumeThread(thread);
        }
        CloseHandle(thread);
        count += inside;
    }
    CloseHandle(snapshot);
    return count;
}

/* The threads that started in or run code of [begin, end), once the threads
 * that were just leaving it have had a generous while to end. */
static int ThreadsLeftIn(ULONG_PTR begin, ULONG_PTR end)
{
    const double deadline = NowMs() + 3000.0;
    int left;
    while ((left = CountThreads(begin, end)) > 0 && NowMs() < deadline) {
        Sleep(20);
    }
    return left;
}

/* The process's thread count once the threads that end after an unload have
 * ended: the lowest count seen over a while. */
static int SettledThreadCount(void)
{
    int lowest = CountThreads(0, 0);
    for (int i = 0; i < 15; ++i) {
        Sleep(100);
        const int count = CountThreads(0, 0);
        if (count >= 0 && count < lowest) {
            lowest = count;
        }
    }
    return lowest;
}

static int UnloadWhilePlaying(const char* dllPath, const char* tonePath, int rounds)
{
    int baseline = -1;
    int failedRounds = 0;
    double slowest = 0.0;
    for (int round = 1; round <= rounds; ++round) {
        const int failedBefore = g_failed;
        if (!LoadPlayerLibrary(dllPath)) {
            Check(0, "round %d: LoadLibrary and look-ups", round);
            break;
        }
        PlayerHandle player = StartPlaying(tonePath);
        if (player == NULL || !WaitForPlayTime(player, 200)) {
            Check(0, "round %d: playing before the unload", round);
            break;
        }
        const ULONG_PTR base = (ULONG_PTR)g_lib.module;
        const IMAGE_NT_HEADERS* headers =
            (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
        const ULONG_PTR end = base + headers->OptionalHeader.SizeOfImage;
        ClearStates();

        const double before = NowMs();
        const BOOL freed = FreeLibrary(g_lib.module);
        const double took = NowMs() - before;
        if (took > slowest) {
            slowest = took;
        }
        const int verbose = round == 1 || round == rounds;
        if (!freed || took > 1000.0 || verbose) {
            Check(freed && took <= 1000.0, "round %d: FreeLibrary while playing returns within 1 s (%.0f ms)",
                  round, took);
        }
        char states[sizeof g_states];
        EnterCriticalSection(&g_eventsLock);
        strcpy(states, g_states);
        LeaveCriticalSection(&g_eventsLock);
        if (strcmp(states, "4 0") != 0 || verbose) {
            Check(strcmp(states, "4 0") == 0, "round %d: the unload reports stopped and closed (\"%s\")",
                  round, states);
        }
        MEMORY_BASIC_INFORMATION region;
        const int unmapped = GetModuleHandleA("velqoplayer.dll") == NULL &&
                             (VirtualQuery((void*)base, &region, sizeof region) == 0 ||
                              region.State == MEM_FREE || region.AllocationBase != (void*)base);
        if (!unmapped || verbose) {
            Check(unmapped, "round %d: the DLL's image is unmapped", round);
        }
        const int left = ThreadsLeftIn(base, end);
        if (left != 0 || verbose) {
            Check(left == 0, "round %d: no thread left in the unloaded image (%d)", round, left);
        }
        if (round == 1) {
            baseline = SettledThreadCount();
        }
        if (g_failed != failedBefore) {
            ++failedRounds;
        }
    }
    const int settled = SettledThreadCount();
    Check(baseline >= 0 && settled <= baseline,
          "no thread piles up: %d threads after round 1, %d after round %d", baseline, settled, rounds);
    Check(failedRounds == 0, "%d rounds of load, play, unload while playing (slowest unload %.0f ms)", rounds,
          slowest);
    return Finish();
}

/* ------------------------------------------------------------ exit, none */

static int ExitWhilePlaying(const char* dllPath, const char* tonePath)
{
    Check(LoadPlayerLibrary(dllPath), "LoadLibrary and look-ups");
    if (g_failed == 0) {
        PlayerHandle player = StartPlaying(tonePath);
        Check(player != NULL && WaitForPlayTime(player, 200), "playing, then the process ends");
    }
    return Finish();
}

static int OpenWithoutServer(const char* dllPath, const char* tonePath)
{
    Check(LoadPlayerLibrary(dllPath), "LoadLibrary and look-ups");
    if (g_failed) {
        return Finish();
    }
    PlayerHandle player = NULL;
    Check(g_lib.create(&player) == PLAYER_OK, "PlayerCreateHandle");
    const double before = NowMs();
    const int result = g_lib.open(player, tonePath);
    Check(result == PLAYER_ERR_MEDIA,
          "PlayerOpen without a sound server fails with PLAYER_ERR_MEDIA (%d, %.0f ms)", result,
          NowMs() - before);
    Check(State(player) == PLAYER_STATE_CLOSED, "the player stays closed");
    Check(g_lib.destroy(player) == PLAYER_OK, "PlayerDestroyHandle");
    Check(FreeLibrary(g_lib.module) != 0, "FreeLibrary");
    return Finish();
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s tone|unload|exit|noserver DLL TONE_WAV [COUNT]\n", argv[0]);
        return 2;
    }
    InitializeCriticalSection(&g_eventsLock);
    g_eosEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    const char* mode = argv[1];
    if (strcmp(mode, "tone") == 0) {
        return PlayTone(argv[2], argv[3]);
    }
    if (strcmp(mode, "unload") == 0) {
        return UnloadWhilePlaying(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 20);
    }
    if (strcmp(mode, "exit") == 0) {
        return ExitWhilePlaying(argv[2], argv[3]);
    }
    if (strcmp(mode, "noserver") == 0) {
        return OpenWithoutServer(argv[2], argv[3]);
    }
    fprintf(stderr, "%s: unknown mode %s\n", argv[0], mode);
    return 2;
}
