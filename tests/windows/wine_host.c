/*
 * wine_host.c - drives velqoplayer.dll the way a Windows program does:
 * LoadLibrary, GetProcAddress by exported name (decorated on 32-bit Windows,
 * plain on 64-bit) and by ordinal, calls through PLAYER_CALL pointers with
 * PLAYER_CALL callbacks (__stdcall on 32-bit), FreeLibrary. Built for each
 * architecture from this one source.
 *
 * Usage: wine_host DLL PACED_WAV NOISE_WAV DISK_OUTPUT
 *        wine_host --exit-while-playing DLL PACED_WAV DISK_OUTPUT
 *   PACED_WAV    a WAV long enough to be still playing while the checks run
 *                (played by the disk driver with a pause between buffers)
 *   NOISE_WAV    s16 stereo 44100 Hz WAV of distinct noise on each channel,
 *                compared sample for sample with what the device gets
 *   DISK_OUTPUT  file for SDL's disk audio driver
 * SDL_AUDIODRIVER=disk must be set by the caller; this program sets
 * SDL_DISKAUDIOFILE and SDL_DISKAUDIODELAY before each open. VELQO_VERSION,
 * when set, is the version the DLL's version resource must give.
 *
 * Besides the interface itself it checks the version resource (read with
 * GetFileVersionInfo, as the file's properties show it) and that a file with
 * a non-ASCII name opens by its name in UTF-8 and in the ANSI code page.
 *
 * The second form starts playing and returns from main without closing the
 * player or unloading the DLL: the process must still end normally.
 *
 * Prints one line per check and ends with "N passed, N failed"; the exit
 * status is 0 only when every check passed.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "export_name.h"
#include "velqo_player.h"

/* ---------------------------------------------------------------- checks */

static int g_passed;
/* Neither counter is locked: Check changes them, and it runs on the main thread alone. A callback,
   which may arrive on a library thread, must go through Record instead of calling Check. */
static int g_failed;

static void Check(int ok, const char* what)
{
    if (ok) {
        ++g_passed;
        printf("ok   %s\n", what);
    } else {
        ++g_failed;
        printf("FAIL %s\n", what);
    }
    /* Flushed after each line so that the results so far are not lost in the buffer if a later
       call into the DLL crashes or hangs the process. */
    fflush(stdout);
}

/* Puts the number into the check's own text, so a passing line shows the value too: CheckInt(128,
   128, "volume clamped to 128") prints "ok   volume clamped to 128 (128)". A text longer than the
   buffer is cut by snprintf, which does not affect the result. */
static void CheckInt(int actual, int expected, const char* what)
{
    char line[256];
    if (actual == expected) {
        snprintf(line, sizeof line, "%s (%d)", what, actual);
    } else {
        snprintf(line, sizeof line, "%s: got %d, expected %d", what, actual, expected);
    }
    Check(actual == expected, line);
}

/* --------------------------------------------------------------- exports */

typedef int(PLAYER_CALL* FnHandleOut)(PlayerHandle*);
/* PLAYER_CALL is part of each pointer type because with __stdcall the called function removes its
   arguments from the stack. A pointer type with another convention or another argument list would
   leave the stack wrong on 32-bit. */
typedef int(PLAYER_CALL* FnHandle)(PlayerHandle);
typedef int(PLAYER_CALL* FnHandleUrl)(PlayerHandle, const char*);
typedef int(PLAYER_CALL* FnHandleUrlInt)(PlayerHandle, const char*, int);
typedef int(PLAYER_CALL* FnHandleInt)(PlayerHandle, int);
typedef int(PLAYER_CALL* FnHandleIntOut)(PlayerHandle, int*);
typedef int(PLAYER_CALL* FnTimeCallback)(PlayerHandle, PlayerTimeCallback, void*);
typedef int(PLAYER_CALL* FnEosCallback)(PlayerHandle, PlayerEosCallback, void*);
typedef int(PLAYER_CALL* FnStateCallback)(PlayerHandle, PlayerStateCallback, void*);
typedef int(PLAYER_CALL* FnNextSourceCallback)(PlayerHandle, PlayerNextSourceCallback, void*);

/* The exported names with their ordinals, from the list of exports
 * (velqo_export_table.h, which run-wine-tests writes from it). */
static const struct {
    const char* name;
    /* Matched by value in ByOrdinal, so gaps between ordinals do no harm. The last entry must have
       the highest ordinal, since ResolveExports tests that the next number is unused. */
    int ordinal;
} kExports[] = {
#define VELQO_EXPORT(ordinal, name, bytes) {EXPORT_NAME(name, bytes), ordinal},
#include "velqo_export_table.h"
#undef VELQO_EXPORT
};
/* A constant expression, as it also gives the size of the two static arrays below. */
#define EXPORT_COUNT ((int)(sizeof kExports / sizeof kExports[0]))

/* Runs parallel to kExports, as does g_byOrdinal: index i means the same export in all three.
   ResolveExports fills both. */
static FARPROC g_byName[EXPORT_COUNT];
static FARPROC g_byOrdinal[EXPORT_COUNT];

/* Index into kExports by name; the tables are filled for every entry. */
static FARPROC ByName(const char* name)
{
    /* The comparison is exact, so the caller has to build the name with EXPORT_NAME and the same
       byte count as the table; otherwise the search ends in NULL. */
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        if (strcmp(kExports[i].name, name) == 0) {
            return g_byName[i];
        }
    }
    return NULL;
}

static FARPROC ByOrdinal(int ordinal)
{
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        if (kExports[i].ordinal == ordinal) {
            return g_byOrdinal[i];
        }
    }
    return NULL;
}

/* Each function is called through the pointer found by its exported name,
 * except a few that go through the pointer found by ordinal, so that both
 * kinds of look-up are exercised by real calls. */
static FnHandleOut pCreate;
/* These pointers are set together at the end of ResolveExports and point into the DLL, so none may
   be called once FreeLibrary has unloaded it. */
static FnHandle pDestroy;
static FnHandleUrl pOpen;
static FnHandleUrlInt pOpenWithTimeout;
static FnHandle pClose;
static FnHandle pPlay;
static FnHandle pStop;
static FnHandle pPause;
static FnHandleInt pSeek;
static FnHandleInt pSetVolume;
static FnHandleIntOut pGetVolume;
static FnHandleIntOut pGetPlayTime;
static FnHandleIntOut pGetTotalTime;
static FnHandleIntOut pGetState;
static FnHandleInt pSetPreload;
static FnHandleInt pSetTimeBuffering;
static FnTimeCallback pSetPlayTimeCallback;
static FnTimeCallback pSetReadTimeCallback;
static FnEosCallback pSetEosCallback;
static FnStateCallback pSetStateCallback;
static FnHandleUrl pQueueNext;
static FnNextSourceCallback pSetNextSourceCallback;
static FnHandleInt pSetStartMute;
static FnHandleIntOut pGetHeardTime;

