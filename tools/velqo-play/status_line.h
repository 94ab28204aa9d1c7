// status_line.h - the one line that shows what is playing, redrawn in place
// ("\r" and erase-to-end-of-line) on a terminal, e.g.
//   playing [###########---------] 01:12 / 03:05  ahead 1.9 s  vol 128
#pragma once

#include <string>

struct StatusSnapshot {
    const char* state = ""; // "playing", "paused", ...
    int play_ms = 0;
    int total_ms = -1; // < 0: duration unknown
    bool has_read_time = false;
    int ahead_ms = 0; // read time minus play time
    int volume = 0;
    std::string note; // a short remark such as "seek refused"
};

// Formats the snapshot to fit in `columns` characters (less one, so the
// cursor never wraps to the next line and breaks the in-place redraw).
std::string format_status(const StatusSnapshot& snapshot, int columns);

// "mm:ss" (minutes grow past 59 for long sources), "--:--" when unknown.
std::string format_clock(int ms);

class StatusLine {
  public:
    // A disabled line draws nothing (not a terminal, or --quiet).
    explicit StatusLine(bool enabled) : enabled_(enabled) {}

    // Redraws the line in place if its text changed.
    void draw(const StatusSnapshot& snapshot);

    // Leaves the last text standing and moves to a new line.
    void finish();

    // Prints a whole line of its own (e.g. "Playing: FILE") above the status.
    void print_line(const std::string& text);

  private:
    bool enabled_;
    bool showing_ = false;
    std::string last_;
};

// The terminal's width on stdout, 80 when it cannot be told.
int terminal_columns();
