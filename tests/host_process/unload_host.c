/*
 * unload_host LIBRARY FILE SECONDS... - unloads the library while it plays,
 * the way a host that loads it as a plug-in does.
 *
 * The program links neither the library nor FFmpeg nor SDL: it loads only
 * LIBRARY with dlopen, so that dlclose takes with it whatever the library
 * brought in. One round per SECONDS given: it loads the library, sets a
 * player playing FILE, lets it play that long after PlayerPlay and dlcloses
 * it, then checks:
 *   - dlclose returns within 200 ms (the time is printed), also in the first
 *     seconds of playback, while a sound server still holds the stream's
 *     start; over all the rounds the median dlclose too;
 *   - the player reported STOPPED then CLOSED before dlclose returned;
 *   - the library is no longer loaded;
 *   - every thread that appeared since the first load has gone (within
 *     2.5 s: SDL's close of a device that the server holds may go on after
 *     the unload, on a thread of SDL's own); while SDL stays mapped
 *     (something keeps it loaded), threads of SDL's own other than its
 *     audio device's may stay, no more of them than after the first round:
 *     they run SDL's code, which stays.
 * A watchdog thread says so when one dlclose has not returned after 2 s
 * (and, with VELQO_HANG_BACKTRACE=1, prints every thread's stack with gdb),
 * and ends the process with status 3 after 20 s. At the end the program
 * prints which of the libraries involved are still mapped and returns from
 * main, so that the process exits the ordinary way.
 * Output: one "ok"/"not ok" line per check; exit status 0 when all held.
 */
#define _GNU_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "velqo_player.h"

#define MAX_THREADS 256
#define MAX_ROUNDS 64
#define MAX_STATES 16

typedef int (*CreateFn)(PlayerHandle*);
typedef int (*HandleFn)(PlayerHandle);
typedef int (*OpenFn)(PlayerHandle, const char*);
typedef int (*GetIntFn)(PlayerHandle, int*);
typedef int (*SetStateFn)(PlayerHandle, PlayerStateCallback, void*);

static int g_failures = 0;

static pthread_mutex_t g_stateLock = PTHREAD_MUTEX_INITIALIZER;
static int g_states[MAX_STATES];
static int g_stateCount = 0;

/* The watchdog's view of the dlclose under way. */
static pthread_mutex_t g_watchLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_watchChanged;
static int g_watching = 0;
static int g_watchRound = 0;
static struct timespec g_watchStart;
static const char* g_gdb = NULL;
static char g_hostName[32];

static void Pass(const char* what)
{
    printf("ok - %s\n", what);
}

static void Fail(const char* what, const char* why)
{
    printf("not ok - %s: %s\n", what, why);
    ++g_failures;
}

static double Seconds(const struct timespec* from, const struct timespec* to)
{
    return (double)(to->tv_sec - from->tv_sec) + (double)(to->tv_nsec - from->tv_nsec) / 1e9;
}

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static struct timespec After(const struct timespec* from, int seconds)
{
    struct timespec at = *from;
    at.tv_sec += seconds;
    return at;
}

static void PLAYER_CALL OnState(PlayerHandle handle, int state, void* user)
{
    (void)handle;
    (void)user;
    pthread_mutex_lock(&g_stateLock);
    if (g_stateCount < MAX_STATES) {
        g_states[g_stateCount] = state;
    }
    ++g_stateCount;
    pthread_mutex_unlock(&g_stateLock);
}

