/*
 * host_support.h - what the C test hosts of this folder share: a monotonic
 * clock and sleeps in seconds, and the PID a sound server's PID file names.
 * Include it after defining _POSIX_C_SOURCE.
 */
#pragma once

#include <stdio.h>
#include <sys/types.h>
#include <time.h>

static inline double now_seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static inline void sleep_seconds(double seconds)
{
    if (seconds > 0) {
        struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
        nanosleep(&pause, NULL);
    }
}

/* The PID that pid_file names, or 0 when it names none. */
static inline pid_t server_pid(const char* pid_file)
{
    FILE* file = fopen(pid_file, "r");
    long pid = 0;
    if (file == NULL) {
        return 0;
    }
    if (fscanf(file, "%ld", &pid) != 1 || pid < 0) {
        pid = 0;
    }
    fclose(file);
    return (pid_t)pid;
}
