#!/bin/sh
# velqo-play on a real icecast2 mount fed by ffmpeg, on 127.0.0.1 with a
# configuration of the test's own: each title set through icecast's admin
# interface shows once ("Now playing: TITLE" on standard output, which is not
# a terminal), within one metadata interval of the change (icy-metaint bytes
# at the stream's 128 kb/s, as the mount announces it).
. "$(dirname "$0")/common.sh"
require icecast2 ffmpeg curl python3

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p ice
chmod 777 ice # icecast2 started as root runs as nobody, and logs here
owner=""
if [ "$(id -u)" -eq 0 ]; then
    owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
    chmod 711 "$WORK"
fi
cat >ice/icecast.xml <<EOF
<icecast>
  <limits><source-timeout>10</source-timeout></limits>
  <authentication>
    <source-password>source-pw</source-password>
    <admin-user>admin</admin-user><admin-password>admin-pw</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>0</fileserve>
  <paths><basedir>$WORK/ice</basedir><logdir>$WORK/ice</logdir>
    <webroot>$WORK/ice</webroot><adminroot>$WORK/ice</adminroot></paths>
  <logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>3</loglevel></logging>
  <security><chroot>0</chroot>$owner</security>
</icecast>
EOF
icecast2 -c ice/icecast.xml >ice/stdout.txt 2>&1 &
icecast=$!
at_exit "kill $icecast 2>/dev/null; wait $icecast 2>/dev/null"

base="http://127.0.0.1:$port"
# waits_for WHAT TENTHS COMMAND...: runs the command every 0.1 s until it
# succeeds; fails the case WHAT and ends the script when it never does.
waits_for() {
    what=$1 tenths=$2
    shift 2
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        if [ "$tries" -ge "$tenths" ]; then
            fail "$what" "never came up: $(cat ice/ffmpeg.txt ice/stdout.txt ice/error.log 2>/dev/null)"
            finish
        fi
        sleep 0.1
    done
}
waits_for "icecast2" 100 curl -s --max-time 1 -o /dev/null "$base/"
ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i sine=frequency=440 -c:a libmp3lame -b:a 128k \
    -content_type audio/mpeg -f mp3 "icecast://source:source-pw@127.0.0.1:$port/live.mp3" >ice/ffmpeg.txt 2>&1 &
feed=$!
at_exit "kill $feed 2>/dev/null; wait $feed 2>/dev/null"

# Sets the mount's title; true once icecast took it (the mount is up).
set_title() {
    curl -s -u admin:admin-pw --max-time 2 -G "$base/admin/metadata" --data-urlencode "mount=/live.mp3" \
        --data-urlencode "mode=updinfo" --data-urlencode "song=$1" 2>/dev/null | grep -q "successful"
}
waits_for "the icecast2 mount" 100 set_title "Before the player"
metaint=$(curl -s --max-time 1 -H "Icy-MetaData: 1" -D - -o /dev/null "$base/live.mp3" 2>/dev/null |
    tr -d '\r' | awk -F': *' 'tolower($1) == "icy-metaint" {print $2}')
[ -n "$metaint" ] || metaint=16000
interval_ms=$((metaint * 8 * 1000 / 128000))

# Each line of velqo-play's standard output, after the milliseconds since the
# epoch at which it arrived.
mkfifo player.fifo
while IFS= read -r line; do
    echo "$(date +%s%3N) $line"
done <player.fifo >player.txt &
stamper=$!
SDL_AUDIODRIVER=dummy "$VELQO_PLAY" "$base/live.mp3" </dev/null >player.fifo 2>player-errors.txt &
player=$!
at_exit "kill $player 2>/dev/null; wait $player 2>/dev/null; wait $stamper 2>/dev/null"

# Waits until a line of velqo-play's ends with $1, up to $2 tenths of a second;
# prints the time it arrived.
line_time() {
    waited=0
    while [ "$waited" -lt "$2" ]; do
        found=$(awk -v text="$1" 'substr($0, length($0) - length(text) + 1) == text {print $1; exit}' player.txt)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    return 1
}

if line_time "Playing $base/live.mp3" 300 >/dev/null; then
    pass "velqo-play plays the mount"
else
    fail "velqo-play plays the mount" "$(cat player.txt player-errors.txt)"
    finish
fi
line_time "Now playing: Before the player" 50 >/dev/null && pass "the title set before the open shows" ||
    fail "the title set before the open" "$(cat player.txt)"

for title in "First title" "Second title – ü" "Third title"; do
    sleep 1.5
    before=$(date +%s%3N)
    set_title "$title" || fail "$title" "icecast2 did not take it"
    if arrived=$(line_time "Now playing: $title" 50); then
        delay=$((arrived - before))
        echo "   $title: shown $delay ms after the change (metadata interval $interval_ms ms)"
        # The change is checked against one interval, plus 100 ms for this
        # script's own clock readings and pipes.
        [ "$delay" -le $((interval_ms + 100)) ] && pass "$title within one metadata interval" ||
            fail "$title" "shown $delay ms after the change, interval $interval_ms ms"
    else
        fail "$title" "never shown: $(cat player.txt)"
    fi
done
sleep 1.5
for title in "Before the player" "First title" "Second title – ü" "Third title"; do
    count=$(grep -c "Now playing: $title\$" player.txt)
    [ "$count" -eq 1 ] && pass "$title shown once" || fail "$title shown once" "$count times"
done

finish