/* FARPROC to a typed pointer without a function-cast warning. */
#define AS(type, proc) ((type)(void (*)(void))(proc))

/* Looks up each table entry twice, by name and by ordinal, probes for names and an ordinal that
   must not exist, and then fills the typed pointers. Returns 0, with the typed pointers still
   NULL, if any entry is missing; main then skips the tests that call them. */
static int ResolveExports(HMODULE library)
{
    int allFound = 1;
    int allSame = 1;
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        g_byName[i] = GetProcAddress(library, kExports[i].name);
        /* MAKEINTRESOURCEA turns the number into a pointer value with only the low word set, which
           is how GetProcAddress tells an ordinal from a name. */
        g_byOrdinal[i] = GetProcAddress(library, MAKEINTRESOURCEA(kExports[i].ordinal));
        /* The two addresses are compared only when both were found, so a missing export is not
           reported a second time as a difference. */
        if (g_byName[i] == NULL || g_byOrdinal[i] == NULL) {
            printf("     missing: %s (name %p, ordinal %d %p)\n", kExports[i].name, (void*)g_byName[i],
                   kExports[i].ordinal, (void*)g_byOrdinal[i]);
            allFound = 0;
        } else if (g_byName[i] != g_byOrdinal[i]) {
            printf("     %s and ordinal %d differ\n", kExports[i].name, kExports[i].ordinal);
            allSame = 0;
        }
    }
    /* The loop prints the details and only clears the flags, so the whole table counts as two
       checks however many exports it has. */
    Check(allFound, "every export found by exported name and by ordinal");
    Check(allSame, "name and ordinal give the same function");
#ifdef _WIN64
    /* 64-bit Windows has no __stdcall decoration, so an export with "@8" here would mean that the
       names were taken from a 32-bit build. */
    Check(GetProcAddress(library, "_PlayerOpen@8") == NULL && GetProcAddress(library, "PlayerOpen@8") == NULL,
          "no decorated names");
#else
    /* On 32-bit the full name is _PlayerOpen@8: a leading underscore, then the bytes of arguments,
       two of 4 bytes each. Both shorter spellings must be unknown. */
    Check(GetProcAddress(library, "PlayerOpen") == NULL && GetProcAddress(library, "PlayerOpen@8") == NULL,
          "no undecorated or underscore-less names");
#endif
    Check(GetProcAddress(library, MAKEINTRESOURCEA(kExports[EXPORT_COUNT - 1].ordinal + 1)) == NULL,
          "no ordinal beyond the last export's");
    /* A missing export ends the run here, since its pointer would be called as NULL. A mere
       difference between name and ordinal is counted as failed, but the tests still go on. */
    if (!allFound) {
        return 0;
    }
    /* The second argument of EXPORT_NAME is the size of the parameters on 32-bit, 4 bytes for
       each: 4 for a handle alone, 8 for a handle and a string, 12 for three parameters. */
    pCreate = AS(FnHandleOut, ByName(EXPORT_NAME(PlayerCreateHandle, 4)));
    pDestroy = AS(FnHandle, ByName(EXPORT_NAME(PlayerDestroyHandle, 4)));
    pOpen = AS(FnHandleUrl, ByName(EXPORT_NAME(PlayerOpen, 8)));
    pOpenWithTimeout = AS(FnHandleUrlInt, ByName(EXPORT_NAME(PlayerOpenWithTimeout, 12)));
    /* The ordinals written out here have to agree with the export table. The cast accepts any
       function, so a number that belongs to another export shows up only when the call misbehaves. */
    pClose = AS(FnHandle, ByOrdinal(1));
    pPlay = AS(FnHandle, ByOrdinal(11));
    pStop = AS(FnHandle, ByName(EXPORT_NAME(PlayerStop, 4)));
    pPause = AS(FnHandle, ByName(EXPORT_NAME(PlayerPause, 4)));
    pSeek = AS(FnHandleInt, ByName(EXPORT_NAME(PlayerSeek, 8)));
    pSetVolume = AS(FnHandleInt, ByOrdinal(19));
    pGetVolume = AS(FnHandleIntOut, ByOrdinal(7));
    pGetPlayTime = AS(FnHandleIntOut, ByName(EXPORT_NAME(PlayerGetPlayTime, 8)));
    pGetTotalTime = AS(FnHandleIntOut, ByName(EXPORT_NAME(PlayerGetTotalTime, 8)));
    pGetState = AS(FnHandleIntOut, ByName(EXPORT_NAME(PlayerGetState, 8)));
    pSetPreload = AS(FnHandleInt, ByName(EXPORT_NAME(PlayerSetPreloadBufferSize, 8)));
    pSetTimeBuffering = AS(FnHandleInt, ByName(EXPORT_NAME(PlayerSetTimeBuffering, 8)));
    pSetPlayTimeCallback = AS(FnTimeCallback, ByName(EXPORT_NAME(PlayerSetPlayTimeCallback, 12)));
    pSetReadTimeCallback = AS(FnTimeCallback, ByName(EXPORT_NAME(PlayerSetReadTimeCallback, 12)));
    pSetEosCallback = AS(FnEosCallback, ByName(EXPORT_NAME(PlayerSetEosCallback, 12)));
    pSetStateCallback = AS(FnStateCallback, ByOrdinal(17));
    pSetStartMute = AS(FnHandleInt, ByOrdinal(21));
    pGetHeardTime = AS(FnHandleIntOut, ByName(EXPORT_NAME(PlayerGetHeardTime, 8)));
    pQueueNext = AS(FnHandleUrl, ByOrdinal(29));
    pSetNextSourceCallback = AS(FnNextSourceCallback, ByName(EXPORT_NAME(PlayerSetNextSourceCallback, 12)));
    return 1;
}

/* ------------------------------------------------------------- callbacks */

#define MAX_EVENTS 64

/* What the callbacks saw. The callbacks run on the library's threads, so the
 * record is guarded by a critical section. */
static CRITICAL_SECTION g_eventsLock;
/* Filled by Record in the order the callbacks arrive. Only the first g_eventCount entries are
   valid; what lies beyond them may be left from an earlier test. */
