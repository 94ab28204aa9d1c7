// raw_terminal.h - lets the player read single key presses without Enter:
// the terminal on standard input is switched to non-canonical, no-echo mode
// while a source plays, and put back exactly as it was on every way out
// (normal return, exit(), a fatal signal, Ctrl-Z).
#pragma once

namespace raw_terminal {

// Switches stdin to key-at-a-time mode. False (and nothing changed) when
// stdin is not a terminal. Called again while active, it sets key mode
// again: the program may have come back to the foreground while it was
// running (fg of a job that bg had continued sends no signal).
bool enter();

// Puts the saved settings back; does nothing when not active.
void leave();

// True between enter() and leave().
bool active();

// True while this process owns the terminal. A background job must not
// touch it: the system would stop it (SIGTTOU, SIGTTIN) for trying.
bool in_foreground();

// For signal handlers: puts the saved settings back but remembers that the
// program still wants key mode, so reapply() can return to it (after Ctrl-Z
// and fg; not after bg). Both are async-signal-safe.
void restore_from_signal();
void reapply();

} // namespace raw_terminal
