/*
 * signal_host - a host program linked to the library the ordinary way, to see
 * whether the process's signals stay its own once it has played something.
 *
 *   signal_host wait FILE          plays FILE, prints "playing", then sleeps
 *                                  in a loop; a signal with the default
 *                                  disposition must end it. If it is still
 *                                  running 3 s later it exits with status 3.
 *   signal_host own-handler FILE   the same with a SIGINT handler of its own
 *                                  installed first; when the handler has run
 *                                  it prints "own SIGINT handler ran" and
 *                                  returns 0 from main (while still playing).
 *   signal_host dispositions FILE  compares the dispositions of SIGINT,
 *                                  SIGTERM, SIGPIPE and SIGCHLD and the
 *                                  signal mask before opening with those
 *                                  while playing, after PlayerClose and after
 *                                  PlayerDestroyHandle; prints each
 *                                  difference, exits 1 if there is one.
 *
 * Every mode first gives the four signals their default disposition and sets
 * a mask of its own (SIGUSR2 blocked): a shell starts a background command
 * with SIGINT ignored, while a host started from a terminal has it at its
 * default. An alarm ends the process (killed by SIGALRM) should it hang.
 */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "velqo_player.h"

static const struct {
    int number;
    const char* name;
} kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGPIPE, "SIGPIPE"}, {SIGCHLD, "SIGCHLD"}};
#define SIGNAL_COUNT (sizeof kSignals / sizeof kSignals[0])

struct Snapshot {
    struct sigaction actions[SIGNAL_COUNT];
    sigset_t mask;
};

static volatile sig_atomic_t g_ownHandlerRan = 0;

static void OwnHandler(int signalNumber)
{
    (void)signalNumber;
    g_ownHandlerRan = 1;
}

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void SleepMilliseconds(long milliseconds)
{
    struct timespec pause;
    pause.tv_sec = milliseconds / 1000;
    pause.tv_nsec = (milliseconds % 1000) * 1000000L;
    nanosleep(&pause, NULL);
}

static void Take(struct Snapshot* snapshot)
{
    size_t i;
    for (i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(kSignals[i].number, NULL, &snapshot->actions[i]);
    }
    sigprocmask(SIG_SETMASK, NULL, &snapshot->mask);
}

static void Describe(const struct sigaction* action, char* text, size_t size)
{
    if (action->sa_handler == SIG_DFL) {
        snprintf(text, size, "default");
    } else if (action->sa_handler == SIG_IGN) {
        snprintf(text, size, "ignored");
    } else {
        snprintf(text, size, "a handler at %p, flags 0x%x", (void*)action->sa_handler,
                 (unsigned)action->sa_flags);
    }
}

static int SameSet(const sigset_t* a, const sigset_t* b)
{
    int number;
    for (number = 1; number < 65; ++number) {
        if (sigismember(a, number) != sigismember(b, number)) {
            return 0;
        }
    }
    return 1;
}

static void DescribeSet(const sigset_t* set, char* text, size_t size)
{
    int number;
    size_t used = 0;
    text[0] = '\0';
    for (number = 1; number < 65 && used + 8 < size; ++number) {
        if (sigismember(set, number) == 1) {
            used += (size_t)snprintf(text + used, size - used, "%s%d", used ? "," : "", number);
        }
    }
    if (used == 0) {
        snprintf(text, size, "none");
    }
}

/* Prints each difference from the first snapshot; returns how many. */
static int Compare(const struct Snapshot* before, const struct Snapshot* now, const char* when)
{
    int differences = 0;
    size_t i;
    char was[96], is[96];
    for (i = 0; i < SIGNAL_COUNT; ++i) {
        const struct sigaction* a = &before->actions[i];
        const struct sigaction* b = &now->actions[i];
        if (a->sa_handler != b->sa_handler || a->sa_flags != b->sa_flags ||
            !SameSet(&a->sa_mask, &b->sa_mask)) {
            Describe(a, was, sizeof was);
            Describe(b, is, sizeof is);
            printf("%s %s: was %s, is %s\n", kSignals[i].name, when, was, is);
            ++differences;
        }
    }
    if (!SameSet(&before->mask, &now->mask)) {
        DescribeSet(&before->mask, was, sizeof was);
        DescribeSet(&now->mask, is, sizeof is);
        printf("signal mask %s: blocked were %s, are %s\n", when, was, is);
        ++differences;
    }
    if (differences == 0) {
        printf("dispositions and mask unchanged %s\n", when);
    }
    return differences;
}

static int StartPlaying(const char* path, PlayerHandle* player)
{
    int result;
    int played = 0;
    double deadline;
    if (PlayerCreateHandle(player) != PLAYER_OK) {
        fprintf(stderr, "PlayerCreateHandle failed\n");
        return 0;
    }
    result = PlayerOpen(*player, path);
    if (result != PLAYER_OK) {
        fprintf(stderr, "PlayerOpen(%s) answered %d (driver %s)\n", path, result, getenv("SDL_AUDIODRIVER"));
        return 0;
    }
    result = PlayerPlay(*player);
    if (result != PLAYER_OK) {
        fprintf(stderr, "PlayerPlay answered %d\n", result);
        return 0;
    }
    deadline = Now() + 10.0;
    while (Now() < deadline && (PlayerGetPlayTime(*player, &played) != PLAYER_OK || played <= 0)) {
        SleepMilliseconds(10);
    }
    if (played <= 0) {
        fprintf(stderr, "no audio was played within 10 s\n");
        return 0;
    }
    return 1;
}

int main(int argc, char** argv)
{
    PlayerHandle player = 0;
    struct Snapshot before, now;
    sigset_t mask;
    size_t i;
    double until;
    int differences = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: %s wait|own-handler|dispositions FILE\n", argv[0]);
        return 2;
    }
    for (i = 0; i < SIGNAL_COUNT; ++i) {
        signal(kSignals[i].number, SIG_DFL);
    }
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR2);
    sigprocmask(SIG_SETMASK, &mask, NULL);
    alarm(30);

    if (strcmp(argv[1], "dispositions") == 0) {
        Take(&before);
        if (!StartPlaying(argv[2], &player)) {
            return 4;
        }
        Take(&now);
        differences += Compare(&before, &now, "while playing");
        PlayerClose(player);
        Take(&now);
        differences += Compare(&before, &now, "after PlayerClose");
        PlayerDestroyHandle(player);
        Take(&now);
        differences += Compare(&before, &now, "after PlayerDestroyHandle");
        return differences == 0 ? 0 : 1;
    }

    if (strcmp(argv[1], "own-handler") == 0) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = &OwnHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, NULL);
    } else if (strcmp(argv[1], "wait") != 0) {
        fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    if (!StartPlaying(argv[2], &player)) {
        return 4;
    }
    printf("playing\n");
    fflush(stdout);
    until = Now() + 3.0;
    while (Now() < until) {
        if (g_ownHandlerRan) {
            printf("own SIGINT handler ran\n");
            fflush(stdout);
            return 0;
        }
        sleep(1);
    }
    fprintf(stderr, "still running 3 s after it started waiting\n");
    _exit(3);
}