/* The process's threads: their ids, and how many. */
static int ListThreads(pid_t* ids, int capacity)
{
    int count = 0;
    struct dirent* entry;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL) {
        return -1;
    }
    while ((entry = readdir(tasks)) != NULL) {
        if (entry->d_name[0] != '.') {
            if (count < capacity) {
                ids[count] = (pid_t)atoi(entry->d_name);
            }
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

static void ThreadName(pid_t id, char* name, size_t size)
{
    char path[64];
    FILE* file;
    snprintf(path, sizeof path, "/proc/self/task/%d/comm", (int)id);
    name[0] = '\0';
    file = fopen(path, "r");
    if (file != NULL) {
        if (fgets(name, (int)size, file) == NULL) {
            name[0] = '\0';
        }
        fclose(file);
    }
    name[strcspn(name, "\n")] = '\0';
}

static int Mapped(const char* name)
{
    char line[512];
    int found = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) {
        return 0;
    }
    while (!found && fgets(line, sizeof line, maps) != NULL) {
        found = strstr(line, name) != NULL;
    }
    fclose(maps);
    return found;
}

/* The threads that are not among the first list, named into text. While
 * SDL stays mapped (something keeps it loaded), a thread that its creator
 * named (the library's own threads keep the name of the host program) and
 * that is not SDL's audio device thread runs SDL's code or that of a library
 * under it, which stays: those are counted in *sdlThreads, every other in
 * *others. */
static void NewThreads(const pid_t* before, int beforeCount, int* sdlThreads, int* others, char* text,
                       size_t size)
{
    pid_t now[MAX_THREADS];
    int count = ListThreads(now, MAX_THREADS);
    int sdlMapped = Mapped("libSDL2");
    size_t used = 0;
    int i, j;
    *sdlThreads = 0;
    *others = 0;
    text[0] = '\0';
    for (i = 0; i < count && i < MAX_THREADS; ++i) {
        int known = 0;
        char name[32];
        for (j = 0; j < beforeCount && j < MAX_THREADS; ++j) {
            known = known || before[j] == now[i];
        }
        if (known) {
            continue;
        }
        ThreadName(now[i], name, sizeof name);
        if (sdlMapped && strcmp(name, g_hostName) != 0 && strncmp(name, "SDLAudio", 8) != 0) {
            ++*sdlThreads;
        } else {
            ++*others;
        }
        if (used + 48 < size) {
            used += (size_t)snprintf(text + used, size - used, "%s%d \"%s\"", used ? ", " : "", (int)now[i],
                                     name);
        }
    }
}

static void PrintBacktraces(void)
{
    char pid[16];
    pid_t child;
    if (g_gdb == NULL) {
        return;
    }
    snprintf(pid, sizeof pid, "%d", (int)getpid());
    printf("# every thread's stack, from gdb:\n");
    fflush(stdout);
    child = fork();
    if (child == 0) {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        execl(g_gdb, "gdb", "-nx", "-q", "-batch", "-p", pid, "-ex", "thread apply all bt", (char*)NULL);
        _exit(127);
    }
    if (child > 0) {
        while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
        }
    }
}

static void* Watchdog(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&g_watchLock);
    for (;;) {
        int round;
        struct timespec start, failAt, killAt;
        while (!g_watching) {
            pthread_cond_wait(&g_watchChanged, &g_watchLock);
        }
        round = g_watchRound;
        start = g_watchStart;
        failAt = After(&start, 2);
        killAt = After(&start, 20);
        while (g_watching && g_watchRound == round &&
               pthread_cond_timedwait(&g_watchChanged, &g_watchLock, &failAt) != ETIMEDOUT) {
        }
        if (g_watching && g_watchRound == round) {
            printf("# round %d: dlclose has not returned after 2 s\n", round);
            fflush(stdout);
            pthread_mutex_unlock(&g_watchLock);
            PrintBacktraces();
            pthread_mutex_lock(&g_watchLock);
            while (g_watching && g_watchRound == round &&
                   pthread_cond_timedwait(&g_watchChanged, &g_watchLock, &killAt) != ETIMEDOUT) {
            }
            if (g_watching && g_watchRound == round) {
                printf("not ok - round %d: dlclose returns: still blocked after 20 s, ending the process\n",
                       round);
                fflush(stdout);
                _exit(3);
            }
        }
        while (g_watching && g_watchRound == round) {
            pthread_cond_wait(&g_watchChanged, &g_watchLock);
        }
    }
    return NULL;
}

static void Watch(int round)
{
    pthread_mutex_lock(&g_watchLock);
    g_watching = 1;
    g_watchRound = round;
    clock_gettime(CLOCK_MONOTONIC, &g_watchStart);
    pthread_cond_broadcast(&g_watchChanged);
    pthread_mutex_unlock(&g_watchLock);
}

static void Unwatch(void)
{
    pthread_mutex_lock(&g_watchLock);
    g_watching = 0;
    pthread_cond_broadcast(&g_watchChanged);
    pthread_mutex_unlock(&g_watchLock);
}

static void* Find(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        printf("# %s not found: %s\n", name, dlerror());
    }
    return symbol;
}

