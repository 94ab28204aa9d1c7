// status_line.cpp - see status_line.h.
#include "status_line.h"

#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

// Turns a playback snapshot into one row of text and keeps that row redrawn in place on a
// terminal. draw() formats the snapshot and passes it to show(), which records what stands on
// screen in showing_ and last_. clear() and finish() both go through end_line(), which resets the
// two, so the next show() prints even an unchanged text.
std::string format_clock(int ms)
{
    if (ms < 0)
        return "--:--";
    int seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

std::string format_status(const StatusSnapshot& s, int columns)
{
    char head[16];
    std::snprintf(head, sizeof head, "%-7s [", s.state);
    const std::string times = "] " + format_clock(s.heard_ms) + " / " + format_clock(s.total_ms);

    char ahead[32] = "ahead --";
    if (s.has_read_time)
        std::snprintf(ahead, sizeof ahead, "ahead %.1f s", s.ahead_ms / 1000.0);
    std::vector<std::string> extras = {ahead, "vol " + std::to_string(s.volume)};
    if (!s.note.empty())
        extras.push_back(s.note);
    if (!s.title.empty()) // last, so that it is the first to go
        extras.push_back(s.title);

    // On a narrow terminal whole fields go, last first, rather than being
    // cut in the middle ("vol 1" for 128 would mislead).
    const int width = columns - 1;
    const int min_bar = 5, max_bar = 40;
    std::string tail;
    // Tries all extras first, then one fewer each time, down to none. If even that is too wide,
    // tail holds just the times and the bar is forced to min_bar below.
    for (size_t keep = extras.size() + 1; keep-- > 0;) {
        tail = times;
        for (size_t i = 0; i < keep; ++i)
            tail += "  " + extras[i];
        if (static_cast<int>(std::strlen(head) + tail.size()) + min_bar <= width)
            break;
    }
    // With 80 columns, a 9-character head and a 37-character tail leave 79 - 46 = 33 cells.
    int bar = width - static_cast<int>(std::strlen(head) + tail.size());
    if (bar > max_bar)
        bar = max_bar;
    if (bar < min_bar)
        bar = min_bar;

    std::string cells(static_cast<size_t>(bar), '-');
    if (s.total_ms > 0) {
        // Widened before multiplying, as 40 cells times about 15 hours in ms overflows an int.
        // 72000 of 185000 ms over 33 cells fills 12.
        long long filled = static_cast<long long>(s.heard_ms) * bar / s.total_ms;
        if (filled > bar)
            filled = bar;
        if (filled > 0)
            cells.replace(0, static_cast<size_t>(filled), static_cast<size_t>(filled), '#');
    } else { // unknown length: no progress to show
        cells.assign(static_cast<size_t>(bar), ' ');
        // bar is at least 5 here, so the four letters always fit.
        cells.replace(static_cast<size_t>((bar - 4) / 2), 4, "live");
    }
    std::string line = head + cells + tail;
    if (width > 0 && static_cast<int>(line.size()) > width)
        line.resize(static_cast<size_t>(width));
    return line;
}

int terminal_columns()
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void StatusLine::draw(const StatusSnapshot& snapshot)
{
    if (live())
        show(format_status(snapshot, terminal_columns()));
}

void StatusLine::show(const std::string& text)
{
    if (!live())
        return;
    std::string fitted = text;
    const size_t width = static_cast<size_t>(terminal_columns() - 1);
    if (fitted.size() > width)
        fitted.resize(width);
    if (showing_ && fitted == last_)
        return;
    // The erase after the text removes the tail of a longer previous one.
    std::printf("\r%s\x1b[K", fitted.c_str());
    std::fflush(stdout);
    last_ = fitted;
    showing_ = true;
}

void StatusLine::clear()
{
    end_line("\r\x1b[K");
}

void StatusLine::finish()
{
    end_line("\n");
}

void StatusLine::end_line(const char* text)
{
    // Without the showing_ test, finish() would print a stray newline when nothing is shown.
    if (!live() || !showing_)
        return;
    std::printf("%s", text);
    std::fflush(stdout);
    showing_ = false;
    last_.clear();
}

void StatusLine::print_line(const std::string& text)
{
    if (mode_ == Mode::Off)
        return;
    // Does nothing in Lines mode, so files and pipes get no escape codes.
    clear();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}
