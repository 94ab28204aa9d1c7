#!/bin/sh
# test_fork.sh DRIVER FORK_HOST - children of a forked host exit or exec at
# once, whatever the library was doing in the parent, and the parent plays
# on: fork_host's checks, on SDL's DRIVER (pulseaudio: a private server,
# which a child must not speak to on the parent's connection).
DRIVER=$1
HOST=$2
if [ -z "$DRIVER" ] || [ ! -x "$HOST" ]; then
    echo "usage: $0 pulseaudio|dummy PATH-TO-fork_host" >&2
    exit 2
fi
case $HOST in /*) ;; *) HOST=$(pwd)/$HOST ;; esac
. "$(dirname "$0")/sound_env.sh"
require ffmpeg
use_driver "$DRIVER"
make_tone tone.wav 30 || { fail "fixture" "ffmpeg failed"; finish; }
echo "# driver $DRIVER"
"$HOST" tone.wav >host.out 2>host.err
status=$?
cat host.out
PASSED=$((PASSED + $(grep -c '^ok' host.out)))
FAILED=$((FAILED + $(grep -c '^not ok' host.out)))
[ "$status" -eq 0 ] || { fail "fork_host" "exited with status $status (over 128: killed by signal status - 128)"; sed "s/^/#   stderr: /" host.err; }
finish
