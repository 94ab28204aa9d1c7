// event_wait.h - the main thread's only way to sleep: until a key is pressed,
// another thread or a signal handler wakes it (wake_pipe.h), or the next
// redraw is due. Keys are taken while the program owns the terminal on
// standard input, in key-at-a-time mode (raw_terminal.h).
#pragma once

#include <vector>

#include "key_reader.h"

class EventWait {
  public:
    // `keys`: standard input is a terminal, so keys are taken.
    explicit EventWait(bool keys) : keys_(keys) {}
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    // Sleeps until something happens or `timeout_ms` passes (-1: no limit),
    // then returns the keys that were pressed (none after a wake-up or the
    // time-out). The caller looks at what woke it after this returns.
    std::vector<Key> next(int timeout_ms);

    // Hands the terminal back in its own mode.
    void leave_key_mode();

  private:
    bool keys_;
    bool was_foreground_ = false;
    KeyDecoder decoder_;
};
