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

# name | SDL_AUDIODRIVER | exit | stderr (extended regex) | arguments
while IFS='|' read -r name driver code pattern args; do
    [ -z "$name" ] && continue
    eval "set -- $args"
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
unreachable URL|dummy|1|^velqo-play: http://127\.0\.0\.1:1/x: cannot be opened \(.*timed out after 1 s\)$|--timeout 1 http://127.0.0.1:1/x
start past the end|dummy|1|^velqo-play: tone\.wav: --start 99999 ms is past its end \(500 ms\)$|--start 99999 tone.wav
start at the very end|dummy|1|^velqo-play: tone\.wav: --start 500 ms is past its end \(500 ms\)$|--start 500 tone.wav
video-only file|dummy|1|^velqo-play: video\.mp4: cannot be opened \(.*audio stream\)$|video.mp4
bad source then a good one|dummy|1|^velqo-play: video\.mp4: cannot be opened|--quiet video.mp4 tone.wav
no audio device|none-such|3|^velqo-play: no audio device could be opened; .*--output.*SDL_AUDIODRIVER|tone.wav
CASES

# --help: exit 0, every option with its default on stdout, nothing on stderr.
if "$VELQO_PLAY" --help >out.txt 2>err.txt && [ ! -s err.txt ]; then
    missing=""
    for option in "--volume N .*(default 128)" "--start MS .*(default 0)" "--timeout S .*(default 20)" \
        "--preload KIB .*(default 1024)" "--buffer MS .*(default 2000)" "--start-mute" "--quiet" "--output FILE" \
        "^  0 " "^  1 " "^  2 " "^  3 "; do
        grep -Eq -- "$option" out.txt || missing="$missing [$option]"
    done
    if [ -z "$missing" ]; then pass "help lists options, defaults, exit codes"; else fail "help" "missing$missing"; fi
else
    fail "help" "exit $? or stderr: $(cat err.txt)"
fi

finish
