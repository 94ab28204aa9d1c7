/*
 * idle_wakeups_bench FILE [SECONDS] - how often the library's own threads
 * wake while a player waits, and what an idle player costs in memory.
 *
 * It drives one player through the public interface: opened (never played),
 * playing, paused, stopped, and closed again with its handle kept, and over
 * SECONDS (default 3) in each of those states counts the voluntary context
 * switches of every thread of this process from /proc/self/task/N/status,
 * that is how many times each thread went to sleep and was woken. The main
 * thread only sleeps through each window (one wake-up, its own); SDL's
 * device thread is recognised by its name ("SDLAudio..."), and it keeps the
 * driver's pace whether or not anything plays; SDL's other threads ("SDL...",
 * its timer thread) are shown apart; every other thread is the library's.
 * Run it on SDL's dummy driver, which paces in real time.
 *
 * Before that it creates 1000 more players, never opened, and prints how
 * much the resident memory and the heap in use grew per player.
 *
 * Output, one line per state, for bench/run-realtime to read:
 *   state NAME seconds S device D library L threads T ended E host H
 * (D, L, H: wake-ups of the device thread, of all the library's threads, of
 * the main thread; T: library threads seen; E: threads that ended during the
 * window, whose wake-ups are lost) followed by "  thread TID NAME ROLE W"
 * lines, and "idle-player-bytes R heap H" (resident and heap bytes per idle
 * player).
 */
#include <ctype.h>
#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "velqo_player.h"

enum { kMaxThreads = 256, kIdlePlayers = 1000 };

typedef struct {
    int tid;
    char name[32];
    long voluntary;
} ThreadSample;

typedef struct {
    int count;
    ThreadSample threads[kMaxThreads];
} TaskSnapshot;

static void SleepSeconds(double seconds)
{
    struct timespec span;
    span.tv_sec = (time_t)seconds;
    span.tv_nsec = (long)((seconds - (double)span.tv_sec) * 1e9);
    while (nanosleep(&span, &span) != 0) {
    }
}

static int ReadLine(const char* path, char* line, size_t size)
{
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return 0;
    }
    const int got = fgets(line, (int)size, file) != NULL;
    fclose(file);
    return got;
}

static long VoluntarySwitches(int tid)
{
    char path[64];
    char line[256];
    long switches = -1;
    snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return -1;
    }
    while (fgets(line, sizeof line, file) != NULL) {
        if (strncmp(line, "voluntary_ctxt_switches:", 24) == 0) {
            switches = atol(line + 24);
            break;
        }
    }
    fclose(file);
    return switches;
}

static void TakeSnapshot(TaskSnapshot* snapshot)
{
    snapshot->count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL) {
        return;
    }
    const struct dirent* entry;
    while ((entry = readdir(tasks)) != NULL && snapshot->count < kMaxThreads) {
        if (!isdigit((unsigned char)entry->d_name[0])) {
            continue;
        }
        ThreadSample* sample = &snapshot->threads[snapshot->count];
        char path[64];
        sample->tid = atoi(entry->d_name);
        snprintf(path, sizeof path, "/proc/self/task/%d/comm", sample->tid);
        if (!ReadLine(path, sample->name, sizeof sample->name)) {
            continue; /* ended meanwhile */
        }
        sample->name[strcspn(sample->name, "\n")] = '\0';
        sample->voluntary = VoluntarySwitches(sample->tid);
        if (sample->voluntary >= 0) {
            ++snapshot->count;
        }
    }
    closedir(tasks);
}

static const ThreadSample* FindThread(const TaskSnapshot* snapshot, int tid)
{
    for (int i = 0; i < snapshot->count; ++i) {
        if (snapshot->threads[i].tid == tid) {
            return &snapshot->threads[i];
        }
    }
    return NULL;
}

static const char* RoleOf(const ThreadSample* thread)
{
    if (thread->tid == (int)getpid()) {
        return "host";
    }
    if (strncmp(thread->name, "SDLAudio", 8) == 0) {
        return "device";
    }
    /* SDL's other threads (its timer thread, asleep unless a timer is set). */
    return strncmp(thread->name, "SDL", 3) == 0 ? "sdl" : "library";
}

