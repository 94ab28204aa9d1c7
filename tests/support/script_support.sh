# script_support.sh - what the test scripts share (sourced, POSIX sh): a
# fresh working directory that is removed at the end, "ok"/"not ok" lines
# with a closing "N passed, N failed", skipping for a missing program, and a
# private PulseAudio daemon whose default sink is a null sink.
#
# Exit status 77 means a needed program is missing (ctest: skipped, as
# SKIP_RETURN_CODE in the CMake files says).

PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "ok - $1"; }
fail() { FAILED=$((FAILED + 1)); echo "not ok - $1: $2"; }
finish() {
    echo "$PASSED passed, $FAILED failed"
    [ "$FAILED" -eq 0 ]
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

# at_exit COMMAND: runs COMMAND (evaluated then) when the script ends, before
# the sound server goes and the working directory is removed.
AT_EXIT=":"
at_exit() { AT_EXIT="$1; $AT_EXIT"; }

SOUND_SERVER=""
script_cleanup() {
    eval "$AT_EXIT"
    if [ -n "$SOUND_SERVER" ]; then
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
    cd / && rm -rf "$WORK"
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velqo-script.XXXXXX")
trap script_cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$WORK" || exit 1

# start_sound_server: a PulseAudio daemon of this script's own, with a null
# sink "velqo_test" as its default device. Clients find it through
# XDG_RUNTIME_DIR, and through PULSE_SERVER, which is exported too (so that
# no client starts another); unset it to let clients look the way they do on
# a desktop.
start_sound_server() {
    require pulseaudio pactl
    XDG_RUNTIME_DIR=$WORK/runtime
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
    PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    export PULSE_SERVER
    # As root the daemon warns that it is meant for users, and runs.
    pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --log-target=file:"$WORK/pulse.log" \
        -L "module-null-sink sink_name=velqo_test" -L "module-native-protocol-unix" 2>/dev/null
    SOUND_SERVER=1
    tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            fail "sound server" "pulseaudio did not start (log: $(tail -n 3 "$WORK/pulse.log" 2>/dev/null))"
            finish
        fi
        sleep 0.1
    done
    pactl set-default-sink velqo_test
}
