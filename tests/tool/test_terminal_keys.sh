#!/bin/sh
# velqo-play on a real terminal (a tmux pane running sh): the status line
# appears and moves on, space pauses and resumes, the right arrow seeks
# forward, the up arrow raises the volume, and both ways out (q and Ctrl-C)
# end the program and leave the terminal as it was (icanon and echo on).
# SDL_AUDIODRIVER=dummy plays in real time on every machine, silently.
#
# Nothing here asserts how long anything takes: each step waits for what it
# expects to appear on the screen, giving up only after a generous limit.
. "$(dirname "$0")/common.sh"
require ffmpeg tmux perl stty

make_tone long.wav 30 -ac 2 -ar 44100

# Each case gets a tmux server of its own, its socket in the work directory.
CASE=0
TMUX_CMD=true
at_exit '$TMUX_CMD kill-server 2>/dev/null'

screen() { $TMUX_CMD capture-pane -p -t test 2>/dev/null; }
status_line() { screen | grep -E '^(opened|playing|paused|stopped|ended) +\[' | tail -n 1; }
# The play time on the status line, in seconds.
play_seconds() {
    status_line | sed -n 's/.*\] \([0-9][0-9]*\):\([0-9][0-9]\) \/.*/\1 \2/p' | awk '{ print $1 * 60 + $2 }'
}

# wait_until DESCRIPTION COMMAND...: retries COMMAND every 0.1 s, up to 20 s.
wait_until() {
    what=$1
    shift
    tries=200
    while [ $tries -gt 0 ]; do
        if "$@"; then return 0; fi
        sleep 0.1
        tries=$((tries - 1))
    done
    echo "gave up waiting for: $what" >&2
    echo "--- screen:" >&2
    screen >&2
    return 1
}
status_shows() { status_line | grep -Eq -- "$1"; }
screen_shows() { screen | grep -Eq -- "$1"; }
time_moved_from() { now=$(play_seconds); [ -n "$now" ] && [ "$now" != "$1" ]; }
# A seek shows as a jump of 4 s or more between two looks at the screen
# (playing alone moves the clock by a second at a time) in the time that
# the library reports, that is once the status line no longer says
# "seeking" (the tool's own display of where it asked to go).
jumped_forward() {
    status_shows ' seeking$' && return 1
    now=$(play_seconds)
    [ -n "$now" ] || return 1
    if [ $((now - previous)) -ge 4 ]; then return 0; fi
    previous=$now
    return 1
}
pane_mode() { stty -a -F "$($TMUX_CMD display -p -t test '#{pane_tty}')" | tr -s ' ;' '\n\n' | grep -xE -- '-?(icanon|echo)' | tr '\n' ' '; }

# The exit status is read through perl's system(), which ignores Ctrl-C
# itself while it waits, so that the way velqo-play ended can be seen.
RUN="SDL_AUDIODRIVER=dummy perl -e 'system @ARGV; printf \"EXIT=%d SIGNAL=%d\\n\", \$? >> 8, \$? & 127'"
RUN="$RUN '$VELQO_PLAY' --volume 64 long.wav"

# name | key that ends it | what perl reports
while IFS='|' read -r name key ending; do
    [ -z "$name" ] && continue
    CASE=$((CASE + 1))
    TMUX_CMD="tmux -S $WORK/tmux-$CASE.socket -f /dev/null"
    $TMUX_CMD new-session -d -s test -x 100 -y 12 "cd '$WORK' && exec sh"
    $TMUX_CMD send-keys -t test "$RUN" Enter
    step=""
    wait_until "a status line" status_shows '^playing .* / 00:30 ' || step="status line"
    if [ -z "$step" ]; then
        first=$(play_seconds)
        wait_until "the play time to move" time_moved_from "$first" || step="status updates"
    fi
    [ -z "$step" ] && { [ "$(pane_mode)" = "-icanon -echo " ] || step="keys mode while playing ($(pane_mode))"; }
    if [ -z "$step" ]; then
        $TMUX_CMD send-keys -t test Space
        wait_until "paused" status_shows '^paused ' || step="space pauses"
    fi
    if [ -z "$step" ]; then
        $TMUX_CMD send-keys -t test Space
        wait_until "playing again" status_shows '^playing ' || step="space resumes"
    fi
    if [ -z "$step" ]; then
        previous=$(play_seconds)
        $TMUX_CMD send-keys -t test Right
        wait_until "a seek forward" jumped_forward || step="right arrow seeks"
    fi
    if [ -z "$step" ]; then
        $TMUX_CMD send-keys -t test Up
        wait_until "volume 72" status_shows ' vol 72$' || step="up arrow raises the volume"
    fi
    if [ -z "$step" ]; then
        $TMUX_CMD send-keys -t test "$key"
        wait_until "the program to end" screen_shows "^$ending\$" || step="$key ends it with $ending"
    fi
    if [ -z "$step" ]; then
        $TMUX_CMD send-keys -t test "stty -a | tr -s ' ;' '\\n\\n' | grep -xE -- '-?(icanon|echo)' | tr '\\n' ' '; echo" Enter
        wait_until "icanon echo" screen_shows '^icanon echo *$' || step="terminal restored"
    fi
    $TMUX_CMD kill-server 2>/dev/null
    if [ -z "$step" ]; then pass "$name"; else fail "$name" "$step"; fi
done <<'CASES'
quit with q|q|EXIT=0 SIGNAL=0
stop with Ctrl-C|C-c|EXIT=0 SIGNAL=2
CASES

finish