/* Loads the library and sets a player going; 0 on failure. */
static int LoadAndPlay(const char* path, const char* file, double playSeconds, void** library)
{
    CreateFn create;
    SetStateFn setState;
    OpenFn open;
    HandleFn play;
    GetIntFn getPlayTime;
    PlayerHandle player = 0;
    int result, played = 0;
    double deadline, started;

    *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (*library == NULL) {
        printf("# dlopen: %s\n", dlerror());
        return 0;
    }
    create = (CreateFn)Find(*library, "PlayerCreateHandle");
    setState = (SetStateFn)Find(*library, "PlayerSetStateCallback");
    open = (OpenFn)Find(*library, "PlayerOpen");
    play = (HandleFn)Find(*library, "PlayerPlay");
    getPlayTime = (GetIntFn)Find(*library, "PlayerGetPlayTime");
    if (!create || !setState || !open || !play || !getPlayTime) {
        return 0;
    }
    if (create(&player) != PLAYER_OK || setState(player, &OnState, NULL) != PLAYER_OK) {
        printf("# could not create a player\n");
        return 0;
    }
    result = open(player, file);
    if (result != PLAYER_OK) {
        printf("# PlayerOpen answered %d (driver %s)\n", result, getenv("SDL_AUDIODRIVER"));
        return 0;
    }
    result = play(player);
    started = Now();
    if (result != PLAYER_OK) {
        printf("# PlayerPlay answered %d\n", result);
        return 0;
    }
    if (playSeconds < 0.5) {
        /* Ended before playback is under way, as a host that skips at once. */
        while (Now() < started + playSeconds) {
            usleep(1000);
        }
        return 1;
    }
    deadline = Now() + 10.0;
    while (Now() < deadline && (getPlayTime(player, &played) != PLAYER_OK || played <= 0)) {
        usleep(10000);
    }
    if (played <= 0) {
        printf("# no audio was played within 10 s\n");
        return 0;
    }
    while (Now() < started + playSeconds) {
        usleep(10000);
    }
    return 1;
}

/* Prints which of the libraries involved are mapped into the process. */
static void PrintMapped(const char* when)
{
    static const char* const kNames[] = {"libvelqoplayer", "libSDL2", "libavformat", "libasound", "libpulse"};
    size_t i;
    printf("# mapped %s:", when);
    for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        printf(" %s %s", kNames[i], Mapped(kNames[i]) ? "yes" : "no");
    }
    printf("\n");
}

static int CompareSeconds(const void* a, const void* b)
{
    const double left = *(const double*)a, right = *(const double*)b;
    return (left > right) - (left < right);
}