static struct {
    PlayerHandle handle;
    int state; /* -1 for end of stream */
    /* The id of the thread the callback ran on. Several tests compare it with the main thread and
       with other callbacks' threads. */
    DWORD thread;
} g_events[MAX_EVENTS];
/* Read and written under g_eventsLock, and never above MAX_EVENTS. */
static int g_eventCount;
/* A manual-reset event: once OnEos has set it, it stays set until ClearEvents resets it, so an end
   of stream that comes before the wait is not missed. */
static HANDLE g_eosEvent;
/* This counter and the next are raised with InterlockedIncrement and not under the lock.
   ClearEvents leaves them alone, so they count over the whole run. */
static volatile LONG g_playTimeCalls;
static volatile LONG g_readTimeCalls;

/* Called from the callbacks on whatever thread the library uses. It only appends under the lock
   and returns, so the library's thread is held up as little as possible. */
static void Record(PlayerHandle handle, int state)
{
    EnterCriticalSection(&g_eventsLock);
    /* Events past the 64th are dropped, which keeps the array from overflowing; a test that
       expects a state list must stay below that number. */
    if (g_eventCount < MAX_EVENTS) {
        g_events[g_eventCount].handle = handle;
        g_events[g_eventCount].state = state;
        g_events[g_eventCount].thread = GetCurrentThreadId();
        ++g_eventCount;
    }
    LeaveCriticalSection(&g_eventsLock);
}

/* Begins a new recording. It has to run before the calls whose events a test wants to see, because
   anything already recorded is forgotten. */
static void ClearEvents(void)
{
    EnterCriticalSection(&g_eventsLock);
    g_eventCount = 0;
    LeaveCriticalSection(&g_eventsLock);
    /* Without this reset, a later WaitForEos would return at once on the signal of an earlier
       stream. */
    ResetEvent(g_eosEvent);
}

static void PLAYER_CALL OnState(PlayerHandle handle, int state, void* userData)
{
    (void)userData;
    Record(handle, state);
}

static void PLAYER_CALL OnEos(PlayerHandle handle, void* userData)
{
    /* Recorded before the event is set: the main thread may wake at once and read the list, and
       must find the "E" in it. */
    Record(handle, -1);
    /* The user data is the event handle given to PlayerSetEosCallback, so the check also shows
       that the library hands the pointer through unchanged. */
    SetEvent((HANDLE)userData);
}

static void PLAYER_CALL OnPlayTime(PlayerHandle handle, int ms, void* userData)
{
    (void)handle;
    (void)ms;
    (void)userData;
    InterlockedIncrement(&g_playTimeCalls);
}

static void PLAYER_CALL OnReadTime(PlayerHandle handle, int ms, void* userData)
{
    (void)handle;
    (void)ms;
    (void)userData;
    InterlockedIncrement(&g_readTimeCalls);
}

/* The states recorded so far as text, e.g. "1 2 3 2 4 0" ("E" for end of
 * stream). */
static void StatesText(char* text, size_t size)
{
    /* The lock is held for the whole loop, so the text is one consistent picture even if a
       callback arrives meanwhile. */
    EnterCriticalSection(&g_eventsLock);
    text[0] = '\0';
    for (int i = 0; i < g_eventCount; ++i) {
        char item[16];
        if (g_events[i].state < 0) {
            /* Only the first item goes without a leading space, so states 1, 2, 4 and an end of
               stream give exactly "1 2 4 E", which CheckStates can compare as a string. */
            snprintf(item, sizeof item, "%sE", i ? " " : "");
        } else {
            snprintf(item, sizeof item, "%s%d", i ? " " : "", g_events[i].state);
        }
        /* strncat's limit does not count the terminator, hence the 1 taken off the space that is
           left. */
        strncat(text, item, size - strlen(text) - 1);
    }
    LeaveCriticalSection(&g_eventsLock);
}

/* Compares the whole history, so a missing, extra or swapped state fails as much as a wrong one. A
   full record of 64 one-digit states takes 127 characters, which fits the buffer. */
static void CheckStates(const char* expected, const char* what)
{
    char actual[256];
    char line[512];
    StatesText(actual, sizeof actual);
    int ok = strcmp(actual, expected) == 0;
    if (ok) {
        snprintf(line, sizeof line, "%s (%s)", what, actual);
    } else {
        snprintf(line, sizeof line, "%s: got \"%s\", expected \"%s\"", what, actual, expected);
    }
    Check(ok, line);
}

/* ------------------------------------------------------------------ media */

static void SetDiskAudio(const char* file, int delayMs)
{
    /* The 32 extra characters hold the variable's name and the equals sign in front of a path of
       up to MAX_PATH. */
    char value[MAX_PATH + 32];
    /* The DLL and this program share msvcrt.dll and so its environment;
     * the process environment is set too for code that asks Windows. */
    snprintf(value, sizeof value, "SDL_DISKAUDIOFILE=%s", file);
    _putenv(value);
    SetEnvironmentVariableA("SDL_DISKAUDIOFILE", file);
    snprintf(value, sizeof value, "SDL_DISKAUDIODELAY=%d", delayMs);
    _putenv(value);
    /* Skips the name to reuse the number already formatted: from "SDL_DISKAUDIODELAY=20" it passes
       "20". */
    SetEnvironmentVariableA("SDL_DISKAUDIODELAY", value + strlen("SDL_DISKAUDIODELAY="));
}

/* Returns the whole file in a buffer the caller must free, or NULL if the file cannot be opened,
   memory runs out or the read falls short. The size may be set even when NULL is returned, so
   callers test the pointer first. */
static unsigned char* ReadFileBytes(const char* path, long* size)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return NULL;
    }
    fseek(file, 0, SEEK_END);
    *size = ftell(file);
    fseek(file, 0, SEEK_SET);
    /* An empty file asks for 1 byte, because malloc(0) may return NULL and the file would then
       look unreadable. */
    unsigned char* bytes = malloc(*size > 0 ? (size_t)*size : 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    return bytes;
}

/* Puts the value together byte by byte, so neither alignment nor the byte order of the host
   matters: the bytes 44 AC give 0xAC44, which is 44100. */
static unsigned Le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}
static unsigned long Le32(const unsigned char* p)
{
    /* The upper half is widened before the shift so that it is shifted as an unsigned value; a
       high bit in it would otherwise run into the sign of an int. */
    return Le16(p) | ((unsigned long)Le16(p + 2) << 16);
}

