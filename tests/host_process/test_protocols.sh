#!/bin/sh
# test_protocols.sh PROTOCOL_HOST - a source names no protocol the library
# does not play: each scheme outside local files, http and https answers
# PLAYER_ERR_MEDIA without a single file, descriptor or network system call
# (strace follows every thread of the host), while a local file, a Windows
# drive path and an http URL do reach the file or the network, which shows
# that the trace sees them.
HOST=$1
if [ ! -x "$HOST" ]; then
    echo "usage: $0 PATH-TO-protocol_host" >&2
    exit 2
fi
case $HOST in /*) ;; *) HOST=$(pwd)/$HOST ;; esac
. "$(dirname "$0")/sound_env.sh"
require ffmpeg strace python3
use_driver dummy
make_tone tone.wav 1 || { fail "fixture" "ffmpeg failed"; finish; }
# An HLS playlist of AES-128 encrypted segments on a loopback HTTP server:
# its segments and key are nested opens through crypto, http and tcp, which
# the list lets through.
mkdir -p site
# Run in site/, where the muxer writes the key file too.
(cd site && ffmpeg -nostdin -loglevel error -y -i ../tone.wav -c:a aac -f hls -hls_time 0.5 -hls_list_size 0 \
    -hls_enc 1 -hls_enc_key 00112233445566778899aabbccddeeff -hls_enc_key_url key.bin encrypted.m3u8) ||
    { fail "fixture" "ffmpeg failed to make the encrypted playlist"; finish; }
python3 -u -m http.server --bind 127.0.0.1 --directory site 0 >server.out 2>&1 &
HP_CHILDREN="$HP_CHILDREN $!"
wait_for_line_matching() {
    tenths=50
    while [ "$tenths" -gt 0 ] && ! grep -q "$1" server.out; do
        sleep 0.1
        tenths=$((tenths - 1))
    done
}
wait_for_line_matching "port [0-9]"
SITE=http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\).*/\1/p' server.out | head -1)

# A port nothing listens on: a leak would show as a socket call whatever
# answers.
PORT=9
# Each row: name~URL~expectation (refused: -13 and no system call; or the
# call that shows the open reached what it names).
ROWS="pipe-stdin~pipe:0~refused
pipe-descriptor~pipe:3~refused
fd-descriptor~fd:3~refused
gopher~gopher://127.0.0.1:$PORT/9/x%0D%0ASET%20k%201%0D%0AQUIT~refused
tcp-listen~tcp://127.0.0.1:$PORT?listen=1~refused
tcp~tcp://127.0.0.1:$PORT~refused
udp~udp://127.0.0.1:$PORT?localport=$PORT~refused
srt-listener~srt://127.0.0.1:$PORT?mode=listener~refused
rtsp~rtsp://127.0.0.1:$PORT/x~refused
rtmp~rtmp://127.0.0.1:$PORT/x~refused
mmsh~mmsh://127.0.0.1:$PORT/x~refused
ftp~ftp://127.0.0.1:$PORT/x.mp3~refused
sftp~sftp://127.0.0.1:$PORT/x.mp3~refused
amqp~amqp://127.0.0.1:$PORT~refused
zmq~zmq:tcp://127.0.0.1:$PORT~refused
unix~unix:$WORK/socket~refused
data~data:audio/wav;base64,UklGRg==~refused
concat~concat:$WORK/tone.wav|$WORK/tone.wav~refused
subfile~subfile,,start,0,end,0,,:$WORK/tone.wav~local
crypto~crypto:$WORK/tone.wav~refused
cache~cache:$WORK/tone.wav~refused
async~async:$WORK/tone.wav~refused
hls-protocol~hls+http://127.0.0.1:$PORT/x.m3u8~refused
file-scheme~file:$WORK/tone.wav~plays
local-path~$WORK/tone.wav~plays
drive-path~C:\\no-such-folder\\tone.wav~local
http~http://127.0.0.1:$PORT/x.mp3~network
hls-nested~$WORK/nested.m3u8~nested
hls-encrypted~$SITE/encrypted.m3u8~encrypted"

# A playlist whose segments and key name other protocols: the nested opens
# are held to the same list.
cat >nested.m3u8 <<PLAYLIST
#EXTM3U
#EXT-X-TARGETDURATION:1
#EXT-X-KEY:METHOD=AES-128,URI="tcp://127.0.0.1:$PORT/key"
#EXTINF:1,
tcp://127.0.0.1:$PORT/one.ts
#EXTINF:1,
pipe:3
#EXTINF:1,
gopher://127.0.0.1:$PORT/9/x
#EXT-X-ENDLIST
PLAYLIST

i=0
printf '%s\n' "$ROWS" >rows
set --
while IFS='~' read -r name url expect; do
    set -- "$@" "$url"
done <rows
strace -f -o trace -e trace=%network,%desc,%file,%ipc,%process "$HOST" "$@" >host.out 2>host.err
status=$?
[ "$status" -eq 0 ] || { fail "host" "exited with status $status"; sed 's/^/#   /' host.err; }

# What the host's threads called between "begin N" and "end N".
calls_of() {
    awk -v n="$1" '
        index($0, "write(1, \"begin " n "\\n\"") { on = 1; next }
        index($0, "write(1, \"end " n " ") { on = 0 }
        on { print }' trace
}

# check NAME RESULT MUST-APPEAR MUST-NOT-APPEAR WHAT: the verdict of row $i
# from its result and its calls (extended patterns; an empty one checks
# nothing, "." forbids every call).
check() {
    if [ "$result" != "$2" ]; then
        fail "$1" "answered '$result', not $2"
    elif [ -n "$3" ] && ! grep -qE "$3" "calls.$i"; then
        fail "$1" "no call matches $3"
    elif [ -n "$4" ] && grep -qE "$4" "calls.$i"; then
        fail "$1" "calls it must not make: $(grep -E "$4" "calls.$i" | head -3 | tr '\n' ' ')"
    else
        pass "$1 $5"
    fi
}

while IFS='~' read -r name url expect; do
    i=$((i + 1))
    result=$(sed -n "s/^end $i //p" host.out)
    calls_of "$i" >"calls.$i"
    case $expect in
    refused) check "$name" -13 "" "." "refused, touching nothing" ;;
    plays) check "$name" 0 'openat\(.*tone\.wav' "" "opens the file" ;;
    local) check "$name" -13 'openat\(' '(socket|pipe2?|dup[23]?)\(' "is a local file (opened as one, absent)" ;;
    encrypted) check "$name" 0 'connect\(' "" "plays: its segments and key come through crypto and http" ;;
    nested) check "$name" -13 "" '(socket|connect|pipe2?|dup[23]?)\(|read\(3,' "opens nothing the playlist names" ;;
    network) check "$name" -13 'connect\(.*htons\('"$PORT"'\)' "" "reaches the network (nothing listens)" ;;
    esac
done <rows
finish
