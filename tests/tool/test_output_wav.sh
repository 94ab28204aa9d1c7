#!/bin/sh
# velqo-play --output: the WAV has a correct 44-byte header (PCM, 44100 Hz,
# 2 channels, 16-bit, sizes that match the file), ffprobe reads it as
# 44100 Hz stereo s16, and its samples are the sources' own, converted, each
# complete from its first sample (with --start-mute: after at most the
# library's start mute) and once, with only silence around them; two sources
# one right after the other (gapless). Of three, the third is named only once
# the second is heard, and a writer without a pace may write the second out
# before the third has opened: there only their order and wholeness count. Standard output, a file
# here, gets one line per source. The demonstration tone,
# which the test cannot decode itself, holds at least its length of audio and
# is not silent; also its fallback to ./demo.wav when no audio device can be
# opened.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
require ffmpeg ffprobe od python3

make_tone tone.wav 1 -ac 2 -ar 44100
make_tone tone48k-mono.ogg 1 -ac 1 -ar 48000 -c:a libvorbis
# Local names that look like URLs, or hold what a URL escapes, are files.
for name in 'Intro: Live.wav' 'a?b#c%41.wav' 'Ünïcödé ñame.ogg' 'file:tone.wav' 'http:tone.wav'; do
    cp tone48k-mono.ogg "$name"
done

u32() { od -An -v --endian=little -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
u16() { od -An -v --endian=little -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }
tag() { dd if="$1" bs=1 skip="$2" count=4 2>/dev/null; }

# Prints what is wrong with WAV file $1; nothing if right. $2 is either the
# sources it must hold, or "tone:SECONDS" for the demonstration tone.
check_wav() {
    file=$1 expected=$2
    [ -f "$file" ] || { echo "no file $file"; return; }
    size=$(wc -c <"$file")
    header="$(tag "$file" 0) $(u32 "$file" 4) $(tag "$file" 8) $(tag "$file" 12) $(u32 "$file" 16)"
    header="$header $(u16 "$file" 20) $(u16 "$file" 22) $(u32 "$file" 24) $(u32 "$file" 28)"
    header="$header $(u16 "$file" 32) $(u16 "$file" 34) $(tag "$file" 36) $(u32 "$file" 40)"
    want="RIFF $((size - 8)) WAVE fmt  16 1 2 44100 176400 4 16 data $((size - 44))"
    [ "$header" = "$want" ] || { echo "header '$header', wanted '$want'"; return; }
    probed=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,sample_fmt \
        -of default=noprint_wrappers=1 "$file" | sort | tr '\n' ' ')
    [ "$probed" = "channels=2 codec_name=pcm_s16le sample_fmt=s16 sample_rate=44100 " ] ||
        { echo "ffprobe says: $probed"; return; }
    case $expected in
    tone:*) ;;
    *)
        # The sources are a list of words, quoted as in the arguments.
        eval "python3 \"\$here/match_played_pcm.py\" \"\$file\" $expected"
        return
        ;;
    esac
    least=$(awk "BEGIN { print int(${expected#tone:} * 176400) }")
    [ $((size - 44)) -ge "$least" ] || { echo "$((size - 44)) bytes of audio, wanted at least $least"; return; }
    peak=$(ffmpeg -nostdin -i "$file" -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \([^ ]*\) dB.*/\1/p')
    awk "BEGIN { exit !(\"$peak\" != \"-inf\" && $peak > -40) }" || echo "silent (peak $peak dB)"
}

# name | SDL_AUDIODRIVER | arguments | file written | what it holds | stdout's lines, ";" between
while IFS='|' read -r name driver args file expected lines; do
    [ -z "$name" ] && continue
    rm -f "$file"
    eval "set -- $args"
    if [ -n "$driver" ]; then
        SDL_AUDIODRIVER=$driver "$VELQO_PLAY" "$@" </dev/null >out.txt 2>err.txt
    else
        "$VELQO_PLAY" "$@" </dev/null >out.txt 2>err.txt
    fi
    status=$?
    problem=$(check_wav "$file" "$expected")
    if [ "$status" -ne 0 ]; then
        fail "$name" "exit $status; stderr: $(cat err.txt)"
    elif [ "$(cat out.txt)" != "$(echo "$lines" | tr ';' '\n')" ]; then
        fail "$name" "printed on stdout: $(tr '\n' ';' <out.txt), wanted $lines"
    elif [ -n "$problem" ]; then
        fail "$name" "$problem"
    else
        pass "$name"
    fi
    # Writing to a file is not an error: nothing on stderr, except the one
    # line that says where the demonstration tone went without a device.
    case $driver in
        none-such) grep -q "written to $WORK/demo.wav\$" err.txt ||
            fail "$name says where" "stderr: $(cat err.txt)" ;;
        *) [ ! -s err.txt ] || fail "$name is quiet" "stderr: $(cat err.txt)" ;;
    esac
done <<'CASES'
44.1 kHz stereo WAV||--output out.wav tone.wav|out.wav|tone.wav|Writing tone.wav to out.wav
48 kHz mono Vorbis, converted||--output out.wav tone48k-mono.ogg|out.wav|tone48k-mono.ogg|Writing tone48k-mono.ogg to out.wav
two sources, one right after the other||--output both.wav tone.wav tone48k-mono.ogg|both.wav|--gapless tone.wav tone48k-mono.ogg|Writing tone.wav (1/2) to both.wav;Writing tone48k-mono.ogg (2/2) to both.wav
three sources, in order, each whole||--quiet --output three.wav tone48k-mono.ogg tone.wav 'Intro: Live.wav'|three.wav|tone48k-mono.ogg tone.wav 'Intro: Live.wav'|
quietly||--quiet --output out.wav tone.wav|out.wav|tone.wav|
names with : ? # % and non-ASCII||--quiet --output out.wav 'Intro: Live.wav' 'a?b#c%41.wav' 'Ünïcödé ñame.ogg'|out.wav|'Intro: Live.wav' 'a?b#c%41.wav' 'Ünïcödé ñame.ogg'|
names that begin with a scheme||--quiet --output out.wav file:tone.wav http:tone.wav|out.wav|file:tone.wav http:tone.wav|
the library's start mute||--start-mute --output out.wav tone.wav tone48k-mono.ogg|out.wav|--start-mute tone.wav tone48k-mono.ogg|Writing tone.wav (1/2) to out.wav;Writing tone48k-mono.ogg (2/2) to out.wav
demonstration tone||--output demo-out.wav|demo-out.wav|tone:5|Writing the demonstration tone to demo-out.wav
demonstration tone without a device|none-such||demo.wav|tone:5|Writing the demonstration tone to demo.wav
CASES

finish
