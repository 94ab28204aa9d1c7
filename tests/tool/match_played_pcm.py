#!/usr/bin/env python3
"""match_played_pcm.py OUTPUT.wav [--start-mute | --gapless] SOURCE... - is OUTPUT exactly the sources, played once each, in order?

Each source's reference is what ffmpeg makes of it in the player's output
format (s16 stereo 44100 Hz); the player converts with the same library, so
the samples must be equal, not merely close. Between and around the sources
the output may hold only silence. Each source is whole from its first
sample; with --start-mute each may start muted: the player then mutes its
first decoded chunks after a start, as much as the C++ tests'
kMaxMutedSamples (tests/support/disk_audio.h, read from there) allows.
With --gapless nothing may come between two sources: the output is silence,
the sources one right after the other, then silence.
Prints what is wrong and exits 1; silent and 0 when the output is right.
"""
import os
import re
import subprocess
import sys

FRAME_BYTES = 4
SAMPLE_BYTES = 2
# The end of a reference, looked for in the output to line the two up.
END_BYTES = 4096


def max_muted_bytes():
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "disk_audio.h")
    with open(header) as text:
        source = text.read()
    constants = dict(re.findall(r"constexpr \w+ (k\w+) = (\d+);", source))
    expression = re.search(r"constexpr size_t kMaxMutedSamples = ([^;]+);", source).group(1)
    # The expression is plain integer arithmetic over those constants.
    arithmetic = re.sub(r"k\w+", lambda name: constants[name.group(0)], expression).replace("/", "//")
    return eval(arithmetic, {"__builtins__": {}}) * SAMPLE_BYTES


def reference(source):
    # As a file: URL, ffmpeg reads a file of any name as that file.
    return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", "file:" + os.path.abspath(source), "-f", "s16le", "-ac", "2",
                           "-ar", "44100", "-"], capture_output=True, check=True).stdout


def common_suffix(a, b):
    """Length of the longest common suffix of two byte strings."""
    low, high = 0, min(len(a), len(b))
    while low < high:
        middle = (low + high + 1) // 2
        if a[len(a) - middle:] == b[len(b) - middle:]:
            low = middle
        else:
            high = middle - 1
    return low


def silent(data):
    return data.count(0) == len(data)


def main(output_path, sources, start_muted, gapless):
    with open(output_path, "rb") as wav:
        output = wav.read()[44:]
    if gapless:
        return gapless_problem(output, b"".join(reference(source) for source in sources))
    most_muted = max_muted_bytes() if start_muted else 0
    position = 0
    for source in sources:
        expected = reference(source)
        if len(expected) < END_BYTES:
            return "%s decodes to only %d bytes" % (source, len(expected))
        end = output.find(expected[-END_BYTES:], position)
        if end < 0:
            return "the end of %s is not in the output: cut short or altered" % source
        end += END_BYTES
        matched = common_suffix(output[position:end], expected)
        muted = len(expected) - matched
        before = output[position:end - matched]
        if not silent(before):
            return "before %s the output holds audio that is not it (%d bytes)" % (source, len(before))
        if muted > most_muted:
            return "%s lacks its first %d frames, more than a start mutes (%d)" % (
                source, muted // FRAME_BYTES, most_muted // FRAME_BYTES)
        position = end
    if not silent(output[position:]):
        return "after the last source the output holds %d more bytes of audio" % (len(output) - position)
    return None


def gapless_problem(output, expected):
    """What is wrong with output as silence, then expected, then silence."""
    lead = (len(expected) - len(expected.lstrip(b"\0"))) // FRAME_BYTES * FRAME_BYTES
    first = (len(output) - len(output.lstrip(b"\0"))) // FRAME_BYTES * FRAME_BYTES
    start = first - lead
    if start < 0 or output[start:start + len(expected)] != expected:
        played = output[max(start, 0):max(start, 0) + len(expected)]
        differ = next((i for i, (a, b) in enumerate(zip(played, expected)) if a != b), min(len(played), len(expected)))
        return "the output differs from the sources one after the other at frame %d of %d" % (
            differ // FRAME_BYTES, len(expected) // FRAME_BYTES)
    if not silent(output[start + len(expected):]):
        return "after the last source the output holds more audio"
    return None


if __name__ == "__main__":
    option = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] in ("--start-mute", "--gapless") else None
    sources = sys.argv[3:] if option else sys.argv[2:]
    if not sources:
        sys.exit("usage: match_played_pcm.py OUTPUT.wav [--start-mute | --gapless] SOURCE...")
    problem = main(sys.argv[1], sources, option == "--start-mute", option == "--gapless")
    if problem:
        print(problem)
        sys.exit(1)
