// event_wait.cpp - see event_wait.h.
#include "event_wait.h"

#include <poll.h>
#include <unistd.h>

#include "raw_terminal.h"
#include "wake_pipe.h"

namespace {

// A job in the background cannot be told when fg brings it to the
// foreground (a running job gets no signal for it), so while it wants keys
// and is not in the foreground it looks again this often.
constexpr int kForegroundCheckMs = 250;

} // namespace

std::vector<Key> EventWait::next(int timeout_ms)
{
    // Keys only while in the foreground: touching the terminal from the
    // background (started with &, or after Ctrl-Z and bg) would get the
    // process stopped. Key mode starts, or comes back, whenever the program
    // gains the foreground. Asked again after poll(), which a stop and
    // continue interrupt.
    const bool foreground = keys_ && raw_terminal::in_foreground();
    if (foreground && !was_foreground_)
        raw_terminal::enter();
    was_foreground_ = foreground;
    const bool watch_keys = foreground && raw_terminal::active();
    if (keys_ && !foreground && (timeout_ms < 0 || timeout_ms > kForegroundCheckMs))
        timeout_ms = kForegroundCheckMs;

    struct pollfd watched[2] = {{wake_pipe::fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    poll(watched, watch_keys ? 2 : 1, timeout_ms);
    // Taken before the caller looks at what changed: every thread and
    // handler changes its flag first and wakes after, so a wake-up that
    // comes after this drain is still in the pipe for the next call.
    wake_pipe::drain();
    if (!watch_keys || !(watched[1].revents & POLLIN) || !raw_terminal::in_foreground())
        return {};
    return read_keys(STDIN_FILENO, decoder_);
}

void EventWait::leave_key_mode()
{
    raw_terminal::leave();
    was_foreground_ = false;
}