/* The samples of a PCM s16 stereo 44100 Hz WAV (its "data" chunk). */
static short* ReadWavSamples(const char* path, long* count)
{
    /* Walks the chunks until it reaches the data chunk and copies that out. The count is in single
       samples, two for each stereo frame. With a wrong format or no usable data chunk the result
       is NULL and the count 0; otherwise the caller frees the samples. */
    long size = 0;
    unsigned char* bytes = ReadFileBytes(path, &size);
    short* samples = NULL;
    *count = 0;
    /* The first 12 bytes are "RIFF", a size and "WAVE"; the length is tested first so that memcmp
       does not read beyond a shorter file. free accepts the NULL of a failed read. */
    if (bytes == NULL || size < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0) {
        free(bytes);
        return NULL;
    }
    int formatOk = 0;
    /* Each chunk is a 4-byte id and a 4-byte size followed by its body; the loop condition makes
       sure that both header fields lie inside the file. */
    for (long at = 12; at + 8 <= size;) {
        unsigned long chunkSize = Le32(bytes + at + 4);
        const unsigned char* body = bytes + at + 8;
        /* A chunk that claims more bytes than the file has left ends the walk, so the body is not
           read past the buffer. */
        if ((long)chunkSize > size - at - 8) {
            break;
        }
        /* Accepts format tag 1 (PCM), 2 channels, 44100 Hz and 16 bits. This chunk has to come
           before the data chunk, because samples are taken only once formatOk is set. */
        if (memcmp(bytes + at, "fmt ", 4) == 0 && chunkSize >= 16) {
            formatOk =
                Le16(body) == 1 && Le16(body + 2) == 2 && Le32(body + 4) == 44100 && Le16(body + 14) == 16;
        } else if (memcmp(bytes + at, "data", 4) == 0 && formatOk) {
            *count = (long)(chunkSize / 2);
            /* The extra byte keeps the request above zero for an empty data chunk, so NULL still
               means failure. */
            samples = malloc((size_t)*count * sizeof(short) + 1);
            for (long i = 0; samples != NULL && i < *count; ++i) {
                samples[i] = (short)Le16(body + 2 * i);
            }
            break;
        }
        /* RIFF pads a chunk of odd size with one byte that its size does not count: a body of 5
           bytes moves on by 8 + 5 + 1 = 14. */
        at += 8 + (long)chunkSize + (long)(chunkSize & 1);
    }
    free(bytes);
    return samples;
}

/* The raw s16 little-endian samples the disk driver wrote. */
static short* ReadRawSamples(const char* path, long* count)
{
    /* The disk driver writes bare samples without a header, so the whole file is converted. An odd
       last byte is left out by the division, and the caller frees the result. */
    long size = 0;
    unsigned char* bytes = ReadFileBytes(path, &size);
    *count = 0;
    if (bytes == NULL) {
        return NULL;
    }
    *count = size / 2;
    short* samples = malloc((size_t)*count * sizeof(short) + 1);
    for (long i = 0; samples != NULL && i < *count; ++i) {
        samples[i] = (short)Le16(bytes + 2 * i);
    }
    free(bytes);
    return samples;
}

static int WaitForEos(void)
{
    /* The limit of 60 seconds turns an end of stream that is never reported into a failed check
       instead of a run that hangs. */
    return WaitForSingleObject(g_eosEvent, 60000) == WAIT_OBJECT_0;
}

/* ------------------------------------------------------------------ tests */

static void TestHandlesAndDefaults(PlayerHandle players[3])
{
    for (int i = 0; i < 3; ++i) {
        /* Preset to a value that no new handle should have, so a call that returns PLAYER_OK
           without writing the handle is caught by the next check. */
        PlayerHandle handle = (PlayerHandle)(INT_PTR)-1;
        CheckInt(pCreate(&handle), PLAYER_OK, "PlayerCreateHandle");
        /* The handle is a small number carried in a pointer type. Expecting 1, 2 and 3 works only
           while these are the first handles made since the DLL was loaded, so this test has to run
           before any other that creates one. */
        CheckInt((int)(INT_PTR)handle, i + 1, "handles are numbered from 1");
        players[i] = handle;
    }
    CheckInt(pCreate(NULL), PLAYER_ERR_STATE, "PlayerCreateHandle(NULL)");

    int value = -1;
    CheckInt(pGetVolume(players[0], &value), PLAYER_OK, "PlayerGetVolume");
    CheckInt(value, 64, "default volume");
    value = -1;
    CheckInt(pGetState(players[0], &value), PLAYER_OK, "PlayerGetState");
    CheckInt(value, PLAYER_STATE_CLOSED, "default state");
    /* A valid handle with a NULL result pointer must give the state error, not the handle error
       that an unknown player gives below. */
    CheckInt(pGetState(players[0], NULL), PLAYER_ERR_STATE, "PlayerGetState(NULL)");
    CheckInt(pGetPlayTime(players[0], &value), PLAYER_ERR_STATE, "PlayerGetPlayTime while closed");
    CheckInt(pPlay(players[0]), PLAYER_ERR_STATE, "PlayerPlay while closed");

    /* Values out of range are accepted and clamped rather than refused: 200 reads back as 128, -5
       as 0, and 77 stays 77. */
    CheckInt(pSetVolume(players[1], 200), PLAYER_OK, "PlayerSetVolume(200)");
    pGetVolume(players[1], &value);
    CheckInt(value, 128, "volume clamped to 128");
    CheckInt(pSetVolume(players[1], -5), PLAYER_OK, "PlayerSetVolume(-5)");
    pGetVolume(players[1], &value);
    CheckInt(value, 0, "volume clamped to 0");
    CheckInt(pSetVolume(players[1], 77), PLAYER_OK, "PlayerSetVolume(77)");
    pGetVolume(players[1], &value);
    CheckInt(value, 77, "volume in range kept");

    /* Unknown handles: never created, 0, and destroyed. */
    PlayerHandle unknown = (PlayerHandle)(INT_PTR)999;
    CheckInt(pGetState(unknown, &value), PLAYER_ERR_HANDLE, "PlayerGetState(unknown)");
    CheckInt(pSetVolume(NULL, 10), PLAYER_ERR_HANDLE, "PlayerSetVolume(0)");
    /* The handle error is expected here, not the media error, so the handle has to be judged
       before the path is tried. */
    CheckInt(pOpen(unknown, "x.wav"), PLAYER_ERR_HANDLE, "PlayerOpen(unknown)");
    CheckInt(pOpenWithTimeout(unknown, "x.wav", 5), PLAYER_ERR_HANDLE, "PlayerOpenWithTimeout(unknown)");
    CheckInt(pClose(unknown), PLAYER_ERR_HANDLE, "PlayerClose(unknown)");
    CheckInt(pSeek(unknown, 0), PLAYER_ERR_HANDLE, "PlayerSeek(unknown)");
    CheckInt(pSetPreload(unknown, 0), PLAYER_ERR_HANDLE, "PlayerSetPreloadBufferSize(unknown)");
    CheckInt(pSetTimeBuffering(unknown, 0), PLAYER_ERR_HANDLE, "PlayerSetTimeBuffering(unknown)");
    CheckInt(pSetPlayTimeCallback(unknown, OnPlayTime, NULL), PLAYER_ERR_HANDLE,
             "PlayerSetPlayTimeCallback(unknown)");
    CheckInt(pSetReadTimeCallback(unknown, OnReadTime, NULL), PLAYER_ERR_HANDLE,
             "PlayerSetReadTimeCallback(unknown)");
    CheckInt(pSetEosCallback(unknown, OnEos, NULL), PLAYER_ERR_HANDLE, "PlayerSetEosCallback(unknown)");
    CheckInt(pSetStateCallback(unknown, OnState, NULL), PLAYER_ERR_HANDLE, "PlayerSetStateCallback(unknown)");
    CheckInt(pSetStartMute(unknown, 0), PLAYER_ERR_HANDLE, "PlayerSetStartMute(unknown)");
    CheckInt(pGetHeardTime(unknown, &value), PLAYER_ERR_HANDLE, "PlayerGetHeardTime(unknown)");
    CheckInt(pQueueNext(unknown, "x.wav"), PLAYER_ERR_HANDLE, "PlayerQueueNext(unknown)");
    CheckInt(pSetNextSourceCallback(unknown, NULL, NULL), PLAYER_ERR_HANDLE,
             "PlayerSetNextSourceCallback(unknown)");
    /* Only the third player is destroyed. The later tests go on using players[0] and players[1],
       while players[2] must not be used as a live handle again. */
    CheckInt(pDestroy(players[2]), PLAYER_OK, "PlayerDestroyHandle(3)");
    CheckInt(pDestroy(players[2]), PLAYER_ERR_HANDLE, "PlayerDestroyHandle(3) again");
    CheckInt(pGetVolume(players[2], &value), PLAYER_ERR_HANDLE, "PlayerGetVolume(destroyed)");
}

