// self_spawn.cpp - posix_spawn of /proc/self/exe (Linux), else of argv[0].
#include "self_spawn.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

// Starts the running program again with the remembered name as argv[0] and the caller's arguments
// after it, then blocks until the child ends.
extern char** environ;

namespace {
std::string g_argv0 = "velqo-play";
}

void remember_program(const char* argv0)
{
    if (argv0 != nullptr && *argv0 != '\0')
        g_argv0 = argv0;
}

int run_self(const std::vector<std::string>& args)
{
    std::vector<std::string> strings = {g_argv0};
    strings.insert(strings.end(), args.begin(), args.end());
    // These pointers reach into strings, so that vector must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        rc = posix_spawnp(&pid, g_argv0.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return -1;

    int status = 0;
    // A signal can interrupt the wait with EINTR; giving up then would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Signal 9 gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
