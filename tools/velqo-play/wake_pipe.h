// wake_pipe.h - how the other threads and the signal handlers wake the main
// thread, which sleeps in poll() until something happens: a byte written to
// a pipe that the main thread watches beside the keyboard.
#pragma once

namespace wake_pipe {

// Makes the pipe (both ends non-blocking and closed on exec). False when
// the system has no pipe to give; wake() then does nothing.
bool open();

// Wakes the main thread. Async-signal-safe, and never blocks: a full pipe
// already holds a wake-up the main thread has not taken.
void wake();

// The end to poll for POLLIN, or -1 before open().
int fd();

// Takes every wake-up written so far; the main thread calls it before it
// looks at what changed, so that a wake-up written after the look is kept.
void drain();

} // namespace wake_pipe