/* Takes one player through its whole life with calls from this thread, then checks the recorded
   states and the thread they came on. The calls that are refused or repeated are there to show
   that they add no state of their own. */
static void TestStateSequence(PlayerHandle player, const char* pacedWav, const char* diskOutput)
{
    /* The pause between buffers keeps the file from reaching its end while the calls below run; an
       end of stream would add states to the list. */
    SetDiskAudio(diskOutput, 20);
    ClearEvents();
    CheckInt(pSetStateCallback(player, OnState, NULL), PLAYER_OK, "PlayerSetStateCallback");
    /* A failed open must leave the player closed and report nothing: the next open has to succeed,
       and the list checked below has a single 1. */
    CheckInt(pOpen(player, "no-such-file.wav"), PLAYER_ERR_MEDIA, "PlayerOpen(missing file)");
    CheckInt(pOpen(player, pacedWav), PLAYER_OK, "PlayerOpen");
    CheckInt(pOpen(player, pacedWav), PLAYER_ERR_STATE, "PlayerOpen while open");
    int total = 0;
    CheckInt(pGetTotalTime(player, &total), PLAYER_OK, "PlayerGetTotalTime");
    Check(total > 0, "total time is positive");
    CheckInt(pPlay(player), PLAYER_OK, "PlayerPlay");
    CheckInt(pPause(player), PLAYER_OK, "PlayerPause");
    /* Pausing a paused player succeeds but must not report PAUSED again; the expected list has
       only one 3. */
    CheckInt(pPause(player), PLAYER_OK, "PlayerPause again");
    CheckInt(pPlay(player), PLAYER_OK, "PlayerPlay after pause");
    CheckInt(pStop(player), PLAYER_OK, "PlayerStop");
    /* Starts at -1, so the 0 expected after the stop must really have been written by the call. */
    int ms = -1;
    CheckInt(pGetPlayTime(player, &ms), PLAYER_OK, "PlayerGetPlayTime after stop");
    CheckInt(ms, 0, "play time after stop");
    ms = -1;
    CheckInt(pGetHeardTime(player, &ms), PLAYER_OK, "PlayerGetHeardTime after stop");
    CheckInt(ms, 0, "heard time after stop");
    CheckInt(pClose(player), PLAYER_OK, "PlayerClose");
    CheckInt(pGetHeardTime(player, &ms), PLAYER_ERR_STATE, "PlayerGetHeardTime when closed");
    CheckInt(pSetStartMute(player, 0), PLAYER_OK, "PlayerSetStartMute(0)");
    CheckInt(pSetStartMute(player, 30), PLAYER_OK, "PlayerSetStartMute(30)");
    /* Open gives 1, play 2, pause 3, play 2, stop 4 and close 0. The list is compared after the
       mute calls, so those must not report a state either. */
    CheckStates("1 2 3 2 4 0", "state callbacks open play pause play stop close");

    int onMain = 1;
    EnterCriticalSection(&g_eventsLock);
    for (int i = 0; i < g_eventCount; ++i) {
        /* One event from another thread is enough to clear the flag. An empty list would leave it
           set, but the comparison of states above would already have failed. */
        onMain = onMain && g_events[i].thread == GetCurrentThreadId();
    }
    LeaveCriticalSection(&g_eventsLock);
    Check(onMain, "state callbacks of calls arrive on the calling thread");
}

/* A player destroyed from its own play-time callback (on the device thread)
 * is torn down on the library's service thread: its teardown reports CLOSED
 * neither there nor on the calling thread, and on the same thread each time,
 * since the device callback starts no thread for it. */
static volatile LONG g_destroyAtPlayTime;
/* Written on the device thread before the player is destroyed, and read by the main thread after
   the CLOSED report has been seen. */
static volatile DWORD g_playTimeThread;

static void PLAYER_CALL DestroyAtPlayTime(PlayerHandle handle, int ms, void* userData)
{
    (void)ms;
    (void)userData;
    /* Reads and clears the flag in one step, so only one callback calls pDestroy even if others
       follow before the teardown takes effect. */
    if (InterlockedExchange(&g_destroyAtPlayTime, 0) == 1) {
        /* Stored first, because the teardown may report CLOSED on another thread as soon as
           pDestroy is called, and the test compares the ids after that. */
        g_playTimeThread = GetCurrentThreadId();
        pDestroy(handle);
    }
}

