#!/bin/sh
# velqo-play --output never destroys what its name held: a run whose source
# does not play leaves the name as it was, a run that plays replaces a
# regular file only by the complete WAV (keeping the file's mode and a
# symbolic link as a link, and refusing one that leads nowhere), writes a
# FIFO, a character device and "-" (standard output) in place, and a
# read-only directory gets an error and no file at all. No temporary file is left beside the name. ./demo.wav is
# not replaced by the demonstration tone when it is there already.
# Not --quiet: with "-" standard output carries the WAV alone.
# The character device is the test's own node (mknod, which needs root) in
# its own directory; as root, the read-only directory is made read-only for
# velqo-play by taking away its power to override file permissions.
. "$(dirname "$0")/common.sh"
require ffmpeg od python3

make_tone tone.wav 1 -ac 2 -ar 44100

u32() { od -An -v --endian=little -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
# A complete WAV: RIFF header, whose sizes match the bytes, with more than
# $2 bytes (default: a second) of audio.
is_complete_wav() {
    size=$(wc -c <"$1")
    [ "$(dd if="$1" bs=1 count=4 2>/dev/null)" = RIFF ] && [ "$(u32 "$1" 4)" -eq $((size - 8)) ] &&
        [ "$(u32 "$1" 40)" -eq $((size - 44)) ] && [ "$size" -gt "${2:-176400}" ]
}
# Without the power to override file permissions, as a user is.
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search -- "$@"
    else
        "$@"
    fi
}
leftovers() { find "$WORK" -name '.*.velqo-play-*' | tr '\n' ' '; }
can_mknod=yes
mknod probe c 1 3 2>/dev/null || can_mknod=no
rm -f probe

# Makes the output of case $1 in out/ (a fresh folder each time).
prepare() {
    chmod -R u+w out 2>/dev/null
    rm -rf out && mkdir out
    case $1 in
    file) echo precious >out/x.wav && chmod 640 out/x.wav ;;
    new) ;;
    symlink) echo precious >out/real.wav && ln -s real.wav out/x.wav ;;
    dangling) ln -s nowhere/real.wav out/x.wav ;;
    fifo) mkfifo out/x.wav ;;
    chardev) mknod out/x.wav c 1 3 ;;
    readonly) echo precious >out/x.wav && chmod 555 out ;;
    esac
}

# Prints what is wrong after case $1 ran with a source that played ($2 =
# plays) or did not (fails); nothing if right. The FIFO's reader wrote
# fifo.wav.
check() {
    kind=$1 source=$2
    case $kind:$source in
    file:fails | readonly:* | symlink:fails)
        [ "$(cat out/x.wav)" = precious ] || echo "out/x.wav changed" ;;
    file:plays)
        is_complete_wav out/x.wav || echo "out/x.wav is not a complete WAV"
        [ "$(stat -c %a out/x.wav)" = 640 ] || echo "mode $(stat -c %a out/x.wav), wanted 640" ;;
    new:plays) is_complete_wav out/x.wav || echo "out/x.wav is not a complete WAV" ;;
    new:fails) [ ! -e out/x.wav ] || echo "out/x.wav was made" ;;
    dangling:*) [ -L out/x.wav ] && [ ! -e out/nowhere ] || echo "the link was replaced or followed" ;;
    symlink:plays)
        [ -L out/x.wav ] || echo "the link was replaced"
        is_complete_wav out/real.wav || echo "out/real.wav is not a complete WAV" ;;
    fifo:*)
        [ -p out/x.wav ] || echo "out/x.wav is no longer a FIFO"
        if [ "$source" = plays ]; then
            is_complete_wav fifo.wav || echo "the FIFO's reader got no complete WAV"
        fi ;;
    chardev:*) [ -c out/x.wav ] || echo "out/x.wav is no longer a character device" ;;
    stdout:plays)
        is_complete_wav stdout.wav || echo "standard output got no complete WAV"
        [ ! -e out/- ] && [ ! -e ./- ] || echo "a file named - was made" ;;
    stdout:fails) [ ! -s stdout.wav ] || echo "standard output got $(wc -c <stdout.wav) bytes" ;;
    esac
    [ -z "$(leftovers)" ] || echo "left behind: $(leftovers)"
}

