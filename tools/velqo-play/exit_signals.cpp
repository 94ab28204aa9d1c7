// exit_signals.cpp - the handlers call only async-signal-safe functions:
// tcsetattr, tcgetpgrp, getpgrp, write (also through wake_pipe::wake),
// unlink, signal, sigprocmask, raise.
#include "exit_signals.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

#include "raw_terminal.h"
#include "wake_pipe.h"

namespace {

// Atomic, not only sig_atomic_t: two signals may be handled on two threads
// at once, and exactly one of them must be the first.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");
volatile sig_atomic_t g_blocking = 0;
std::atomic<const char*> g_remove_on_death{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read from a signal handler");

void die_now(int sig)
{
    raw_terminal::restore_from_signal();
    if (const char* path = g_remove_on_death.load())
        unlink(path);
    const char newline = '\n'; // leave the shell prompt on a fresh line
    if (isatty(STDOUT_FILENO)) {
        ssize_t ignored = write(STDOUT_FILENO, &newline, 1);
        (void)ignored;
    }
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig); // not reached unless the signal is ignored
}

void on_stop_signal(int sig)
{
    int none = 0;
    if (!g_caught.compare_exchange_strong(none, sig) || g_blocking)
        die_now(sig);
    wake_pipe::wake(); // the main thread sleeps until something happens
}

void on_suspend(int)
{
    // Ctrl-Z: hand the terminal back in its normal mode, then stop for real.
    raw_terminal::restore_from_signal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    signal(SIGTSTP, on_suspend);
}

void on_continue(int)
{
    // After fg (or again after bg and a later fg): back to key mode if the
    // terminal is ours; the main thread looks again at whether it is.
    raw_terminal::reapply();
    wake_pipe::wake();
}

void install_handler(int sig, void (*handler)(int))
{
    // A signal ignored from the start (a job started in the background by a
    // script) stays ignored, as the shell meant it to be.
    struct sigaction previous = {};
    if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

} // namespace

namespace exit_signals {

void install()
{
    install_handler(SIGINT, on_stop_signal);
    install_handler(SIGTERM, on_stop_signal);
    install_handler(SIGHUP, on_stop_signal);
    install_handler(SIGTSTP, on_suspend);
    install_handler(SIGCONT, on_continue);
}

int caught()
{
    return g_caught;
}

void set_blocking(bool blocking)
{
    g_blocking = blocking ? 1 : 0;
}

void remove_on_sudden_death(const char* path)
{
    g_remove_on_death = path;
}

void die_of_caught_signal()
{
    raw_terminal::leave();
    int sig = g_caught != 0 ? g_caught.load() : SIGTERM;
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

} // namespace exit_signals
