// wakeup.h - wakes the main loop at once from another thread or a signal
// handler. The main loop sleeps in poll() on the keyboard and this pipe, so
// the end of a stream is acted on immediately rather than at the next 50 ms
// tick (with --output every millisecond of delay is more silence written).
#pragma once

namespace wakeup {

// Creates the pipe; false when that fails.
bool init();

// Makes the next (or current) poll on fd() return. Async-signal-safe.
void notify();

// The end to poll for reading; -1 before init().
int fd();

// Empties the pipe after a wake-up.
void drain();

} // namespace wakeup
