#!/bin/sh
# velqo-play on a real sound server: a private PulseAudio daemon with a null
# sink as its default device. SDL_AUDIODRIVER is left unset, so SDL picks
# the server the way it does on a desktop; the sink's monitor is recorded
# with parec, and the recording must hold the tone at its frequency and level.
. "$(dirname "$0")/common.sh"
require ffmpeg pulseaudio pactl parec sox

start_sound_server
unset SDL_AUDIODRIVER PULSE_SERVER

# A 1 kHz tone at amplitude 0.5, played at volume 128 (samples unchanged).
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=1000:duration=3" -af volume=4 -ac 2 \
    -ar 44100 -c:a pcm_s16le tone.wav
parec -d velqo_test.monitor --format=s16le --rate=44100 --channels=2 >recording.raw &
recorder=$!
sleep 0.3
if "$VELQO_PLAY" --quiet --volume 128 tone.wav; then
    pass "played on the default device"
else
    fail "played on the default device" "exit status $?"
fi
sleep 0.3
kill "$recorder" 2>/dev/null
wait "$recorder" 2>/dev/null

# Leave out the silence around the tone, then measure the left channel.
sox -t raw -r 44100 -e signed -b 16 -c 2 recording.raw -n \
    remix 1 silence 1 0.05 2% reverse silence 1 0.05 2% reverse stat 2>stat.txt
frequency=$(awk '/Rough[ ]+frequency/ {print $3}' stat.txt)
peak=$(awk '/Maximum amplitude/ {print $3}' stat.txt)
seconds=$(awk '/Length \(seconds\)/ {print $3}' stat.txt)
echo "recorded ${seconds:-0} s of tone, about ${frequency:-0} Hz, peak ${peak:-0}"
if awk -v f="${frequency:-0}" 'BEGIN { exit !(f > 950 && f < 1050) }'; then
    pass "the recording holds the 1 kHz tone"
else
    fail "the recording holds the 1 kHz tone" "measured ${frequency:-nothing} Hz"
fi
if awk -v p="${peak:-0}" -v s="${seconds:-0}" 'BEGIN { exit !(p > 0.3 && p < 0.7 && s > 1.5) }'; then
    pass "at its level and length"
else
    fail "at its level and length" "peak ${peak:-none}, ${seconds:-0} s"
fi
finish
