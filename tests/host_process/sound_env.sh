# sound_env.sh - shared by the host-process tests (sourced, POSIX sh).
#
# Gives each script what tests/support/script_support.sh gives (a fresh
# temporary directory, here also its HOME, so that no user configuration of
# this machine takes part; "ok"/"not ok" lines with a closing "N passed, N
# failed"), a tone made with ffmpeg, and use_driver,
# which sets up one of SDL's audio drivers the way a user's machine has it:
#
#   pulseaudio  a private PulseAudio daemon whose default sink is a null sink
#   alsa        ALSA's default device, sent to that same daemon through the
#               ALSA PulseAudio plugin (a private ~/.asoundrc)
#   dummy       SDL's dummy driver, paced in real time
#   disk        SDL's disk driver writing to /dev/null, paced
#
# Exit status 77 means a needed program or plugin is missing (ctest: skipped).

# A script outside tests/ names that folder in VELQO_TESTS_DIR first.
. "${VELQO_TESTS_DIR:-$(dirname "$0")/..}/support/script_support.sh"

# Processes a script started, killed if they are still there at its end.
HP_CHILDREN=""
kill_children() {
    for child in $HP_CHILDREN; do
        kill -KILL "$child" 2>/dev/null
    done
}
at_exit kill_children

mkdir -p home
HOME=$WORK/home
export HOME
# Nothing from the caller's environment decides what SDL does with signals or
# where its audio goes.
unset SDL_AUDIODRIVER SDL_DISKAUDIOFILE SDL_DISKAUDIODELAY SDL_NO_SIGNAL_HANDLERS AUDIODEV PULSE_SERVER \
    ALSA_CONFIG_PATH

# make_tone NAME SECONDS: a 440 Hz sine, 16-bit stereo at 44100 Hz.
make_tone() {
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=$2" -ac 2 -ar 44100 \
        -c:a pcm_s16le "$1"
}

# The ALSA PulseAudio plugin of Debian's libasound2-plugins.
alsa_pulse_plugin() {
    for dir in /usr/lib/*/alsa-lib /usr/lib/alsa-lib /usr/lib64/alsa-lib; do
        if [ -f "$dir/libasound_module_pcm_pulse.so" ]; then
            echo "$dir/libasound_module_pcm_pulse.so"
            return 0
        fi
    done
    return 1
}

# use_driver NAME: sets up the driver and exports SDL_AUDIODRIVER.
use_driver() {
    case $1 in
    pulseaudio)
        start_sound_server
        ;;
    alsa)
        if ! alsa_pulse_plugin >/dev/null; then
            echo "skipped: the ALSA PulseAudio plugin (libasound2-plugins) is not installed"
            exit 77
        fi
        start_sound_server
        cat >"$HOME/.asoundrc" <<'EOF'
pcm.!default { type pulse }
ctl.!default { type pulse }
EOF
        ;;
    dummy) ;;
    disk)
        SDL_DISKAUDIOFILE=/dev/null
        export SDL_DISKAUDIOFILE
        ;;
    *)
        echo "unknown driver $1" >&2
        exit 2
        ;;
    esac
    SDL_AUDIODRIVER=$1
    export SDL_AUDIODRIVER
}

# sink_inputs: how many streams play on the private server now.
sink_inputs() {
    pactl list short sink-inputs 2>/dev/null | grep -c .
}

# wait_for_line FILE TEXT SECONDS: true once FILE holds a line TEXT.
wait_for_line() {
    tenths=$(($3 * 10))
    while [ "$tenths" -gt 0 ]; do
        grep -qx "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
        tenths=$((tenths - 1))
    done
    return 1
}
