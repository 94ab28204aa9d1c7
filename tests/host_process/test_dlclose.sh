#!/bin/sh
# test_dlclose.sh DRIVER UNLOAD_HOST LIBRARY - a host that loads only the
# library, with dlopen, unloads it while a player plays on SDL's DRIVER,
# six times in one process, from right after PlayerPlay (while a sound
# server still holds the stream's start) to 2.5 s into playback: each
# dlclose returns within 200 ms, the player reports STOPPED and CLOSED, no
# thread is left, and the process exits cleanly. unload_host does the checks and prints their lines; when one
# dlclose hangs it prints every thread's stack (with gdb, if installed).
DRIVER=$1
UNLOAD_HOST=$2
LIBRARY=$3
if [ -z "$DRIVER" ] || [ ! -x "$UNLOAD_HOST" ] || [ ! -f "$LIBRARY" ]; then
    echo "usage: $0 pulseaudio|alsa|dummy|disk PATH-TO-unload_host PATH-TO-libvelqoplayer.so" >&2
    exit 2
fi
. "$(dirname "$0")/sound_env.sh"
require ffmpeg timeout
use_driver "$DRIVER"
make_tone tone.wav 30 || { fail "fixture" "ffmpeg failed"; finish; }
echo "# driver $DRIVER"

command -v gdb >/dev/null 2>&1 && VELQO_HANG_BACKTRACE=1 && export VELQO_HANG_BACKTRACE
# The host's watchdog ends it 20 s into a hanging dlclose; the time-out is
# for a hang anywhere else (its exit included).
timeout -s KILL 90 "$UNLOAD_HOST" "$LIBRARY" "$WORK/tone.wav" 0.1 0.4 1.0 1.6 2.5 2.5 >unload.out 2>unload.err
status=$?
cat unload.out
sed 's/^/# stderr: /' unload.err
PASSED=$((PASSED + $(grep -c '^ok - ' unload.out)))
FAILED=$((FAILED + $(grep -c '^not ok - ' unload.out)))
case $status in
0) pass "the host exited cleanly after the unloads" ;;
1) pass "the host exited cleanly after the unloads (with failed checks above)" ;;
3) fail "the host exited cleanly after the unloads" "its watchdog ended it during a dlclose" ;;
137) fail "the host exited cleanly after the unloads" "it hung and was killed after 90 s" ;;
*) fail "the host exited cleanly after the unloads" "status $status" ;;
esac
finish
