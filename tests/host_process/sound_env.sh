# sound_env.sh - shared by the host-process tests (sourced, POSIX sh).
#
# Gives each script a fresh temporary directory (also its HOME, so that no
# user configuration of this machine takes part), "ok"/"not ok" lines with a
# closing "N passed, N failed", a tone made with ffmpeg, and use_driver,
# which sets up one of SDL's audio drivers the way a user's machine has it:
#
#   pulseaudio  a private PulseAudio daemon whose default sink is a null sink
#   alsa        ALSA's default device, sent to that same daemon through the
#               ALSA PulseAudio plugin (a private ~/.asoundrc)
#   dummy       SDL's dummy driver, paced in real time
#   disk        SDL's disk driver writing to /dev/null, paced
#
# Exit status 77 means a needed program or plugin is missing (ctest: skipped).

HP_PASSED=0
HP_FAILED=0
HP_SERVER=""
HP_CHILDREN=""

pass() { HP_PASSED=$((HP_PASSED + 1)); echo "ok - $1"; }
fail() { HP_FAILED=$((HP_FAILED + 1)); echo "not ok - $1: $2"; }
finish() {
    echo "$HP_PASSED passed, $HP_FAILED failed"
    [ "$HP_FAILED" -eq 0 ]
    exit $?
}

require() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skipped: $tool is not installed"
            exit 77
        fi
    done
}

hp_cleanup() {
    for child in $HP_CHILDREN; do
        kill -KILL "$child" 2>/dev/null
    done
    if [ -n "$HP_SERVER" ]; then
        # The daemon of this script only (its pid file is in our runtime
        # directory); wait for it to go, so that it writes nothing more here.
        server=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null)
        pulseaudio --kill 2>/dev/null
        tries=0
        while [ -n "$server" ] && [ -d "/proc/$server" ] && [ "$tries" -lt 50 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
    fi
    cd / && rm -rf "$HP_WORK"
}

HP_WORK=$(mktemp -d "${TMPDIR:-/tmp}/velqo-host-process.XXXXXX")
trap hp_cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$HP_WORK" || exit 1
mkdir -p home
HOME=$HP_WORK/home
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

# A PulseAudio daemon of this script's own, with a null sink as its default
# device, reached through PULSE_SERVER (so that no client starts another).
start_sound_server() {
    require pulseaudio pactl
    XDG_RUNTIME_DIR=$HP_WORK/runtime
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
    PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    export PULSE_SERVER
    # As root the daemon warns that it is meant for users, and runs.
    pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --log-target=file:"$HP_WORK/pulse.log" \
        -L "module-null-sink sink_name=velqo_test" -L "module-native-protocol-unix" 2>/dev/null
    HP_SERVER=1
    tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            fail "sound server" "pulseaudio did not start (log: $(tail -n 3 "$HP_WORK/pulse.log" 2>/dev/null))"
            finish
        fi
        sleep 0.1
    done
    pactl set-default-sink velqo_test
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
