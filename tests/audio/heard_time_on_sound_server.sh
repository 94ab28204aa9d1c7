#!/bin/sh
# heard_time_on_sound_server.sh HEARD_TIME_HOST: PlayerGetHeardTime against
# a recording on a real sound server. A private PulseAudio daemon with a
# null sink as its default device, kept busy by a silent stream so that the
# idle sink's own start does not count; heard_time_host plays a 3 s WAV with
# no start mute and prints its heard time every 2 ms with the monotonic
# clock, while a recorder reads the sink's monitor through parec in 5 ms
# fragments and stamps each with the same clock on arrival. The first
# audible recorded frame is the file's first (PulseAudio passes s16 stereo
# at 44100 Hz through unchanged), and the sink plays at the clock's rate: the
# recording's time line is its frames at 44100 Hz from the earliest arrival
# any fragment allows. Each heard time from 50 ms into the file to 50 ms
# before its end must lie within 10 ms of where the recording is then.
. "$(dirname "$0")/../host_process/sound_env.sh"
require ffmpeg parec pacat python3
host=$1
runs=${VELQO_HEARD_TIME_RUNS:-3}

use_driver pulseaudio
ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs=(mod(n\,65536)-32768)/32768|0.5+0.3*sin(2*PI*1000*t):s=44100:d=3" \
    -c:a pcm_s16le position.wav || { fail "fixture" "ffmpeg failed"; finish; }

# A silent stream keeps the sink running.
pacat --playback --raw --format=s16le --rate=44100 --channels=2 </dev/zero &
HP_CHILDREN="$!"

run=1
while [ "$run" -le "$runs" ]; do
    python3 - recording.txt <<'PY' &
import subprocess, sys, time
recorder = subprocess.Popen(["parec", "-d", "velqo_test.monitor", "--format=s16le", "--rate=44100",
                             "--channels=2", "--latency-msec=5"], stdout=subprocess.PIPE, bufsize=0)
first_audible = None
total = 0
stamps = []
deadline = time.monotonic() + 6.0
while time.monotonic() < deadline:
    data = recorder.stdout.read(4096)
    arrived = time.monotonic()
    if not data:
        break
    if first_audible is None:
        for i in range(0, len(data) - 3, 4):
            if data[i:i + 4] != b"\0\0\0\0":
                first_audible = (total + i) // 4
                break
    total += len(data)
    stamps.append((arrived, total // 4))
recorder.kill()
with open(sys.argv[1], "w") as out:
    out.write("%s\n" % first_audible)
    for arrived, frames in stamps:
        out.write("%.6f %d\n" % (arrived, frames))
PY
    recorder=$!
    sleep 0.5
    "$host" position.wav >heard.txt || fail "run $run" "the host exited with $?"
    wait "$recorder"
    result=$(python3 - recording.txt heard.txt <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
if lines[0] == "None":
    print("fail nothing audible was recorded")
    sys.exit()
first = int(lines[0])
stamps = [tuple(float(v) for v in line.split()) for line in lines[1:] if line]
# Frame 0 of the recording was rendered no later than any fragment allows.
zero = min(arrived - frames / 44100.0 for arrived, frames in stamps)
worst = 0.0
bias = []
for line in open(sys.argv[2]):
    _, clock_us, heard = line.split()
    recorded_ms = ((int(clock_us) / 1e6 - zero) * 44100.0 - first) / 44.1
    if not 50.0 <= recorded_ms <= 2950.0:
        continue
    bias.append(int(heard) - recorded_ms)
    worst = max(worst, abs(int(heard) - recorded_ms))
if len(bias) < 500:
    print("fail only %d heard times during the file" % len(bias))
else:
    verdict = "pass" if worst <= 10.0 else "fail"
    print("%s worst %.1f ms off the recording, mean %+.1f ms over %d looks" % (
        verdict, worst, sum(bias) / len(bias), len(bias)))
PY
)
    case $result in
    pass*) pass "run $run: heard time ${result#pass }" ;;
    *) fail "run $run" "${result#fail }" ;;
    esac
    run=$((run + 1))
done
finish
