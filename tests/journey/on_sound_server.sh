#!/bin/sh
# on_sound_server.sh JOURNEY_TESTS: the journeys made for a real sound
# server (SoundServer* in journey_test.cpp), run on a private PulseAudio
# daemon with a null sink: seeded walks, and scripted ones that end
# playback in its first seconds. Every call within the header's bound.
. "$(dirname "$0")/../host_process/sound_env.sh"
journeys=$1
use_driver pulseaudio
VELQO_JOURNEY_SOUND_SERVER=1
export VELQO_JOURNEY_SOUND_SERVER
if "$journeys" --gtest_filter='SoundServer*' >journeys.out 2>&1; then
    pass "the journeys on the sound server keep the header's promises"
else
    sed 's/^/# /' journeys.out | grep -v '^# CRITICAL'
    fail "the journeys on the sound server keep the header's promises" "see above"
fi
grep -E '^\[ +(OK|FAILED) +\]' journeys.out | sed 's/^/# /'
finish
