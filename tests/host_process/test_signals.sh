#!/bin/sh
# test_signals.sh DRIVER SIGNAL_HOST - once a host has played through the
# library on SDL's DRIVER, its signals are still its own: SIGTERM and SIGINT
# end it with their default disposition, its own SIGINT handler runs, and the
# dispositions of SIGINT, SIGTERM, SIGPIPE and SIGCHLD and the signal mask
# are what they were before it played.
DRIVER=$1
HOST=$2
if [ -z "$DRIVER" ] || [ ! -x "$HOST" ]; then
    echo "usage: $0 pulseaudio|alsa|dummy|disk PATH-TO-signal_host" >&2
    exit 2
fi
case $HOST in /*) ;; *) HOST=$(pwd)/$HOST ;; esac
. "$(dirname "$0")/sound_env.sh"
require ffmpeg
use_driver "$DRIVER"
make_tone tone.wav 30 || { fail "fixture" "ffmpeg failed"; finish; }
echo "# driver $DRIVER"

# start_host MODE NAME: runs the host in the background; HOST_PID is set
# once it prints "playing" (0 if it never does).
start_host() {
    : >"$2.out"
    "$HOST" "$1" tone.wav >"$2.out" 2>"$2.err" &
    HOST_PID=$!
    HP_CHILDREN="$HP_CHILDREN $HOST_PID"
    if ! wait_for_line "$2.out" playing 15; then
        fail "$2" "the host did not start playing"
        show_stderr "$2.err"
        kill -KILL "$HOST_PID" 2>/dev/null
        wait "$HOST_PID" 2>/dev/null
        HOST_PID=0
    fi
}

# show_stderr FILE: what the host wrote to its standard error.
show_stderr() {
    sed 's/^/#   stderr: /' "$1"
}

# describe STATUS: what a shell's wait status says about how a process ended.
describe() {
    case $1 in
    3) echo "it kept running (and exited by itself 3 s later)" ;;
    142) echo "it hung until its alarm killed it (SIGALRM)" ;;
    12[89] | 1[3-9][0-9]) echo "killed by signal $(($1 - 128))" ;;
    *) echo "exited with status $1" ;;
    esac
}

checked_route=""
for signal in TERM INT; do
    name="SIG$signal ends a host that played, by its default disposition"
    start_host wait "$signal"
    [ "$HOST_PID" -ne 0 ] || continue
    if [ -z "$checked_route" ] && [ -n "$SOUND_SERVER" ]; then
        checked_route=1
        streams=$(sink_inputs)
        if [ "$streams" -ge 1 ]; then
            pass "the host's stream plays on the private sound server"
        else
            fail "the host's stream plays on the private sound server" "the server has $streams streams"
        fi
    fi
    kill -"$signal" "$HOST_PID"
    wait "$HOST_PID" 2>/dev/null # without the shell's "Terminated" line
    status=$?
    case $signal in TERM) number=15 ;; INT) number=2 ;; esac
    if [ "$status" -eq $((128 + number)) ]; then
        pass "$name"
    else
        fail "$name" "$(describe "$status")"
        show_stderr "$signal.err"
    fi
done

name="a host's own SIGINT handler runs, and the host then exits cleanly"
start_host own-handler own
if [ "$HOST_PID" -ne 0 ]; then
    kill -INT "$HOST_PID"
    wait "$HOST_PID" 2>/dev/null # without the shell's "Terminated" line
    status=$?
    if [ "$status" -eq 0 ] && grep -qx "own SIGINT handler ran" own.out; then
        pass "$name"
    else
        fail "$name" "$(describe "$status"); it printed: $(tr '\n' ' ' <own.out)"
        show_stderr own.err
    fi
fi

name="dispositions of SIGINT, SIGTERM, SIGPIPE, SIGCHLD and the signal mask stay the host's"
"$HOST" dispositions tone.wav >dispositions.out 2>dispositions.err
status=$?
sed 's/^/# /' dispositions.out
if [ "$status" -eq 0 ]; then
    pass "$name"
else
    fail "$name" "$(describe "$status")"
    show_stderr dispositions.err
fi
finish
