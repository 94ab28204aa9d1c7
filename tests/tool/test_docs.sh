#!/bin/sh
# The words a user reads about velqo-play and the library come from one
# place: the README's velqo-play section is `velqo-play --help` word for
# word, the manual page made from --help holds what --help says (also the
# exit code of --start past the end, q while a source opens, no seek in a
# live stream), and the README's ten-line host compiles without a warning
# as C99 and plays a file to its end on SDL's disk driver.
# Arguments: velqo-play, the source tree, the folder of libvelqoplayer.so,
# the built manual page, and the compiler flags of the library's sanitizer
# build (empty for none).
. "$(dirname "$0")/common.sh"
SOURCE_DIR=$2 LIBRARY_DIR=$3 MAN_PAGE=$4 SANITIZER_FLAGS=$5
require cc ffmpeg man

# The indented block after "`velqo-play --help` says", unindented, without
# the blank lines around it.
awk 'on && /^[^ ]/ { exit } on { print } /^`velqo-play --help` says/ { on = 1 }' "$SOURCE_DIR/README.md" |
    sed 's/^    //' | sed '1{/^$/d;}' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >readme-help.txt
"$VELQO_PLAY" --help >help.txt
if cmp -s help.txt readme-help.txt; then
    pass "README's velqo-play section is its --help"
else
    fail "README's velqo-play section is its --help" "$(diff help.txt readme-help.txt | head -20)"
fi

MANWIDTH=200 man -l "$MAN_PAGE" 2>/dev/null | col -b >man.txt
missing=""
for words in "--start at or past its end" "quit (also while a source opens)" "(not in a live stream)" \
    "--version" "standard output" "SDL_AUDIODRIVER" "Exit status"; do
    grep -Fq -- "$words" man.txt || missing="$missing [$words]"
done
if [ -z "$missing" ]; then pass "the manual page says what --help says"; else fail "manual page" "missing$missing"; fi

# The first C block of the README is the ten-line host.
awk '/^```$/ && on { exit } on { print } /^```c$/ { on = 1 }' "$SOURCE_DIR/README.md" >host.c
# shellcheck disable=SC2086 # no flags, or one
if cc -std=c99 -Wall -Wextra -Werror $SANITIZER_FLAGS -I"$SOURCE_DIR/api" host.c -o host -L"$LIBRARY_DIR" -lvelqoplayer \
    -Wl,-rpath,"$LIBRARY_DIR" 2>cc.txt; then
    pass "README's host compiles as C99 with -Wall -Wextra -Werror"
else
    fail "README's host compiles as C99 with -Wall -Wextra -Werror" "$(cat cc.txt)"
fi
make_tone tone.wav 1 -ac 2 -ar 44100
./host >out.txt 2>err.txt
status=$?
if [ "$status" -eq 2 ] && grep -q "^usage: " err.txt; then
    pass "README's host without an argument says its usage"
else
    fail "README's host without an argument" "exit $status; stderr: $(cat err.txt)"
fi
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=played.raw SDL_DISKAUDIODELAY=0 timeout 60 ./host tone.wav >out.txt 2>err.txt
status=$?
played=$(wc -c <played.raw 2>/dev/null || echo 0)
# The 1 s tone, 176400 bytes a second, whole (the start mute plays as
# silence, but plays).
if [ "$status" -eq 0 ] && [ "$played" -ge 176400 ]; then
    pass "README's host plays a file to its end and returns"
else
    fail "README's host plays a file to its end" "exit $status, $played bytes played; stderr: $(cat err.txt)"
fi

finish
