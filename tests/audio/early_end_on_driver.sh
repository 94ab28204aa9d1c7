#!/bin/sh
# early_end_on_driver.sh DRIVER EARLY_END_HOST: playback ended early, every
# way a host ends it, on one of SDL's drivers as a user's machine has it (a
# private PulseAudio daemon with a null sink, ALSA reaching it through the
# ALSA PulseAudio plugin, dummy, disk). A 30 s WAV is played and ended at
# each of the times below after PlayerPlay: each ending call (Close; Stop
# then Close; Pause then Close; Destroy) returns within 200 ms. A sound
# server holds the first seconds of a stream in its own buffer, so the first
# two seconds are where a close waits for it if any does.
. "$(dirname "$0")/../host_process/sound_env.sh"
require ffmpeg
driver=$1
host=$2
use_driver "$driver"
make_tone tone.wav 30 || { fail "fixture" "ffmpeg failed"; finish; }
echo "# driver $driver"

"$host" "$WORK/tone.wav" 0 0.1 0.3 0.6 1.0 1.5 2.5 >ends.out 2>ends.err
status=$?
sed 's/^/# stderr: /' ends.err
if [ "$status" -eq 2 ] || ! grep -q '^slowest ' ends.out; then
    cat ends.out
    fail "the file plays on $driver" "early_end_host status $status"
    finish
fi
while read -r kind way after call seconds result; do
    [ "$kind" = call ] || continue
    what="$way, $after s after Play: $call returns PLAYER_OK within 200 ms"
    if [ "$result" -ne 0 ]; then
        fail "$what" "it answered $result after $seconds s"
    elif awk -v s="$seconds" 'BEGIN { exit !(s <= 0.2) }'; then
        pass "$what ($seconds s)"
    else
        fail "$what" "it took $seconds s"
    fi
done <ends.out
grep '^slowest ' ends.out | sed 's/^/# /'
finish
