// raw_terminal.cpp - termios handling. Only tcsetattr(), tcgetpgrp() and
// getpgrp() are used from signal handlers; POSIX lists them as
// async-signal-safe.
#include "raw_terminal.h"

#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios g_saved;
struct termios g_keys;
volatile sig_atomic_t g_active = 0;
bool g_atexit_registered = false;

} // namespace

namespace raw_terminal {

bool enter()
{
    if (g_active) {
        reapply();
        return true;
    }
    if (!isatty(STDIN_FILENO) || !in_foreground() || tcgetattr(STDIN_FILENO, &g_saved) != 0)
        return false;
    g_keys = g_saved;
    // Bytes arrive as soon as a key is pressed and are not echoed. ISIG
    // stays on on purpose: Ctrl-C and Ctrl-Z keep sending their signals, and
    // the handlers restore the terminal. IXON off so Ctrl-S cannot freeze
    // the status line; output processing stays so "\n" still works.
    g_keys.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    g_keys.c_iflag &= ~(IXON | ICRNL);
    g_keys.c_cc[VMIN] = 0; // read() returns what is there, never blocks
    g_keys.c_cc[VTIME] = 0;
    if (!g_atexit_registered) {
        std::atexit(leave);
        g_atexit_registered = true;
    }
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_keys) != 0)
        return false;
    g_active = 1;
    return true;
}

void leave()
{
    if (!g_active)
        return;
    // In the background the terminal is not ours to set (and trying would
    // stop the process); it was handed back in its normal mode on Ctrl-Z.
    if (in_foreground())
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_active = 0;
}

bool active()
{
    return g_active != 0;
}

bool in_foreground()
{
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void restore_from_signal()
{
    if (g_active && in_foreground())
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void reapply()
{
    if (g_active && in_foreground())
        tcsetattr(STDIN_FILENO, TCSANOW, &g_keys);
}

} // namespace raw_terminal
