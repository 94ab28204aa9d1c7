#!/bin/sh
# end_heard_on_sound_server.sh PLAY_TO_END: the end of a file is heard on a
# real sound server. A private PulseAudio daemon with a null sink as its
# default device; examples/play_to_end, which closes and destroys its player
# as soon as it is told of the end of the stream, plays a short white-noise
# WAV at volume 128 (its samples unchanged) 20 times while parec records the
# sink's monitor. PulseAudio
# passes s16 stereo at 44100 Hz through unchanged, so each recording must hold
# the file's last 50 ms byte for byte.
. "$(dirname "$0")/../host_process/sound_env.sh"
require ffmpeg parec python3
host=$1
runs=${VELQO_END_HEARD_RUNS:-20}

use_driver pulseaudio
ffmpeg -nostdin -loglevel error -y -f lavfi -i "anoisesrc=d=1:c=white:a=0.5:seed=7" -ac 2 -ar 44100 \
    -c:a pcm_s16le noise.wav
ffmpeg -nostdin -loglevel error -y -i noise.wav -f s16le noise.raw

run=1
while [ "$run" -le "$runs" ]; do
    parec -d velqo_test.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=10 >"recording.raw" &
    recorder=$!
    HP_CHILDREN="$recorder"
    sleep 0.3
    "$host" noise.wav 128 >/dev/null || fail "run $run" "the host exited with $?"
    sleep 0.3
    kill "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
    # The last 50 ms (2205 frames) of the file, and where the recording stops
    # holding it: frames of it missing at the end of what was recorded.
    result=$(python3 - noise.raw recording.raw <<'PY'
import sys
source = open(sys.argv[1], "rb").read()
recording = open(sys.argv[2], "rb").read()
tail = source[-2205 * 4:]
print("whole" if recording.find(tail) >= 0 else "clipped")
PY
)
    if [ "$result" = whole ]; then
        pass "run $run: the recording holds the file's last 50 ms, to its last sample"
    else
        fail "run $run" "the end of the file is missing from the recording"
    fi
    run=$((run + 1))
done
finish