/* The thread on which player reported CLOSED, within 10 s; 0 if it did not. */
static DWORD ClosedReportThread(PlayerHandle player)
{
    /* Polls up to 1000 times with 10 ms between. The lock is released before each Sleep, since the
       callback needs it to record the very event awaited here. */
    for (int waitedMs = 0; waitedMs < 10000; waitedMs += 10) {
        DWORD thread = 0;
        EnterCriticalSection(&g_eventsLock);
        for (int i = 0; i < g_eventCount && thread == 0; ++i) {
            /* The handle is compared as well as the state, so that a report from another player is
               not taken for this one's. */
            if (g_events[i].handle == player && g_events[i].state == PLAYER_STATE_CLOSED) {
                thread = g_events[i].thread;
            }
        }
        LeaveCriticalSection(&g_eventsLock);
        if (thread != 0) {
            return thread;
        }
        Sleep(10);
    }
    return 0;
}

/* Creates and plays a player twice, and leaves the destroying to the callback both times, so this
   function must not call pDestroy itself. Two rounds are needed to compare the threads on which
   the teardowns ran. */
static void TestDestroyFromThePlayTimeCallback(const char* pacedWav, const char* diskOutput)
{
    SetDiskAudio(diskOutput, 20);
    DWORD teardownThreads[2] = {0, 0};
    for (int round = 0; round < 2; ++round) {
        PlayerHandle player = NULL;
        ClearEvents();
        CheckInt(pCreate(&player), PLAYER_OK,
                 "PlayerCreateHandle, to be destroyed from its play-time callback");
        CheckInt(pSetStateCallback(player, OnState, NULL), PLAYER_OK, "PlayerSetStateCallback");
        CheckInt(pSetPlayTimeCallback(player, DestroyAtPlayTime, NULL), PLAYER_OK,
                 "PlayerSetPlayTimeCallback");
        /* Armed before the player starts, so the first play-time callback already finds the flag
           set. */
        InterlockedExchange(&g_destroyAtPlayTime, 1);
        CheckInt(pOpen(player, pacedWav), PLAYER_OK, "PlayerOpen");
        CheckInt(pPlay(player), PLAYER_OK, "PlayerPlay");
        /* Also keeps the rounds apart: the next one clears the events and arms the flag again only
           after this teardown was reported or the wait ran out. */
        teardownThreads[round] = ClosedReportThread(player);
        Check(teardownThreads[round] != 0, "destroyed from its play-time callback, the player is torn down");
        Check(teardownThreads[round] != GetCurrentThreadId() && teardownThreads[round] != g_playTimeThread,
              "the teardown runs neither on the device thread nor on the host's");
    }
    /* Two waits that ran out would compare equal as 0 and 0, but the check inside the loop fails
       for each of them. */
    Check(teardownThreads[0] == teardownThreads[1], "both teardowns run on the one service thread");
}

/* Plays the noise to its end, checks the order and threads of the callbacks, and then compares the
   file written by the disk driver with the source. The comparison needs the file complete, so it
   comes after PlayerClose. */
static void TestEndOfStreamAndOutput(PlayerHandle player, const char* noiseWav, const char* diskOutput)
{
    /* No pause between buffers: nothing has to be done while this file plays, so it may run
       through as fast as the driver takes it. */
    SetDiskAudio(diskOutput, 0);
    ClearEvents();
    /* The earlier volume checks left this player at 77. The samples can match the source exactly
       only if the volume does not scale them, so it is set to the maximum. */
    CheckInt(pSetVolume(player, 128), PLAYER_OK, "PlayerSetVolume(128)");
    CheckInt(pSetStateCallback(player, OnState, NULL), PLAYER_OK, "PlayerSetStateCallback");
    /* OnEos sets the event it gets as user data, so the handle has to be passed here for
       WaitForEos to wake. */
    CheckInt(pSetEosCallback(player, OnEos, g_eosEvent), PLAYER_OK, "PlayerSetEosCallback");
    CheckInt(pSetPlayTimeCallback(player, OnPlayTime, NULL), PLAYER_OK, "PlayerSetPlayTimeCallback");
    CheckInt(pSetReadTimeCallback(player, OnReadTime, NULL), PLAYER_OK, "PlayerSetReadTimeCallback");
    CheckInt(pOpen(player, noiseWav), PLAYER_OK, "PlayerOpen(noise)");
    CheckInt(pPlay(player), PLAYER_OK, "PlayerPlay(noise)");
    Check(WaitForEos(), "end of stream reported");

    /* Expected: OPENED and PLAYING on this thread, STOPPED on the device
     * thread, then the end of stream on a thread of its own. */
    DWORD mainThread = GetCurrentThreadId();
    DWORD stoppedThread = 0;
    DWORD eosThread = 0;
    EnterCriticalSection(&g_eventsLock);
    for (int i = 0; i < g_eventCount; ++i) {
        /* Takes the first STOPPED, the one reported at the end of the stream. The thread stays 0
           if there was none, and the checks below treat 0 as a failure. */
        if (g_events[i].state == PLAYER_STATE_STOPPED && stoppedThread == 0) {
            stoppedThread = g_events[i].thread;
        }
        if (g_events[i].state < 0) {
            eosThread = g_events[i].thread;
        }
    }
    LeaveCriticalSection(&g_eventsLock);
    /* Compared before the close, which would add a 0 to the list. */
    CheckStates("1 2 4 E", "states up to the end of stream");
    Check(stoppedThread != 0 && stoppedThread != mainThread, "STOPPED at the end comes from another thread");
    Check(eosThread != 0 && eosThread != mainThread && eosThread != stoppedThread,
          "end of stream comes from yet another thread");
    int state = -1;
    pGetState(player, &state);
    CheckInt(state, PLAYER_STATE_STOPPED, "state after the end of stream");
    Check(g_playTimeCalls > 0, "play time callbacks arrived");
    Check(g_readTimeCalls > 0, "read time callbacks arrived");
    /* Closing flushes and closes the disk driver's file. */
    CheckInt(pClose(player), PLAYER_OK, "PlayerClose(noise)");

    long sourceCount = 0;
    long outputCount = 0;
    short* source = ReadWavSamples(noiseWav, &sourceCount);
    short* output = ReadRawSamples(diskOutput, &outputCount);
    /* Counts single samples, so more than 44100 means more than half a second of stereo. */
    Check(source != NULL && sourceCount > 44100, "noise fixture read");
    Check(output != NULL && outputCount > 0, "disk output read");
    if (source == NULL || output == NULL) {
        free(source);
        free(output);
        return;
    }
    /* The output starts with the muted mixing steps. From its first sound
     * on, it must be the source itself, from wherever the muted steps left
     * off: find that offset with the first few frames, then compare all the
     * rest of the source. */
    long first = 0;
    /* The muted steps are written as zeros, so the first sample that is not zero marks where the
       sound begins. */
    while (first < outputCount && output[first] == 0) {
        ++first;
    }
    /* A first sound at an odd index belongs to the right channel, its left sample being 0 by
       chance. Stepping back one, from 1001 to 1000 say, keeps left compared with left. */
    first -= first % 2; /* a whole stereo frame */
    /* 64 samples are 32 frames; in distinct noise a run of that length is not expected to occur at
       a second place. */
    const long probe = 64;
    long offset = -1;
    /* Moves by 2 so that each candidate starts on a left sample. Both limits keep the 64 samples
       inside their buffers. */
    for (long candidate = 0; first + probe <= outputCount && candidate + probe <= sourceCount;
         candidate += 2) {
        if (memcmp(output + first, source + candidate, probe * sizeof(short)) == 0) {
            offset = candidate;
            break;
        }
    }
    Check(offset >= 0, "the output's first sound is found in the source");
    if (offset >= 0) {
        long length = sourceCount - offset;
        /* The output has to hold all the rest of the source. With 100000 source samples, offset
           4000 and the first sound at 4000, it needs at least 100000 samples. Anything after that
           is ignored, as the output may run on past the end of the source. */
        int complete = first + length <= outputCount;
        long mismatch = -1;
        /* Also stops at the end of a short output, so nothing beyond it is read; complete is then
           0 and the check fails. */
        for (long i = 0; i < length && first + i < outputCount; ++i) {
            if (output[first + i] != source[offset + i]) {
                mismatch = i;
                break;
            }
        }
        char line[256];
        snprintf(line, sizeof line,
                 "output equals the source sample for sample (%ld samples from source offset %ld%s)", length,
                 offset, mismatch >= 0 ? ", first mismatch recorded" : "");
        if (mismatch >= 0) {
            printf("     mismatch at %ld: output %d, source %d\n", mismatch, output[first + mismatch],
                   source[offset + mismatch]);
        }
        Check(complete && mismatch < 0, line);
    }
    free(source);
    free(output);
}

