// exit_signals.h - Ctrl-C, SIGTERM and SIGHUP end velqo-play cleanly, and
// Ctrl-Z suspends it with the terminal in its normal mode.
//
// A first stop signal while a source opens or plays only sets a flag and
// wakes the main thread, which cuts an open off, closes the player, finishes
// a --output file and restores the terminal before the program dies of that
// same signal (so a calling shell sees the usual 130/143). While the main
// thread sits in a call that may block for long (the probe of the audio
// device), or on a second signal, the handler restores the terminal and
// dies at once.
#pragma once

namespace exit_signals {

// Installs the handlers. Call before the first PlayerOpen, so that SDL,
// which installs its own SIGINT/SIGTERM handlers only where none is set,
// leaves ours in place.
void install();

// 0, or the stop signal that was caught.
int caught();

// Marks the span of a call that may block for long (see above).
void set_blocking(bool blocking);

// A file that dying at once must not leave behind (the WAV being made
// beside --output's name), or nullptr for none. The text must stay valid
// until it is replaced.
void remove_on_sudden_death(const char* path);

// After the clean-up that caught() asked for: dies of the caught signal.
[[noreturn]] void die_of_caught_signal();

} // namespace exit_signals