/* Sleeps through one window and prints the wake-ups of every thread in it. */
static void MeasureWindow(const char* state, double seconds)
{
    static TaskSnapshot before;
    static TaskSnapshot after;
    TakeSnapshot(&before);
    SleepSeconds(seconds);
    TakeSnapshot(&after);
    long device = 0;
    long library = 0;
    long host = 0;
    int libraryThreads = 0;
    int ended = 0;
    for (int i = 0; i < before.count; ++i) {
        ended += FindThread(&after, before.threads[i].tid) == NULL;
    }
    for (int i = 0; i < after.count; ++i) {
        const ThreadSample* now = &after.threads[i];
        const ThreadSample* then = FindThread(&before, now->tid);
        const long wakeUps = now->voluntary - (then != NULL ? then->voluntary : 0);
        const char* role = RoleOf(now);
        if (strcmp(role, "host") == 0) {
            host += wakeUps;
        } else if (strcmp(role, "device") == 0) {
            device += wakeUps;
        } else if (strcmp(role, "sdl") == 0) {
            continue;
        } else {
            library += wakeUps;
            ++libraryThreads;
        }
    }
    printf("state %s seconds %.1f device %ld library %ld threads %d ended %d host %ld\n", state, seconds,
           device, library, libraryThreads, ended, host);
    for (int i = 0; i < after.count; ++i) {
        const ThreadSample* now = &after.threads[i];
        const ThreadSample* then = FindThread(&before, now->tid);
        printf("  thread %d %s %s %ld%s\n", now->tid, now->name, RoleOf(now),
               now->voluntary - (then != NULL ? then->voluntary : 0), then != NULL ? "" : " (new)");
    }
    fflush(stdout);
}

static long ResidentBytes(void)
{
    char line[128];
    long pages = 0;
    long resident = 0;
    if (!ReadLine("/proc/self/statm", line, sizeof line) || sscanf(line, "%ld %ld", &pages, &resident) != 2) {
        return 0;
    }
    return resident * sysconf(_SC_PAGESIZE);
}

/* Heap and resident memory per created, never opened player. */
static void MeasureIdlePlayers(void)
{
    static PlayerHandle players[kIdlePlayers];
    const size_t heapBefore = mallinfo2().uordblks;
    const long before = ResidentBytes();
    int made = 0;
    while (made < kIdlePlayers && PlayerCreateHandle(&players[made]) == PLAYER_OK) {
        ++made;
    }
    const long after = ResidentBytes();
    const size_t heapAfter = mallinfo2().uordblks;
    for (int i = 0; i < made; ++i) {
        PlayerDestroyHandle(players[i]);
    }
    if (made > 0) {
        printf("idle-player-bytes %ld heap %ld\n", (after - before) / made,
               (long)(heapAfter - heapBefore) / made);
    }
}

static int Check(int result, const char* what)
{
    if (result != PLAYER_OK) {
        fprintf(stderr, "idle_wakeups_bench: %s answered %d\n", what, result);
        exit(1);
    }
    return result;
}

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: idle_wakeups_bench FILE [SECONDS]\n");
        return 2;
    }
    const double seconds = argc == 3 ? atof(argv[2]) : 3.0;
    /* Long enough for a state change to have settled: the reader to see a
     * pause, the device callback to stop decoding, a stopped reader to end. */
    const double settle = 0.5;
    PlayerHandle player = 0;
    Check(PlayerCreateHandle(&player), "PlayerCreateHandle");
    MeasureIdlePlayers();
    PlayerSetVolume(player, 128);

    Check(PlayerOpen(player, argv[1]), "PlayerOpen");
    SleepSeconds(settle);
    MeasureWindow("opened", seconds);

    Check(PlayerPlay(player), "PlayerPlay");
    SleepSeconds(1.0);
    MeasureWindow("playing", seconds);

    Check(PlayerPause(player), "PlayerPause");
    SleepSeconds(settle);
    MeasureWindow("paused", seconds);

    Check(PlayerPlay(player), "PlayerPlay");
    SleepSeconds(1.0);
    Check(PlayerStop(player), "PlayerStop");
    SleepSeconds(settle);
    MeasureWindow("stopped", seconds);

    Check(PlayerClose(player), "PlayerClose");
    SleepSeconds(settle);
    MeasureWindow("closed", seconds);

    PlayerDestroyHandle(player);
    return 0;
}