/* A file whose name is not ASCII, made with the wide API, opened once with
 * its name in UTF-8 and once in the ANSI code page. */
static void TestNonAsciiPaths(PlayerHandle player, const char* pacedWav, const char* diskOutput)
{
    /* "tëst-ño.wav": both letters are in the usual ANSI code pages. */
    const wchar_t* wideName = L"t\x00EBst-\x00F1o.wav";
    wchar_t widePaced[MAX_PATH];
    /* The path came through argv in the ANSI code page, so it is converted with CP_ACP before it
       goes to the wide function. */
    MultiByteToWideChar(CP_ACP, 0, pacedWav, -1, widePaced, MAX_PATH);
    /* FALSE lets the copy replace a file of that name left by a run that was broken off. */
    Check(CopyFileW(widePaced, wideName, FALSE) != 0, "a file with a non-ASCII name made with CopyFileW");
    char utf8[MAX_PATH * 4];
    char ansi[MAX_PATH * 2];
    BOOL lossy = FALSE;
    /* For CP_UTF8 the last two arguments have to be NULL; Windows refuses the conversion
       otherwise. */
    WideCharToMultiByte(CP_UTF8, 0, wideName, -1, utf8, sizeof utf8, NULL, NULL);
    /* lossy becomes TRUE if the code page lacks one of the letters and a substitute was put in, in
       which case the bytes would name another file. */
    WideCharToMultiByte(CP_ACP, 0, wideName, -1, ansi, sizeof ansi, NULL, &lossy);
    char line[256];
    snprintf(line, sizeof line, "the ANSI code page (%u) spells the name apart from UTF-8", GetACP());
    /* The test means something only if the two spellings really differ and the ANSI bytes are not
       valid UTF-8. In code page 1252 the first letter is EB followed by a plain "s", which UTF-8
       does not allow, so the strict conversion returns 0. */
    Check(!lossy && strcmp(utf8, ansi) != 0 &&
              MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, ansi, -1, NULL, 0) == 0,
          line);

    SetDiskAudio(diskOutput, 20);
    const struct {
        const char* form;
        const char* bytes;
    } forms[] = {{"UTF-8", utf8}, {"ANSI", ansi}};
    for (int i = 0; i < 2; ++i) {
        int total = 0;
        snprintf(line, sizeof line, "PlayerOpen of the non-ASCII name in %s", forms[i].form);
        CheckInt(pOpen(player, forms[i].bytes), PLAYER_OK, line);
        snprintf(line, sizeof line, "the file opened by its %s name is the fixture", forms[i].form);
        /* The total must lie between 9900 and 10100, which ties this check to the length of the
           paced WAV; a fixture of another length needs other limits. */
        Check(pGetTotalTime(player, &total) == PLAYER_OK && total >= 9900 && total <= 10100, line);
        /* The player has to be closed in each round, since an open player refuses the next open;
           it also comes before the file is deleted. */
        pClose(player);
    }
    DeleteFileW(wideName);
}

/* Has to be the last test that uses the DLL: afterwards the function pointers and all handles are
   dead. The callbacks lie in this program, so the library can still call them while it is being
   unloaded. */
static void TestUnloadWhilePlaying(HMODULE library, PlayerHandle player, const char* pacedWav,
                                   const char* diskOutput)
{
    SetDiskAudio(diskOutput, 20);
    CheckInt(pSetStateCallback(player, OnState, NULL), PLAYER_OK, "PlayerSetStateCallback");
    CheckInt(pSetEosCallback(player, NULL, NULL), PLAYER_OK, "PlayerSetEosCallback(NULL)");
    CheckInt(pOpen(player, pacedWav), PLAYER_OK, "PlayerOpen before unload");
    CheckInt(pPlay(player), PLAYER_OK, "PlayerPlay before unload");
    int state = -1;
    pGetState(player, &state);
    CheckInt(state, PLAYER_STATE_PLAYING, "playing at the unload");
    /* Forgets the states of the open and the play, so that the list holds only what the unload
       itself reports. */
    ClearEvents();
    /* Gives back the one reference taken by LoadLibraryA in main, so the unload happens inside
       this call. The states are compared right after it, so they must have been reported by the
       time it returns. */
    Check(FreeLibrary(library) != 0, "FreeLibrary while playing returns");
    CheckStates("4 0", "the unload stops and closes the player");
    /* Looks for the module by file name, so the check tells something only when the DLL given on
       the command line has this name. */
    Check(GetModuleHandleA("velqoplayer.dll") == NULL, "the DLL is gone");
}

/* The version resource, read the way Windows reads it for the file's
 * properties. VELQO_VERSION is the project's version ("1.2.3"). */