# kind | source | exit | stderr (extended regex; empty: nothing)
while IFS='|' read -r kind source code pattern; do
    [ -z "$kind" ] && continue
    name="$kind, source $source"
    if [ "$kind" = chardev ] && [ "$can_mknod" = no ]; then
        pass "$name # skip: mknod needs root"
        continue
    fi
    prepare "$kind"
    target=out/x.wav
    [ "$kind" = stdout ] && target=-
    media=tone.wav
    [ "$source" = fails ] && media=missing.wav
    reader=""
    rm -f fifo.wav
    if [ "$kind" = fifo ]; then
        cat out/x.wav >fifo.wav &
        reader=$!
    fi
    (cd out && SDL_AUDIODRIVER=dummy as_user "$VELQO_PLAY" --output "${target#out/}" "../$media" \
        </dev/null >../stdout.wav 2>../err.txt)
    status=$?
    if [ -n "$reader" ]; then
        # A run that wrote nothing never opened the FIFO: open it here so
        # that the reader ends.
        [ "$source" = fails ] && : >out/x.wav
        wait "$reader"
    fi
    problem=$(check "$kind" "$source")
    if [ "$status" -ne "$code" ]; then
        fail "$name" "exit $status, wanted $code; stderr: $(cat err.txt)"
    elif [ -z "$pattern" ] && [ -s err.txt ]; then
        fail "$name" "stderr: $(cat err.txt)"
    elif [ -n "$pattern" ] && ! grep -Eq "$pattern" err.txt; then
        fail "$name" "stderr '$(cat err.txt)' does not match '$pattern'"
    elif [ -n "$problem" ]; then
        fail "$name" "$problem"
    else
        pass "$name"
    fi
done <<'CASES'
file|fails|1|^velqo-play: \.\./missing\.wav: cannot be opened \(no such file\)$
file|plays|0|
new|fails|1|no such file
new|plays|0|
symlink|fails|1|no such file
symlink|plays|0|
dangling|plays|1|^velqo-play: x\.wav: cannot be written \(a symbolic link that leads nowhere: No such file or directory\)$
fifo|fails|1|no such file
fifo|plays|0|
chardev|fails|1|no such file
chardev|plays|0|
stdout|fails|1|no such file
stdout|plays|0|
readonly|fails|1|^velqo-play: x\.wav: cannot be written \(no file can be made in \.: Permission denied\)$
readonly|plays|1|^velqo-play: x\.wav: cannot be written \(no file can be made in \.: Permission denied\)$
CASES

# Two stop signals, the second before the first is acted on: velqo-play
# dies at once, without leaving its unfinished WAV behind, and the name
# holds what it held. Sent while it is stopped (waiting for a server that
# never answers), both signals are delivered together when it continues.
start_silent_server
prepare file
(cd out && SDL_AUDIODRIVER=dummy exec "$VELQO_PLAY" --quiet --timeout 60 --output x.wav \
    "http://127.0.0.1:$SILENT_PORT/x" </dev/null >/dev/null 2>../err.txt) &
player=$!
tries=0
while [ -z "$(leftovers)" ] && [ "$tries" -lt 200 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
kill -STOP "$player"
kill -HUP "$player" # not SIGINT, which a shell's background job ignores
kill -TERM "$player"
kill -CONT "$player"
wait "$player"
status=$?
if [ "$status" -ne 129 ] && [ "$status" -ne 143 ]; then
    fail "two stop signals" "exit $status, wanted 129 or 143 (SIGHUP or SIGTERM); stderr: $(cat err.txt)"
elif [ -n "$(leftovers)" ]; then
    fail "two stop signals" "left behind: $(leftovers)"
elif [ "$(cat out/x.wav)" != precious ]; then
    fail "two stop signals" "out/x.wav changed"
else
    pass "two stop signals leave no unfinished WAV behind"
fi

# No device and no source: the demonstration tone does not replace a
# ./demo.wav that is there.
echo precious >demo.wav
SDL_AUDIODRIVER=none-such "$VELQO_PLAY" </dev/null >out.txt 2>err.txt
status=$?
if [ "$status" -eq 3 ] && [ "$(cat demo.wav)" = precious ] && grep -q "demo.wav is there already" err.txt; then
    pass "an existing demo.wav is left alone"
else
    fail "an existing demo.wav is left alone" "exit $status, demo.wav: $(head -c 20 demo.wav); stderr: $(cat err.txt)"
fi

finish
