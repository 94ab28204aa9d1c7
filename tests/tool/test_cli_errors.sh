#!/bin/sh
# velqo-play's answers to bad command lines and bad sources: the exit code,
# exactly one line on stderr that says what failed, nothing on stdout.
# SDL_AUDIODRIVER=dummy gives every machine a working (silent, real-time)
# device, so that a bad source is not taken for a missing device; a driver
# name that does not exist gives every machine no device at all.
. "$(dirname "$0")/common.sh"
require ffmpeg

make_tone tone.wav 0.5 -ac 2 -ar 44100
make_video_only video.mp4
start_silent_server
printf 'Shopping list\nmilk\n' >notes.txt

# name | SDL_AUDIODRIVER | exit | stderr (extended regex) | arguments
while IFS='|' read -r name driver code pattern args; do
    [ -z "$name" ] && continue
    eval "set -- $(echo "$args" | sed "s/SILENT_PORT/$SILENT_PORT/")"
    SDL_AUDIODRIVER=$driver "$VELQO_PLAY" "$@" </dev/null >out.txt 2>err.txt
    status=$?
    lines=$(wc -l <err.txt)
    if [ "$status" -ne "$code" ]; then
        fail "$name" "exit $status, wanted $code; stderr: $(cat err.txt)"
    elif [ -s out.txt ]; then
        fail "$name" "printed on stdout: $(cat out.txt)"
    elif [ "$lines" -ne 1 ]; then
        fail "$name" "$lines lines on stderr, wanted 1: $(cat err.txt)"
    elif ! grep -Eq "$pattern" err.txt; then
        fail "$name" "stderr '$(cat err.txt)' does not match '$pattern'"
    else
        pass "$name"
    fi
done <<'CASES'
unknown option|dummy|2|^velqo-play: unknown option '--bogus'|--bogus tone.wav
volume above 128|dummy|2|^velqo-play: --volume needs a whole number from 0 to 128, not '200'$|--volume 200 tone.wav
volume not a number|dummy|2|^velqo-play: --volume needs a whole number|--volume=loud tone.wav
value missing|dummy|2|^velqo-play: --timeout needs a value|tone.wav --timeout
negative start|dummy|2|^velqo-play: --start needs a whole number of at least 0, not '-5'$|--start -5 tone.wav
time-out of 0|dummy|2|^velqo-play: --timeout needs a whole number of at least 1, not '0'$|--timeout 0 tone.wav
empty output name|dummy|2|^velqo-play: --output needs a file name$|--output= tone.wav
missing file|dummy|1|^velqo-play: missing.ogg: cannot be opened \(no such file\)$|missing.ogg
directory|dummy|1|^velqo-play: \.: cannot be opened \(it is a directory\)$|.
refused URL|dummy|1|^velqo-play: http://127\.0\.0\.1:1/x: cannot be opened \(the server refused the connection\)$|--timeout 1 http://127.0.0.1:1/x
server that never answers|dummy|1|^velqo-play: http://127\.0\.0\.1:[0-9]+/x: cannot be opened \(the source did not answer within the time-out of 1 s\)$|--timeout 1 http://127.0.0.1:SILENT_PORT/x
unknown scheme|dummy|1|^velqo-play: nosuch://x/y: cannot be opened \(the address uses a scheme that is not played\)$|nosuch://x/y
text file|dummy|1|^velqo-play: notes\.txt: cannot be opened \(the source is not a media file that can be played\)$|notes.txt
missing file whose name has a colon|dummy|1|^velqo-play: Intro: Gone\.mp3: cannot be opened \(no such file\)$|'Intro: Gone.mp3'
start past the end|dummy|1|^velqo-play: tone\.wav: --start 99999 ms is past its end \(500 ms\)$|--start 99999 tone.wav
start at the very end|dummy|1|^velqo-play: tone\.wav: --start 500 ms is past its end \(500 ms\)$|--start 500 tone.wav
video-only file|dummy|1|^velqo-play: video\.mp4: cannot be opened \(the media holds no audio\)$|video.mp4
bad source then a good one|dummy|1|^velqo-play: video\.mp4: cannot be opened|--quiet video.mp4 tone.wav
no audio device|none-such|3|^velqo-play: no audio device could be opened; .*--output.*SDL_AUDIODRIVER|tone.wav
CASES

# --help: exit 0, every option with its default on stdout, nothing on stderr.
if "$VELQO_PLAY" --help >out.txt 2>err.txt && [ ! -s err.txt ]; then
    missing=""
    for option in "--volume N .*(default 128)" "--start MS .*(default 0)" "--timeout S .*(default 20)" \
        "--preload KIB .*(default 1024)" "--buffer MS .*(default 2000)" "--start-mute" "--quiet" "--output FILE" \
        "--version" "^  0 " "^  1 " "^  2 " "^  3 "; do
        grep -Eq -- "$option" out.txt || missing="$missing [$option]"
    done
    if [ -z "$missing" ]; then pass "help lists options, defaults, exit codes"; else fail "help" "missing$missing"; fi
else
    fail "help" "exit $? or stderr: $(cat err.txt)"
fi

# --version: exit 0, velqo-play's and the library's versions on stdout.
if "$VELQO_PLAY" --version >out.txt 2>err.txt && [ ! -s err.txt ] &&
    grep -Eq "^velqo-play [0-9]+\.[0-9]+\.[0-9]+$" out.txt &&
    grep -Eq "^libvelqoplayer [0-9]+\.[0-9]+\.[0-9]+ \(/.*libvelqoplayer\.so\.[0-9.]+\)$" out.txt; then
    pass "version names velqo-play and the library"
else
    fail "version" "exit $?; stdout: $(cat out.txt); stderr: $(cat err.txt)"
fi

finish
