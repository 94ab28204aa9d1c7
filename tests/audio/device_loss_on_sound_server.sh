#!/bin/sh
# device_loss_on_sound_server.sh DEVICE_LOSS_HOST: the sound server dies
# while a player plays. A private PulseAudio daemon with a null sink as its
# default device; device_loss_host plays a 5 s WAV at volume 128 (its samples
# unchanged) and kills the daemon by its PID 1.5 s into the file.
#   returns     a new daemon starts on the same socket 1.5 s later: the play
#               time stands while nothing can be heard, sound comes again
#               soon after the server's return, and what the two servers'
#               monitors recorded is the file in order, to its last frame,
#               with one end of stream.
#   stays-away  no server comes back: Stop, Close and Destroy return at once,
#               and a later open fails cleanly.
# The WAV codes each frame's position (left: the frame number's low 16 bits,
# right: its high bits plus one, times 1000, never 0), so every recorded
# frame tells where in the file it came from.
. "$(dirname "$0")/../host_process/sound_env.sh"
require ffmpeg parec python3
host=$1

use_driver pulseaudio
ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs=(mod(n\,65536)-32768)/32768|(floor(n/65536)+1)*1000/32768:s=44100:d=5" \
    -c:a pcm_s16le position.wav || { fail "fixture" "ffmpeg failed"; finish; }
ffmpeg -nostdin -loglevel error -y -i position.wav -f s16le position.raw

# What a recording holds of the file: the positions of its first and last
# recorded frames, whether they run on one by one in between, and how far
# into the recording the first one is.
positions() {
    python3 - position.raw "$1" <<'PY'
import struct, sys
def frames(path):
    data = open(path, "rb").read()
    data = data[: len(data) // 4 * 4]
    return struct.unpack("<%dh" % (len(data) // 2), data)
source = frames(sys.argv[1])
recorded = frames(sys.argv[2])
found = []
first_offset = -1
for index in range(0, len(recorded), 2):
    left, right = recorded[index], recorded[index + 1]
    if left == 0 and right == 0:
        continue  # silence: the muted start, or nothing to play
    position = (right // 1000 - 1) * 65536 + left + 32768
    if position < 0 or 2 * position >= len(source) or source[2 * position : 2 * position + 2] != (left, right):
        print("garbled")
        sys.exit()
    if first_offset < 0:
        first_offset = index // 2
    found.append(position)
if not found:
    print("silent")
    sys.exit()
in_order = all(b == a + 1 for a, b in zip(found, found[1:]))
print("%d %d %s %.3f %d" % (found[0], found[-1], "in-order" if in_order else "out-of-order",
                            first_offset / 44100.0, len(source) // 2 - 1))
PY
}

# The second server, started by the host through restart.sh, and a recorder
# of its monitor.
cat >restart.sh <<EOF
# The killed daemon may linger as a zombie that nobody reaps, which its PID
# file would still name.
rm -f "$XDG_RUNTIME_DIR/pulse/pid"
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --log-target=file:"$WORK/pulse2.log" \
    -L "module-null-sink sink_name=velqo_test" -L "module-native-protocol-unix" 2>/dev/null
tries=0
until pactl info >/dev/null 2>&1; do
    tries=\$((tries + 1))
    if [ "\$tries" -ge 100 ]; then
        tail -n 5 "$WORK/pulse2.log" >&2
        exit 1
    fi
    sleep 0.05
done
pactl set-default-sink velqo_test
parec -d velqo_test.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=10 >"$WORK/after.raw" &
echo \$! >"$WORK/recorder2.pid"
EOF

parec -d velqo_test.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=10 >before.raw &
recorder=$!
HP_CHILDREN="$recorder"
sleep 0.3
timeout -s KILL 60 "$host" position.wav "$XDG_RUNTIME_DIR/pulse/pid" returns "sh $WORK/restart.sh" >returns.out 2>returns.err
status=$?
sleep 0.3
recorder2=$(cat recorder2.pid 2>/dev/null)
HP_CHILDREN="$recorder $recorder2"
kill "$recorder2" 2>/dev/null
wait "$recorder" 2>/dev/null
sed 's/^/# /' returns.out
[ "$status" -eq 0 ] || fail "the host played through the loss" "it exited with $status ($(tail -n 2 returns.err))"

away_states=$(sed -n 's/^away state \([0-9]*\) time .*/\1/p' returns.out | sort -u | tr '\n' ' ')
away_times=$(sed -n 's/^away state [0-9]* time \(.*\)/\1/p' returns.out | sort -u | wc -l)
if [ "$away_states" = "2 " ] && [ "$away_times" -eq 1 ]; then
    pass "while the server is away the player stays PLAYING and its play time stands"
else
    fail "while the server is away" "states '$away_states', $away_times different play times"
fi
moving=$(sed -n 's/^moving again after \(.*\) s/\1/p' returns.out)
before=$(positions before.raw)
after=$(positions after.raw)
echo "# before the loss: $before; after it: $after"
set -- $after
# The device is opened again within about 0.3 s of the server's return (one
# look every 250 ms, then the open), 0.04 s as a rule on an idle machine. The
# bound leaves room for a machine so busy that the daemon itself takes that
# long to come up.
if [ $# -eq 5 ] && python3 -c "import sys; sys.exit(not ($moving <= 3.0))"; then
    pass "sound again soon after the server's return (the play time moves $moving s after it)"
else
    fail "sound again soon after the server's return" "play time after '$moving' s, recording: $after"
fi
after_first=$1 after_last=$2 after_order=$3 last_frame=$5
set -- $before
if [ $# -eq 5 ] && [ "$3" = in-order ] && [ "$after_order" = in-order ] && [ "$after_first" -gt "$2" ] &&
    [ "$after_last" -eq "$last_frame" ]; then
    pass "what was heard before and after the loss is the file in order, to its last frame"
else
    fail "what was heard before and after the loss" "before: $before; after: $after"
fi
if grep -q '^ends 1$' returns.out && grep -q '^ends later 1$' returns.out && grep -q '^states 1240$' returns.out; then
    pass "one end of stream, after STOPPED; CLOSED at the destroy"
else
    fail "one end of stream" "$(grep -E '^(ends|states)' returns.out | tr '\n' ' ')"
fi

# The server does not come back: this time the host kills the one that
# restart.sh started.
timeout -s KILL 60 "$host" position.wav "$XDG_RUNTIME_DIR/pulse/pid" stays-away >away.out 2>away.err
status=$?
sed 's/^/# /' away.out
[ "$status" -eq 0 ] || fail "the host ran without a server" "it exited with $status ($(tail -n 2 away.err))"
bounded=$(python3 - away.out <<'PY'
import re, sys
text = open(sys.argv[1]).read()
times = [float(t) for t in re.findall(r"^(?:stop|close|destroy) -?\d+ in ([0-9.]+) s", text, re.M)]
print("yes" if len(times) == 3 and max(times) <= 0.5 else "no")
PY
)
if [ "$bounded" = yes ] && grep -q '^stop 0 ' away.out && grep -q '^close 0 ' away.out; then
    pass "without a server, Stop, Close and Destroy return at once"
else
    fail "without a server, Stop, Close and Destroy" "$(grep -E '^(stop|close|destroy)' away.out | tr '\n' ' ')"
fi
if grep -q '^reopen -13 in .* state 0$' away.out && grep -q '^states 1240$' away.out; then
    pass "a later open fails cleanly: PLAYER_ERR_MEDIA, the player stays closed"
else
    fail "a later open without a server" "$(grep -E '^(reopen|states)' away.out | tr '\n' ' ')"
fi
finish
