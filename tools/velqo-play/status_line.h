// status_line.h - the one line that shows what is playing, redrawn in place
// ("\r" and erase-to-end-of-line) on a terminal, e.g.
//   playing [###########---------] 01:12 / 03:05  ahead 1.9 s  vol 128
#pragma once

#include <string>

struct StatusSnapshot {
    const char* state = ""; // "playing", "paused", ...
    int heard_ms = 0;       // the position heard now, the device's buffers taken off
    int total_ms = -1;      // < 0: duration unknown
    bool has_read_time = false;
    int ahead_ms = 0; // read time minus the heard position
    int volume = 0;
    std::string note;  // a short remark such as "seek refused"
    std::string title; // what a radio says it plays, or its name
};

// Formats the snapshot to fit in `columns` characters (less one, so the
// cursor never wraps to the next line and breaks the in-place redraw).
std::string format_status(const StatusSnapshot& snapshot, int columns);

// "mm:ss" (minutes grow past 59 for long sources), "--:--" when unknown.
std::string format_clock(int ms);

class StatusLine {
  public:
    // Live: standard output is a terminal, and the status is redrawn in
    // place. Lines: it is a file or a pipe, and gets only the lines of their
    // own, one per source. Off: --quiet.
    enum class Mode { Off, Lines, Live };

    explicit StatusLine(Mode mode) : mode_(mode) {}

    bool live() const { return mode_ == Mode::Live; }

    // Redraws the line in place if its text changed (Live only).
    void draw(const StatusSnapshot& snapshot);

    // Shows `text` in place of the status, cut to the terminal's width
    // (Live only), e.g. while a source opens.
    void show(const std::string& text);

    // Erases what is shown in place, so that the next output starts on a
    // clean line.
    void clear();

    // Leaves the last text standing and moves to a new line.
    void finish();

    // Prints a whole line of its own (e.g. "Playing FILE") above the status.
    void print_line(const std::string& text);

  private:
    // Ends what is shown in place with `text` (erased, or left standing).
    void end_line(const char* text);

    Mode mode_;
    bool showing_ = false;
    std::string last_;
};

// The terminal's width on stdout, 80 when it cannot be told.
int terminal_columns();