int main(int argc, char** argv)
{
    double times[MAX_ROUNDS];
    int timed = 0;
    pthread_t watchdog;
    pthread_condattr_t attributes;
    int rounds, round;
    pid_t first[MAX_THREADS];
    int firstCount, sdlThreadsAfterFirst = 0;
    const char* backtrace = getenv("VELQO_HANG_BACKTRACE");

    rounds = argc - 3;
    if (rounds <= 0 || rounds > MAX_ROUNDS) {
        fprintf(stderr, "usage: %s LIBRARY FILE SECONDS...\n", argv[0]);
        return 2;
    }
    if (backtrace != NULL && strcmp(backtrace, "1") == 0) {
        static const char* const kGdb[] = {"/usr/bin/gdb", "/usr/local/bin/gdb"};
        size_t i;
        for (i = 0; i < 2 && g_gdb == NULL; ++i) {
            if (access(kGdb[i], X_OK) == 0) {
                g_gdb = kGdb[i];
            }
        }
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    ThreadName(getpid(), g_hostName, sizeof g_hostName);
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&g_watchChanged, &attributes);
    if (pthread_create(&watchdog, NULL, &Watchdog, NULL) != 0) {
        fprintf(stderr, "no watchdog thread\n");
        return 2;
    }
    PrintMapped("before the first load");
    firstCount = ListThreads(first, MAX_THREADS);

    for (round = 1; round <= rounds; ++round) {
        pid_t before[MAX_THREADS];
        int beforeCount, during, closed, i, sdlThreads, others;
        double waited;
        void* library = NULL;
        struct timespec start, end;
        char what[128], why[1024];
        int states[MAX_STATES], stateCount;

        beforeCount = ListThreads(before, MAX_THREADS);
        printf("# round %d: unloaded %s s after PlayerPlay\n", round, argv[round + 2]);
        if (!LoadAndPlay(argv[1], argv[2], atof(argv[round + 2]), &library)) {
            snprintf(what, sizeof what, "round %d: a player plays", round);
            Fail(what, "see above");
            break;
        }
        during = ListThreads(NULL, 0);
        pthread_mutex_lock(&g_stateLock);
        g_stateCount = 0;
        pthread_mutex_unlock(&g_stateLock);

        Watch(round);
        clock_gettime(CLOCK_MONOTONIC, &start);
        closed = dlclose(library);
        clock_gettime(CLOCK_MONOTONIC, &end);
        Unwatch();

        snprintf(what, sizeof what, "round %d: dlclose returns within 200 ms", round);
        snprintf(why, sizeof why, "it returned %d after %.3f s", closed, Seconds(&start, &end));
        printf("# round %d: dlclose returned after %.3f s\n", round, Seconds(&start, &end));
        if (closed == 0 && timed < MAX_ROUNDS) {
            times[timed++] = Seconds(&start, &end);
        }
        if (closed == 0 && Seconds(&start, &end) <= 0.2) {
            Pass(what);
        } else {
            Fail(what, why);
        }

        pthread_mutex_lock(&g_stateLock);
        stateCount = g_stateCount;
        memcpy(states, g_states, sizeof states);
        pthread_mutex_unlock(&g_stateLock);
        snprintf(what, sizeof what, "round %d: the player reported STOPPED then CLOSED", round);
        why[0] = '\0';
        for (i = 0; i < stateCount && i < MAX_STATES; ++i) {
            snprintf(why + strlen(why), sizeof why - strlen(why), " %d", states[i]);
        }
        if (stateCount == 2 && states[0] == PLAYER_STATE_STOPPED && states[1] == PLAYER_STATE_CLOSED) {
            Pass(what);
        } else {
            char reported[1100];
            snprintf(reported, sizeof reported, "it reported%s", stateCount ? why : " nothing");
            Fail(what, reported);
        }

        snprintf(what, sizeof what, "round %d: the library is unloaded", round);
        if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) == NULL) {
            Pass(what);
        } else {
            Fail(what, "dlopen with RTLD_NOLOAD still finds it");
        }

        /* A thread that has been joined is gone at once; one that is still
         * leaving the process gets a moment. */
        waited = Now();
        do {
            NewThreads(first, firstCount, &sdlThreads, &others, why, sizeof why);
            if (others == 0 && (round == 1 || sdlThreads <= sdlThreadsAfterFirst)) {
                break;
            }
            usleep(10000);
        } while (Now() - waited < 2.5);
        printf("# round %d: %d threads before the load, %d while playing, %d after the unload\n", round,
               beforeCount, during, ListThreads(NULL, 0));
        if (round == 1) {
            sdlThreadsAfterFirst = sdlThreads;
        }
        if (sdlThreads > 0) {
            printf(
                "# round %d: SDL stays loaded, and %d threads of its own (or of the libraries under it) with "
                "it: %s\n",
                round, sdlThreads, why);
        }
        snprintf(what, sizeof what, "round %d: no thread is left after the unload", round);
        if (others == 0 && sdlThreads <= sdlThreadsAfterFirst) {
            Pass(what);
        } else {
            char left[1100];
            snprintf(left, sizeof left, "%d threads more than before the first load: %s", others + sdlThreads,
                     why);
            Fail(what, left);
        }
        PrintMapped("after the unload");
    }
    if (timed > 0) {
        /* A round slowed down by a busy machine is not the library's. */
        qsort(times, (size_t)timed, sizeof times[0], CompareSeconds);
        char what[128], why[128];
        snprintf(what, sizeof what, "the median dlclose returns within 200 ms");
        snprintf(why, sizeof why, "the median of %d rounds is %.3f s", timed, times[timed / 2]);
        printf("# median dlclose %.3f s, slowest %.3f s\n", times[timed / 2], times[timed - 1]);
        if (times[timed / 2] <= 0.2) {
            Pass(what);
        } else {
            Fail(what, why);
        }
    }
    printf("# %d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
