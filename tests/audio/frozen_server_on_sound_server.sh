#!/bin/sh
# frozen_server_on_sound_server.sh FROZEN_SERVER_HOST: the sound server
# stops answering (SIGSTOP) while a player plays on a private PulseAudio
# daemon. Closing and destroying that player each return within 200 ms, and
# so does another player's open (it may fail while the first device has not
# let go); once the server goes on, a later open plays. Another player's
# open gives up on the device after 1 s: it returns within 1.2 s, failing.
. "$(dirname "$0")/../host_process/sound_env.sh"
require ffmpeg
host=$1
use_driver pulseaudio
make_tone tone.wav 30 || { fail "fixture" "ffmpeg failed"; finish; }

# The host is killed with the server still stopped if it hangs; the server
# is let go on either way, so that the script's clean-up can end it.
server=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
timeout -s KILL 60 "$host" "$WORK/tone.wav" "$XDG_RUNTIME_DIR/pulse/pid" >frozen.out 2>frozen.err
status=$?
kill -CONT "$server" 2>/dev/null
sed 's/^/# /' frozen.out
sed 's/^/# stderr: /' frozen.err
[ "$status" -eq 0 ] || fail "the host ran to its end" "status $status"

check_call() { # check_call NAME ALLOWED_RESULTS BOUND_MS
    line=$(grep "^call $1 " frozen.out)
    seconds=$(echo "$line" | cut -d' ' -f3)
    result=$(echo "$line" | cut -d' ' -f4)
    what="$1 with the server stopped returns within $3 ms"
    if [ -z "$line" ]; then
        fail "$what" "it did not return"
    elif ! echo " $2 " | grep -q " $result "; then
        fail "$what" "it answered $result"
    elif awk -v s="$seconds" -v b="$3" 'BEGIN { exit !(s * 1000 <= b) }'; then
        pass "$what ($seconds s, $result)"
    else
        fail "$what" "it took $seconds s"
    fi
}
check_call PlayerClose 0 200
check_call PlayerDestroyHandle 0 200
check_call PlayerOpen-another "0 -13" 1200
check_call PlayerDestroyHandle-another 0 200
if grep -qx "later-open 0" frozen.out; then
    pass "a later open plays once the server goes on"
else
    fail "a later open plays once the server goes on" "$(grep '^later-open' frozen.out)"
fi
finish
