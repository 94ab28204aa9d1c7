#!/bin/sh
# velqo-play on a real terminal (a tmux pane running sh): the status line
# appears and moves on, space pauses and resumes, the right arrow seeks
# forward, the up arrow raises the volume, and both ways out (q and Ctrl-C)
# end the program and leave the terminal as it was (icanon and echo on).
# While a server that never answers is being opened, the source and
# "opening..." show at once, and q and Ctrl-C end the program all the same,
# the key not left over for the shell. On a live stream (a loopback server
# sending an MP3 without a length) the arrows are not sent as seeks: the
# status line says so, and the stream plays on.
# SDL_AUDIODRIVER=dummy plays in real time on every machine, silently.
#
# Nothing here asserts how long anything takes: each step waits for what it
# expects to appear on the screen, giving up only after a generous limit.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
require ffmpeg tmux perl stty python3

make_tone long.wav 30 -ac 2 -ar 44100
make_tone live.mp3 30 -ac 2 -ar 44100 -c:a libmp3lame

# start_server MODE [FILE]: a loopback server (stream_server.py); sets PORT.
start_server() {
    python3 "$here/stream_server.py" "$@" >"port-$1.txt" &
    server=$!
    at_exit "kill $server 2>/dev/null"
    tries=0
    until [ -s "port-$1.txt" ] || [ "$tries" -ge 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    PORT=$(head -n 1 "port-$1.txt")
    if [ -z "$PORT" ]; then
        fail "$1 server" "stream_server.py did not start"
        finish
    fi
}

# Each case gets a tmux server of its own, its socket in the work directory.
CASE=0
TMUX_CMD=true
at_exit '$TMUX_CMD kill-server 2>/dev/null'

screen() { $TMUX_CMD capture-pane -p -t test 2>/dev/null; }
status_line() { screen | grep -E '^(opened|playing|paused|stopped|ended) +\[' | tail -n 1; }
# start_case COMMAND: a tmux server of the next case's own, running sh in the
# work directory, which is given COMMAND; no step of the case has failed yet.
start_case() {
    CASE=$((CASE + 1))
    TMUX_CMD="tmux -S $WORK/tmux-$CASE.socket -f /dev/null"
    $TMUX_CMD new-session -d -s test -x 100 -y 12 "cd '$WORK' && exec sh"
    $TMUX_CMD send-keys -t test "$1" Enter
    step=""
}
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
HOST="SDL_AUDIODRIVER=dummy perl -e 'system @ARGV; printf \"EXIT=%d SIGNAL=%d\\n\", \$? >> 8, \$? & 127'"
RUN="$HOST '$VELQO_PLAY' --volume 64 long.wav"

# restored: true once the shell, given a command, shows icanon and echo on.
# A key that the program left unread would come first and spoil the command.
restored() {
    $TMUX_CMD send-keys -t test "stty -a | tr -s ' ;' '\\n\\n' | grep -xE -- '-?(icanon|echo)' | tr '\\n' ' '; echo" Enter
    wait_until "icanon echo" screen_shows '^icanon echo *$'
}

# press KEY STEP CHECK...: unless a step of the case failed already (in
# $step), sends KEY (none when empty) and waits for CHECK; STEP names what
# failed when it never comes.
press() {
    [ -z "$step" ] || return 0
    key_to_send=$1 step_name=$2
    shift 2
    [ -z "$key_to_send" ] || $TMUX_CMD send-keys -t test "$key_to_send"
    wait_until "$step_name" "$@" || step=$step_name
}

# moves_on STEP: the play time on the screen moves on from where it stands.
moves_on() {
    [ -z "$step" ] && standing=$(play_seconds)
    press "" "$1" time_moved_from "$standing"
}

# end_case NAME KEY ENDING: unless a step of the case failed already (in
# $step), KEY ends the program with ENDING (what perl reports) and leaves
# the terminal as it was; then the case's tmux server goes and its line is
# printed.
end_case() {
    press "$2" "$2 ends it with $3" screen_shows "^$3\$"
    [ -z "$step" ] && { restored || step="terminal restored, no key left over"; }
    $TMUX_CMD kill-server 2>/dev/null
    if [ -z "$step" ]; then pass "$1"; else fail "$1" "$step"; fi
}

# name | key that ends it | what perl reports
while IFS='|' read -r name key ending; do
    [ -z "$name" ] && continue
    start_case "$RUN"
    press "" "status line" status_shows '^playing .* / 00:30 '
    moves_on "status updates"
    [ -z "$step" ] && { [ "$(pane_mode)" = "-icanon -echo " ] || step="keys mode while playing ($(pane_mode))"; }
    press Space "space pauses" status_shows '^paused '
    press Space "space resumes" status_shows '^playing '
    [ -z "$step" ] && previous=$(play_seconds)
    press Right "right arrow seeks" jumped_forward
    press Up "up arrow raises the volume" status_shows ' vol 72$'
    end_case "$name" "$key" "$ending"
done <<'CASES'
quit with q|q|EXIT=0 SIGNAL=0
stop with Ctrl-C|C-c|EXIT=0 SIGNAL=2
CASES

# A server that never answers: the open would last the whole time-out, far
# longer than any wait here, unless the key cuts it off.
start_server silent
URL=http://127.0.0.1:$PORT/never.mp3
# name | key that ends it | what perl reports
while IFS='|' read -r name key ending; do
    [ -z "$name" ] && continue
    start_case "$HOST '$VELQO_PLAY' --timeout 600 $URL"
    press "" "shows the source at once" screen_shows "^opening $URL\.\.\.\$"
    [ -z "$step" ] && { [ "$(pane_mode)" = "-icanon -echo " ] || step="keys mode while opening ($(pane_mode))"; }
    end_case "$name" "$key" "$ending"
done <<'CASES'
q while opening|q|EXIT=0 SIGNAL=0
Ctrl-C while opening|C-c|EXIT=0 SIGNAL=2
CASES

start_server live live.mp3
start_case "$HOST '$VELQO_PLAY' http://127.0.0.1:$PORT/live.mp3"
press "" "live status line" status_shows '^playing .*live.* / --:-- '
moves_on "status updates"
press Right "says it cannot seek" status_shows ' cannot seek a live stream$'
moves_on "plays on"
end_case "no seeking on a live stream" q "EXIT=0 SIGNAL=0"

# A stream that stalls after 64 KiB (4 s of audio), and gives nothing to a
# connection made again: once what came has played, the status line says it
# waits.
start_server stall live.mp3
start_case "$HOST '$VELQO_PLAY' --timeout 60 http://127.0.0.1:$PORT/live.mp3"
press "" "buffering while the stream stalls" status_shows ' buffering$'
end_case "buffering shown while a stream stalls" q "EXIT=0 SIGNAL=0"

finish
