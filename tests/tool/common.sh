# common.sh - shared by the velqo-play test scripts (sourced, POSIX sh).
# Each script takes the path of the velqo-play binary as its first argument,
# works in a fresh temporary directory, makes its media there with ffmpeg,
# prints one "ok"/"not ok" line per case and ends with "N passed, N failed"
# (tests/support/script_support.sh).

VELQO_PLAY=$1
if [ -z "$VELQO_PLAY" ] || [ ! -x "$VELQO_PLAY" ]; then
    echo "usage: $0 PATH-TO-velqo-play" >&2
    exit 2
fi
case $VELQO_PLAY in /*) ;; *) VELQO_PLAY=$(pwd)/$VELQO_PLAY ;; esac

. "$(dirname "$0")/../support/script_support.sh"

# make_tone NAME SECONDS [ffmpeg output options...]: a 440 Hz sine.
make_tone() {
    name=$1 seconds=$2
    shift 2
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=$seconds" "$@" "$name"
}

# make_video_only NAME: one second of test picture, no audio stream.
make_video_only() {
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=5 -t 1 -c:v mpeg4 "$1"
}

# start_silent_server: a server on 127.0.0.1 that takes connections and never
# answers (the listening socket's backlog accepts for it), so that an open of
# it lasts its whole time-out; its port goes to SILENT_PORT. It ends with the
# script.
start_silent_server() {
    python3 -c '
import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
time.sleep(600)' >silent-port.txt &
    at_exit "kill $!"
    while [ ! -s silent-port.txt ]; do sleep 0.05; done
    SILENT_PORT=$(cat silent-port.txt)
}