static void TestVersionResource(const char* dllPath)
{
    /* NULL if the variable is not set. The checks that need a version then count as failed; they
       are not skipped. */
    const char* expected = getenv("VELQO_VERSION");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(dllPath, &ignored);
    void* info = size > 0 ? malloc(size) : NULL;
    Check(info != NULL && GetFileVersionInfoA(dllPath, 0, size, info),
          "GetFileVersionInfo finds a version resource");
    if (info == NULL) {
        return;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    char line[256];
    /* The pointers VerQueryValueA gives back point into info, so info is freed only after the last
       check. */
    if (VerQueryValueA(info, "\\", (void**)&fixed, &length) && fixed != NULL && expected != NULL) {
        /* Each 32-bit half packs two numbers: 0x00010002 and 0x00030000 give "1.2.3". The fourth
           number is left out of the text, but it still takes part in the comparison of file and
           product version below. */
        snprintf(line, sizeof line, "%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
                 (unsigned long)LOWORD(fixed->dwFileVersionMS),
                 (unsigned long)HIWORD(fixed->dwFileVersionLS));
        char message[512];
        snprintf(message, sizeof message, "fixed file version %s, product version %lu.%lu, expected %s", line,
                 (unsigned long)HIWORD(fixed->dwProductVersionMS),
                 (unsigned long)LOWORD(fixed->dwProductVersionMS), expected);
        Check(strcmp(line, expected) == 0 && fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
                  fixed->dwProductVersionLS == fixed->dwFileVersionLS && fixed->dwFileType == VFT_DLL,
              message);
    } else {
        Check(0, "VerQueryValue of the fixed file information (VELQO_VERSION set)");
    }
    /* The second column says what to expect: a text must match exactly, NULL stands for the
       version from VELQO_VERSION, and "" accepts any text that is not empty. */
    static const char* const kFields[][2] = {
        {"ProductName", "VelqoPlayerLib"},
        {"OriginalFilename", "velqoplayer.dll"},
        {"FileVersion", NULL},
        {"ProductVersion", NULL},
        {"FileDescription", ""},
        {"LegalCopyright", ""},
    };
    for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
        char query[128];
        char* value = NULL;
        /* Strings are filed under language and code page in hexadecimal, here US English and
           Unicode; the same strings under another block would not be found. */
        snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", kFields[i][0]);
        /* The length includes the terminator, so a value of length 1 is an empty string and counts
           as not found. */
        const int found = VerQueryValueA(info, query, (void**)&value, &length) && value != NULL && length > 1;
        const char* want = kFields[i][1] != NULL ? kFields[i][1] : expected;
        const int ok = found && want != NULL && (want[0] == '\0' || strcmp(value, want) == 0);
        snprintf(line, sizeof line, "version resource %s: \"%s\"", kFields[i][0], found ? value : "(none)");
        Check(ok, line);
    }
    free(info);
}

/* Plays, then leaves everything to the end of the process. */
static int ExitWhilePlaying(const char* dllPath, const char* pacedWav, const char* diskOutput)
{
    /* Does its own few look-ups rather than using ResolveExports, and sets no callbacks. That
       matters, because main takes this branch before it initializes g_eventsLock, which Record
       needs. */
    HMODULE library = LoadLibraryA(dllPath);
    FnHandleOut create = AS(FnHandleOut, GetProcAddress(library, EXPORT_NAME(PlayerCreateHandle, 4)));
    FnHandleUrl open = AS(FnHandleUrl, GetProcAddress(library, EXPORT_NAME(PlayerOpen, 8)));
    FnHandle play = AS(FnHandle, GetProcAddress(library, EXPORT_NAME(PlayerPlay, 4)));
    PlayerHandle player = NULL;
    SetDiskAudio(diskOutput, 20);
    Check(library != NULL && create != NULL && open != NULL && play != NULL, "LoadLibrary and look-ups");
    /* The calls are made only if the check above passed, as otherwise they would go through NULL
       pointers. */
    if (g_failed == 0) {
        CheckInt(create(&player), PLAYER_OK, "PlayerCreateHandle");
        CheckInt(open(player, pacedWav), PLAYER_OK, "PlayerOpen");
        CheckInt(play(player), PLAYER_OK, "PlayerPlay, then the process ends");
    }
    /* Printed before the return, since the part under test comes after it. Whether the process
       ends normally can be seen only by the caller, from the exit status. */
    printf("%d passed, %d failed\n", g_passed, g_failed);
    fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    /* Both forms have five arguments, so the option is looked for first; a plain count would take
       it for a DLL path. */
    if (argc == 5 && strcmp(argv[1], "--exit-while-playing") == 0) {
        return ExitWhilePlaying(argv[2], argv[3], argv[4]);
    }
    if (argc != 5) {
        fprintf(stderr, "usage: %s DLL PACED_WAV NOISE_WAV DISK_OUTPUT\n", argv[0]);
        fprintf(stderr, "       %s --exit-while-playing DLL PACED_WAV DISK_OUTPUT\n", argv[0]);
        /* 2 tells a wrong command line apart from failed checks, which give 1. */
        return 2;
    }
    const char* dllPath = argv[1];
    const char* pacedWav = argv[2];
    const char* noiseWav = argv[3];
    const char* diskOutput = argv[4];
    /* The lock and the event have to exist before any test registers a callback or calls
       ClearEvents. */
    InitializeCriticalSection(&g_eventsLock);
    /* The second argument asks for manual reset and the third for a start in the unset state. */
    g_eosEvent = CreateEventA(NULL, TRUE, FALSE, NULL);

    HMODULE library = LoadLibraryA(dllPath);
    Check(library != NULL, "LoadLibrary");
    if (library == NULL) {
        printf("0 passed, 1 failed\n");
        return 1;
    }
    /* Reads the resource from the file, not through the exports, so it runs even if the look-ups
       then fail. */
    TestVersionResource(dllPath);
    if (ResolveExports(library)) {
        /* The order of the tests matters: the first expects fresh handle numbers and fills this
           array, and the last unloads the DLL. The middle ones leave their player closed for the
           next to open. */
        PlayerHandle players[3] = {0};
        TestHandlesAndDefaults(players);
        TestStateSequence(players[0], pacedWav, diskOutput);
        TestDestroyFromThePlayTimeCallback(pacedWav, diskOutput);
        TestEndOfStreamAndOutput(players[1], noiseWav, diskOutput);
        TestNonAsciiPaths(players[1], pacedWav, diskOutput);
        TestUnloadWhilePlaying(library, players[0], pacedWav, diskOutput);
    } else {
        /* Needed only on this path; after successful look-ups TestUnloadWhilePlaying has already
           released the library. */
        FreeLibrary(library);
    }
    printf("%d passed, %d failed\n", g_passed, g_failed);
    fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}
